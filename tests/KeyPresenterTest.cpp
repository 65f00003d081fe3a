/*
 * Drives the presenter with host events, link changes, volume reports and media-library answers,
 * and compares the exact text it sends. The fixture's hooks write host messages, controller
 * queries and reconnect requests to one list, so their order relative to each other is checked
 * too. A test sets up the link and the visible keys, empties the list with Take, changes something
 * and compares what was added. Output stays in the list until it is taken, so whatever the setup
 * sent must be taken before the next comparison.
 */
#include "bridge/KeyPresenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/KeyImages.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {
namespace {

using json = nlohmann::json;

const char kUrl[] = "ws://127.0.0.1:1702";

// dump() writes object keys in sorted order. The hand-written literals in Restore and State keep
// the same order (context, event, payload), because the tests compare text and not parsed JSON.
std::string OfflineImage(const std::string& context, const std::string& action) {
  return "host " + json({{"context", context}, {"event", "setImage"}, {"payload", {{"image", OfflineKeyImage(action)}}}})
                       .dump();
}
// A setImage without an image puts the manifest's image back. The context is inserted unescaped
// here and in State, so it must hold no quotes or backslashes.
std::string Restore(const std::string& context) {
  return "host {\"context\":\"" + context + "\",\"event\":\"setImage\",\"payload\":{}}";
}
// Built through json so that quotes, tabs and control characters in a title are escaped as they
// are in the presenter's message; the odd plan names depend on this.
std::string Title(const std::string& context, const std::string& title) {
  return "host " +
         json({{"context", context}, {"event", "setTitle"}, {"payload", {{"target", 0}, {"title", title}}}}).dump();
}
std::string State(const std::string& context, int state) {
  return "host {\"context\":\"" + context + "\",\"event\":\"setState\",\"payload\":{\"state\":" +
         std::to_string(state) + "}}";
}
// The list entry for a media-library query. The hook adds it only while controllerUp is true.
const std::string kAskLibrary = std::string("controller ") + protocol::kQueryGetMediaLibs;

// A media-library answer: a group of another kind (whose item must not
// count) and the pre-plan group with one entry holding items {id, name}
// (name null: missing).
json Library(const std::vector<std::pair<std::string, json>>& items) {
  json plans = json::array();
  for (const auto& item : items) {
    json entry = json::object();
    entry["isGroup"] = false;
    entry["id"] = item.first;
    entry["type"] = 3;
    // A null leaves the member out, so the "missing" case differs from a name of the wrong type.
    if (!item.second.is_null()) entry["name"] = item.second;
    plans.push_back(entry);
  }
  // The first group's item has the id "p", which the tests below also use for a plan. If the
  // group's kind were ignored, such a key would be titled "not a plan".
  json message = json::parse(R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","MediaLibs":[
      {"MediaGroup":"视频","MediaGrouptype":1,"data":[{"name":"v","data":[{"id":"p","name":"not a plan"}]}]},
      {"MediaGroup":"播放预案","MediaGrouptype":8,"data":[{"isGroup":true,"name":"Show","data":[]}]}]})");
  // Index 1 is the pre-plan group and data[0] its entry "Show", so these indices follow the order
  // in the literal above.
  message["MediaLibs"][1]["data"][0]["data"] = plans;
  return message;
}

// Everything the presenter sends, in order, in one list: "host <text>",
// "controller <text>" or "reconnect".
class KeyPresenterTest : public ::testing::Test {
 protected:
  KeyPresenter::Outputs Outputs() {
    KeyPresenter::Outputs outputs;
    outputs.sendHost = [this](const std::string& text) { sent.push_back("host " + text); };
    outputs.sendController = [this](const char* text) {
      // A refused query leaves no entry, so a query tried while the link is down looks the same as
      // none.
      if (!controllerUp) return false;
      sent.push_back(std::string("controller ") + text);
      return true;
    };
    outputs.requestReconnect = [this] { sent.push_back("reconnect"); };
    return outputs;
  }

  void Appear(const std::string& action, const std::string& context, const json& settings = json::object()) {
    presenter.HostEvent("willAppear", action, context, {{"settings", settings}});
  }
  // Sends kGlobalPlay whatever the key's real action is, so the presenter has to find the key by
  // its context alone.
  void Disappear(const std::string& context) {
    presenter.HostEvent("willDisappear", actions::kGlobalPlay, context, {{"settings", json::object()}});
  }
  void Settings(const std::string& action, const std::string& context, const json& settings) {
    presenter.HostEvent("didReceiveSettings", action, context, {{"settings", settings}});
  }
  // The flag is set before LinkUp because the presenter may send its library query from inside
  // that call. mediaLibsAsked tells it that the query already went out on this connection.
  void Up(bool mediaLibsAsked = false) {
    controllerUp = true;
    presenter.LinkUp(kUrl, mediaLibsAsked);
  }
  // Also stands for a failed attempt: tests call it without an Up before it, or several times in a
  // row.
  void Down() {
    controllerUp = false;
    presenter.LinkDown();
  }
  // Returning by value runs the vector's move constructor, which leaves sent empty for the next
  // step.
  std::vector<std::string> Take() { return std::move(sent); }

  std::vector<std::string> sent;
  bool controllerUp = false;
  // Declared last because its hooks use sent and controllerUp: both are constructed before it and
  // destroyed after it.
  KeyPresenter presenter{Outputs(), "offline"};
};

TEST_F(KeyPresenterTest, LinkGoingDownDimsEveryVisibleKeyOnce) {
  Up();
  Appear(actions::kGlobalPlay, "play");
  Appear(actions::kGlobalMute, "mute");
  // An action that is not one of the controller's: it is missing from the images expected after
  // Down.
  Appear("com.tovrik.kitsdk.demo.myaction", "demo");
  EXPECT_TRUE(Take().empty()) << "keys that appear while the link is up keep the manifest image";

  Down();
  // Ordered by context, not by appearance: "play" appeared first, yet "mute" leads.
  EXPECT_EQ(Take(), (std::vector<std::string>{OfflineImage("mute", actions::kGlobalMute),
                                              OfflineImage("play", actions::kGlobalPlay)}));
  Down();  // the next attempt fails too
  Down();
  EXPECT_TRUE(Take().empty());

  Appear(actions::kBlackScreen, "black");
  EXPECT_EQ(Take(), std::vector<std::string>{OfflineImage("black", actions::kBlackScreen)});
}

TEST_F(KeyPresenterTest, EveryControllerKeyHasItsOwnOfflineImage) {
  const char* kActions[] = {actions::kPlayPrePlan,    actions::kGlobalPlay,  actions::kGlobalPause,
                            actions::kGlobalStop,     actions::kGlobalMute,  actions::kGlobalVolume,
                            actions::kGlobalTurnPage, actions::kBlackScreen, actions::kOutputOpen,
                            actions::kOutputClose};
  std::vector<std::string> images;
  for (const char* action : kActions) {
    const std::string& image = OfflineKeyImage(action);
    // rfind with position 0 can match only at the start, so 0 means that the image begins with
    // this prefix.
    EXPECT_EQ(image.rfind("data:image/svg+xml;base64,", 0), 0u) << action;
    images.push_back(image);
  }
  // std::unique compares neighbours only, so equal images must be sorted together first. It
  // returns end() when no two are equal.
  std::sort(images.begin(), images.end());
  EXPECT_EQ(std::unique(images.begin(), images.end()), images.end());
  // Empty means that there is no offline image. The link key shows a lost link by its state and
  // title instead.
  EXPECT_TRUE(OfflineKeyImage(actions::kControllerLink).empty());
  EXPECT_TRUE(OfflineKeyImage("net.quorvel.zentriq.other.sdplugin").empty());
}

TEST_F(KeyPresenterTest, LinkComingBackRestoresTheManifestImages) {
  Down();  // the first attempt at start-up failed
  Appear(actions::kGlobalStop, "stop");
  Appear(actions::kOutputOpen, "out");
  Appear(actions::kGlobalPause, "gone");
  Disappear("gone");
  Take();

  Up();
  EXPECT_EQ(Take(), (std::vector<std::string>{Restore("out"), Restore("stop")}));
  Up();  // a new connection while up (a requested reconnect): the images are already right
  EXPECT_TRUE(Take().empty());
}

// After the computer wakes, the application sends willAppear again for keys
// that never left, showing the manifest's look: the key is drawn anew.
TEST_F(KeyPresenterTest, ARepeatedAppearanceRedrawsAndUnknownDisappearancesSendNothing) {
  Down();
  Appear(actions::kGlobalPlay, "play");
  Appear(actions::kGlobalPlay, "play");
  Disappear("never-seen");
  EXPECT_EQ(Take(), (std::vector<std::string>{OfflineImage("play", actions::kGlobalPlay),
                                              OfflineImage("play", actions::kGlobalPlay)}));
  Up();
  Take();
  presenter.VolumeReported(40);
  Appear(actions::kGlobalVolume, "vol");
  Appear(actions::kGlobalVolume, "vol");
  EXPECT_EQ(Take(), (std::vector<std::string>{Title("vol", "40%"), Title("vol", "40%")}));
  Disappear("vol");

  Disappear("play");
  Disappear("play");
  // The link is already up, so this sends nothing. The Down after it would dim "play" if the key
  // were still remembered.
  Up();
  Down();
  EXPECT_TRUE(Take().empty()) << "a key that left the screen gets no image";
}

TEST_F(KeyPresenterTest, VolumeKeysShowTheVolumeOnlyWhenItChanges) {
  Up();
  // The key's own volumevalue is not what it shows: v1 has "0" and v2 has "1", yet both are titled
  // 60% from the report.
  Appear(actions::kGlobalVolume, "v1", {{"volumevalue", "0"}});
  EXPECT_TRUE(Take().empty()) << "the volume is not known yet";

  presenter.VolumeReported(60);
  EXPECT_EQ(Take(), std::vector<std::string>{Title("v1", "60%")});
  presenter.VolumeReported(60);
  presenter.VolumeReported(60);
  EXPECT_TRUE(Take().empty());

  Appear(actions::kGlobalVolume, "v2", {{"volumevalue", "1"}});
  EXPECT_EQ(Take(), std::vector<std::string>{Title("v2", "60%")});

  // Out-of-range values show as stored; the plugin stores 0 for a missing or mistyped one.
  for (int32_t volume : {250, -5, 0, 2147483647}) {
    // Each value differs from the one before it (60, 250, -5, 0, 2147483647), so each report
    // retitles both keys. Two equal neighbours would send nothing the second time.
    presenter.VolumeReported(volume);
    std::string title = std::to_string(volume) + "%";
    EXPECT_EQ(Take(), (std::vector<std::string>{Title("v1", title), Title("v2", title)})) << volume;
  }

  // Back on screen, a key is titled again: the application forgot our title.
  Disappear("v1");
  Appear(actions::kGlobalVolume, "v1");
  EXPECT_EQ(Take(), std::vector<std::string>{Title("v1", "2147483647%")});
}

// The user's title wins over ours; when they clear it, ours comes back.
TEST_F(KeyPresenterTest, AUserTitleStopsOursUntilItIsCleared) {
  auto titleChanged = [this](const std::string& context, const json& title) {
    json payload = {{"settings", json::object()}, {"titleParameters", {{"showTitle", true}}}};
    // A discarded value marks "no title member", since null is itself one of the mistyped titles
    // tested below.
    if (!title.is_discarded()) payload["title"] = title;
    presenter.HostEvent("titleParametersDidChange", actions::kGlobalVolume, context, payload);
  };
  Up();
  presenter.VolumeReported(60);
  Appear(actions::kGlobalVolume, "v");
  EXPECT_EQ(Take(), std::vector<std::string>{Title("v", "60%")});
  // The application tells us of our own title: that is no user title.
  titleChanged("v", "60%");
  presenter.VolumeReported(61);
  EXPECT_EQ(Take(), std::vector<std::string>{Title("v", "61%")});

  titleChanged("v", "House");
  presenter.VolumeReported(62);
  presenter.VolumeReported(63);
  EXPECT_TRUE(Take().empty()) << "the user's title stays";
  // The volume is followed while the user's title hides it: the last title sent was 61%, but
  // clearing brings 63%, the latest report.
  titleChanged("v", "");
  EXPECT_EQ(Take(), std::vector<std::string>{Title("v", "63%")}) << "cleared: ours at once";

  // A missing or mistyped title is no user title; a clear without one changes nothing.
  titleChanged("v", json(json::value_t::discarded));
  titleChanged("v", 7);
  titleChanged("v", nullptr);
  presenter.VolumeReported(64);
  EXPECT_EQ(Take(), std::vector<std::string>{Title("v", "64%")});
  // A cleared title for a context that never appeared must not create a key or send it a title.
  titleChanged("never-seen", "");
  EXPECT_TRUE(Take().empty());
}

TEST_F(KeyPresenterTest, PrePlanKeysShowTheirPlansNameFromTheMediaLibrary) {
  Up();
  Appear(actions::kPlayPrePlan, "k1", {{"planIdentifier", "p1"}});
  Appear(actions::kPlayPrePlan, "k2", {{"planIdentifier", "p2"}});
  EXPECT_EQ(Take(), std::vector<std::string>{kAskLibrary}) << "asked once for both keys";

  presenter.MediaLibsReported(Library({{"p1", "Opening"}, {"p2", "Keynote"}}));
  EXPECT_EQ(Take(), (std::vector<std::string>{Title("k1", "Opening"), Title("k2", "Keynote")}));
  presenter.MediaLibsReported(Library({{"p1", "Opening"}, {"p2", "Keynote"}}));
  EXPECT_TRUE(Take().empty());

  // This answer lacks p2, so k2, which showed "Keynote", gets an empty title to remove the old
  // name.
  presenter.MediaLibsReported(Library({{"p1", "Opening night"}}));
  EXPECT_EQ(Take(), (std::vector<std::string>{Title("k1", "Opening night"), Title("k2", "")}))
      << "renamed, and removed (no name)";

  // The names from the last answer are kept, so a key set to another plan is titled without asking
  // the controller.
  Settings(actions::kPlayPrePlan, "k2", {{"planIdentifier", "p1"}});
  EXPECT_EQ(Take(), std::vector<std::string>{Title("k2", "Opening night")}) << "the library is known: no query";
  Settings(actions::kPlayPrePlan, "k2", {{"planIdentifier", "p1"}});
  EXPECT_TRUE(Take().empty());
}

TEST_F(KeyPresenterTest, OddPlanNamesAreShownAsTextCutTo32Characters) {
  // 35 characters of three bytes each. The cut keeps 32 characters, 96 bytes; a cut at 32 bytes
  // would split the eleventh character, which takes bytes 31 to 33.
  const std::string longChinese = "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五";
  struct Case {
    const char* name;
    json planName;  // null: missing
    std::string title;
  };
  const Case cases[] = {
      {"markup", "<b>Live</b> & \"more\"", "<b>Live</b> & \"more\""},
      {"control characters", "A\tB\nC\x01", "A\tB\nC\x01"},
      {"long", std::string(40, 'x'), std::string(32, 'x')},
      {"long, not ASCII", longChinese, longChinese.substr(0, 32 * 3)},
      {"a number", 42, ""},
      {"missing", nullptr, ""},
      {"empty", "", ""},
  };
  Up();
  Appear(actions::kPlayPrePlan, "k", {{"planIdentifier", "p"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Brings the key back to no name before each case. Going from no name to an unusable one sends
    // nothing; without this step "a number" would follow the long title and send an empty title to
    // clear it.
    presenter.MediaLibsReported(Library({{"other", "First"}}));  // the key shows no name
    Take();
    presenter.MediaLibsReported(Library({{"p", c.planName}}));
    std::vector<std::string> expected;
    if (!c.title.empty()) expected.push_back(Title("k", c.title));
    EXPECT_EQ(Take(), expected);
  }
  EXPECT_EQ(KeyPresenter::CutToCharacters("ab", 32), "ab");
  EXPECT_EQ(KeyPresenter::CutToCharacters("", 32), "");
}

TEST_F(KeyPresenterTest, MediaLibraryIsAskedForOnceAfterEachConnection) {
  Down();
  Appear(actions::kPlayPrePlan, "k", {{"planIdentifier", "p"}});
  EXPECT_EQ(Take(), std::vector<std::string>{OfflineImage("k", actions::kPlayPrePlan)}) << "dropped while down";

  Up();
  // The query tried while the link was down is not lost: LinkUp asks again because a pre-plan key
  // is on screen.
  EXPECT_EQ(Take(), (std::vector<std::string>{Restore("k"), kAskLibrary})) << "images first, then the query";
  presenter.MediaLibsReported(Library({{"p", "Plan"}}));
  Take();

  Down();
  Up(/*mediaLibsAsked=*/true);
  // The title "Plan" is not sent again either: a change of the link touches the image, not a name
  // that is still right.
  EXPECT_EQ(Take(), (std::vector<std::string>{OfflineImage("k", actions::kPlayPrePlan), Restore("k")}))
      << "already asked on this connection";

  Disappear("k");
  Down();
  Up();
  EXPECT_EQ(Take(), std::vector<std::string>{}) << "no pre-plan key on screen";
}

TEST_F(KeyPresenterTest, LinkKeyShowsTheLinkAndReconnectsWhenReleased) {
  Down();
  Appear(actions::kControllerLink, "link");
  // State 1 is the link down and state 0 the link up. The state goes out before the title.
  EXPECT_EQ(Take(), (std::vector<std::string>{State("link", 1), Title("link", "offline")}));
  // Again (after a wake): drawn anew.
  Appear(actions::kControllerLink, "link");
  EXPECT_EQ(Take(), (std::vector<std::string>{State("link", 1), Title("link", "offline")}));

  Up();
  EXPECT_EQ(Take(), (std::vector<std::string>{State("link", 0), Title("link", "127.0.0.1\n:1702")}));
  Down();
  EXPECT_EQ(Take(), (std::vector<std::string>{State("link", 1), Title("link", "offline")}));

  presenter.HostEvent("keyUp", actions::kControllerLink, "link", {{"settings", json::object()}});
  EXPECT_EQ(Take(), std::vector<std::string>{"reconnect"});
  // Neither another key's release nor the link key's press may reconnect; the release of the link
  // key does.
  presenter.HostEvent("keyUp", actions::kGlobalPlay, "play", {{"settings", json::object()}});
  presenter.HostEvent("keyDown", actions::kControllerLink, "link", {{"settings", json::object()}});
  EXPECT_TRUE(Take().empty());
}

TEST_F(KeyPresenterTest, LinkKeySaysWhyOnASecondLineWhileDown) {
  presenter.SetDownReason("refused");
  Down();
  Appear(actions::kControllerLink, "link");
  EXPECT_EQ(Take(), (std::vector<std::string>{State("link", 1), Title("link", "offline\nrefused")}));
  // Another reason while down: the title alone follows; the same one sends nothing.
  presenter.SetDownReason("timeout");
  presenter.SetDownReason("timeout");
  // No setState here: the key is already in state 1 and only its second line changes.
  EXPECT_EQ(Take(), std::vector<std::string>{Title("link", "offline\ntimeout")});
  // Set while up, it waits for the link to go down.
  Up();
  Take();
  presenter.SetDownReason("closed");
  EXPECT_TRUE(Take().empty());
  Down();
  EXPECT_EQ(Take(), (std::vector<std::string>{State("link", 1), Title("link", "offline\nclosed")}));
}

TEST_F(KeyPresenterTest, LostConnectionDimsTheKeysUnlessTheLinkKeyAskedForANewOne) {
  Up();
  Appear(actions::kGlobalPlay, "play");
  // LinkLost dims the keys at once, without waiting for the next attempt to fail, as no reconnect
  // was asked for.
  presenter.LinkLost();
  EXPECT_EQ(Take(), std::vector<std::string>{OfflineImage("play", actions::kGlobalPlay)});
  Up();
  Take();

  // Pressed while up: the connection is closed and made again at once.
  presenter.HostEvent("keyUp", actions::kControllerLink, "link", {{"settings", json::object()}});
  // After the link key's release this loss is expected, so the images stay. If the next attempt
  // succeeds, as here, nothing needs to be restored.
  presenter.LinkLost();
  Up();
  EXPECT_EQ(Take(), std::vector<std::string>{"reconnect"}) << "no flash of offline keys";

  // Pressed while up, but the new attempt fails: now the keys say so.
  presenter.HostEvent("keyUp", actions::kControllerLink, "link", {{"settings", json::object()}});
  presenter.LinkLost();
  // The failed attempt ends that grace: the image held back at LinkLost is sent now.
  Down();
  EXPECT_EQ(Take(), (std::vector<std::string>{"reconnect", OfflineImage("play", actions::kGlobalPlay)}));

  // Later losses dim the keys again.
  Up();
  Take();
  // One press excuses one loss. With no new press since then, this one dims the keys straight
  // away.
  presenter.LinkLost();
  EXPECT_EQ(Take(), std::vector<std::string>{OfflineImage("play", actions::kGlobalPlay)});
}

TEST(KeyPresenterText, AddressTitleAndBase64) {
  const std::pair<const char*, const char*> addresses[] = {
      {"ws://127.0.0.1:1702", "127.0.0.1\n:1702"},
      {"ws://192.168.1.20:1702/api", "192.168.1.20\n:1702"},
      {"ws://controller", "controller"},
  };
  // Host and port go on separate lines, the scheme and path are dropped, and an address without a
  // port stays on one line.
  for (const auto& a : addresses) EXPECT_EQ(KeyPresenter::AddressTitle(a.first), a.second) << a.first;

  // The length 3 keeps the zero byte, where a plain C string would end. ff 00 10 splits into the
  // six-bit values 63, 48, 0 and 16, which are "/wAQ". A last group of one byte is padded with two
  // "=", one of two bytes with one.
  const std::pair<std::string, std::string> encodings[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},  {"foob", "Zm9vYg=="}, {std::string("\xff\x00\x10", 3), "/wAQ"},
  };
  for (const auto& e : encodings) EXPECT_EQ(Base64Encode(e.first), e.second) << e.second;
}

}  // namespace
}  // namespace zq
