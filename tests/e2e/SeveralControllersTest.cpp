// Several controllers: the default one on the fixed port and two more from
// the global "controllers" list on ports the OS picks. Each key drives the
// controller its "controller" setting names (or all of them), reports change
// only the keys of the controller that sent them, and the list can change
// while the plugin runs.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"

namespace zq::e2e {
namespace {

const std::string kLink = "net.quorvel.zentriq.link.sdplugin";
// Passwords the tests hand the plugin; none may ever show in its output.
const std::string kSecretB = "hallB-S3cret";
const std::string kSecretC = "hallC-S3cret";
const std::string kSecretEdited = "edited-S3cret";

// The settings of one key: an id from the list, "default" for the fixed one, or "*" for all of
// them.
json Target(const std::string& id) { return {{"controller", id}}; }
json Entry(const std::string& id, const std::string& name, uint16_t port, const std::string& user,
           const std::string& password) {
  return {{"id", id}, {"name", name}, {"host", "127.0.0.1"}, {"port", port}, {"username", user}, {"password", password}};
}

class SeveralControllers : public SharedPlugin<SeveralControllers> {
 public:
  static constexpr char kName[] = "several";
  static constexpr bool kControllerUp = true;

  static void Prepare(PluginSession& s) {
    hallB = std::make_unique<StandInServer>(0);
    hallC = std::make_unique<StandInServer>(0);
    list = List();
    s.SendHost(GlobalSettings(list));
    // Both listed controllers are reached, each with its own log-in.
    hallB->WaitForMessage([](const std::string& t) { return t == AuthenticationFor("userB", kSecretB); }, 0, kWait);
    hallC->WaitForMessage([](const std::string& t) { return t == AuthenticationFor("userC", kSecretC); }, 0, kWait);
  }
  static void TearDownTestSuite() {
    SharedPlugin<SeveralControllers>::TearDownTestSuite();
    hallB.reset();
    hallC.reset();
  }

  static json List() {
    return {{"controllers",
             {Entry("hall-b", "Hall B", hallB->Port(), "userB", kSecretB),
              Entry("hall-c", "Hall C", hallC->Port(), "userC", kSecretC)}}};
  }

 protected:
  // Returns once the plugin has handled every text this stand-in sent before.
  long Sync(StandInServer& peer) {
    // The token is no report, so the plugin logs it and then a data error. The counter starts
    // again with each test's fixture object, so a token such as "e2e-barrier-1" comes back in
    // later tests.
    const std::string token = "e2e-barrier-" + std::to_string(++barriers);
    // Taken before the send, so that the echo cannot be missed and the same token from an earlier
    // test does not match.
    std::size_t from = S().Host().MessageCount();
    EXPECT_TRUE(peer.SendText(token));
    long echoed = S().WaitHost(LogLine(kManagerFile, token), from);
    // The error line counts only after the echoed one; an earlier data error must not end the
    // wait. Gives that line's index, or -1 when either line did not come.
    return echoed < 0 ? -1 : S().WaitHost(LogLine(kManagerFile, kDataError), static_cast<std::size_t>(echoed + 1));
  }
  // Every controller that is there has handled what the host event thread
  // decided before: a play key of each is released and its command waited for.
  void SyncKeys() {
    for (auto [peer, id] : {std::pair<StandInServer*, const char*>{&S().Controller(), "default"},
                            {hallB.get(), "hall-b"},
                            {hallC.get(), "hall-c"}}) {
      if (peer == nullptr || !peer->Connected()) continue;
      const std::string context = std::string("sync-") + id;
      // Both marks come before the key appears: one finds the play command, the other is where the
      // dump starts if none arrives.
      std::size_t from = peer->MessageCount();
      std::size_t hostFrom = S().Host().MessageCount();
      S().WillAppear(kGlobalPlay, context, Target(id));
      // A controller that has just taken the log-in of a new connection may
      // see a press before the plugin counts the connection as open: that
      // press gets the alert, and the next one goes through.
      long arrived = -1;
      // Presses again only after an alert, never just because the command is slow. That way one
      // call leaves a single play command at each controller, which the first test counts on. Both
      // loops share the one deadline.
      for (const Clock::time_point end = Clock::now() + kWait; arrived < 0 && Clock::now() < end;) {
        // A fresh mark for each press: the alert of an earlier press would otherwise look like the
        // answer to this one.
        const std::size_t pressMark = S().Host().MessageCount();
        S().KeyUp(kGlobalPlay, context);
        // The command, or the alert that says this press was dropped.
        while (arrived < 0 && Clock::now() < end) {
          // Short waits of 100 ms let the loop look for the alert in between, instead of spending
          // the whole deadline on a command that was dropped.
          arrived = peer->WaitForMessage([](const std::string& t) { return t == kCommandPlay; }, from, 100ms);
          if (arrived < 0 && CountOf(S().HostSince(pressMark), ShowAlert(context)) > 0) break;
        }
      }
      EXPECT_GE(arrived, 0) << id << "; the host received:\n" << Dump(S().Host().Messages(), hostFrom)
                            << "the controller received:\n" << Dump(peer->Messages(), from);
    }
  }

  // Sends the list and remembers it: later changes start from it.
  void SendList(const json& next) {
    list = next;
    S().SendHost(GlobalSettings(list));
  }

  // Static because the test framework makes a new fixture object for every test, while the servers
  // and the list must last for the whole suite.
  static inline json list;
  static inline std::unique_ptr<StandInServer> hallB;
  static inline std::unique_ptr<StandInServer> hallC;
  int barriers = 0;
};

TEST_F(SeveralControllers, QueriesAndCommandsGoOnlyToTheKeysOwnController) {
  const std::size_t atDefault = S().Controller().MessageCount();
  const std::size_t atB = hallB->MessageCount();
  const std::size_t atC = hallC->MessageCount();
  S().WillAppear(kGlobalMute, "b-mute", Target("hall-b"));
  S().WillAppear(kGlobalVolume, "c-volume", Target("hall-c"));
  EXPECT_GE(hallB->WaitForMessage([](const std::string& t) { return t == kQueryMute; }, atB, kWait), 0);
  EXPECT_GE(hallC->WaitForMessage([](const std::string& t) { return t == kQueryVolume; }, atC, kWait), 0);
  // The key-release commands take their values from their own controller.
  EXPECT_TRUE(hallB->SendText(Report("ZentriqMsg_Mute", R"({"mute":true})")));
  EXPECT_TRUE(hallC->SendText(Report("ZentriqMsg_Volume", R"({"volume":30})")));
  // The presses below go through the host connection, which has no order with the controllers'
  // texts. Without these waits a press could be decided before the report it depends on.
  ASSERT_GE(Sync(*hallB), 0);
  ASSERT_GE(Sync(*hallC), 0);
  S().KeyUp(kGlobalMute, "b-mute");
  S().KeyUp(kGlobalVolume, "c-volume");
  // Mute was reported on, so the press must switch it off; in the same way a reported volume of 30
  // makes the next line expect 40.
  EXPECT_GE(hallB->WaitForMessage([](const std::string& t) { return t == kCommandMuteOff; }, atB, kWait), 0);
  EXPECT_GE(hallC->WaitForMessage([](const std::string& t) { return t == VolumeCommand(40); }, atC, kWait), 0);
  // Anything sent to a wrong controller has arrived after this, so the zero counts below mean
  // something.
  SyncKeys();

  const std::vector<std::string> toDefault = S().ControllerSince(atDefault);
  EXPECT_EQ(CountOf(toDefault, kQueryMute), 0);
  EXPECT_EQ(CountOf(toDefault, kQueryVolume), 0);
  EXPECT_EQ(CountOf(toDefault, kCommandMuteOff), 0);
  const std::vector<std::string> toB = hallB->Messages();
  EXPECT_EQ(CountOf(toB, kQueryVolume), 0);
  // The one play command is the one SyncKeys caused; a second would mean that another controller's
  // key had reached hall-b.
  EXPECT_EQ(CountOf(std::vector<std::string>(toB.begin() + static_cast<long>(atB), toB.end()), kCommandPlay), 1);
  const std::vector<std::string> toC = hallC->Messages();
  // Counts from the start of the connection, not from atC. A later test has hall-c asked for mute,
  // so this holds only while that test runs afterwards.
  EXPECT_EQ(CountOf(toC, kQueryMute), 0);
}

TEST_F(SeveralControllers, AReportChangesOnlyTheKeysOfItsController) {
  S().WillAppear(kBlackScreen, "default-black");
  S().WillAppear(kBlackScreen, "b-black", Target("hall-b"));
  // Waits until both keys have been handled, so that what the plugin sends when they appear falls
  // before the mark; the loop at the end rejects any text that names the default controller's key.
  SyncKeys();
  const std::size_t from = S().Host().MessageCount();
  EXPECT_TRUE(hallB->SendText(Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":true})")));
  ASSERT_GE(Sync(*hallB), 0);
  const std::vector<std::string> texts = S().HostSince(from);
  EXPECT_EQ(CountOf(texts, SetState("b-black", 0)), 1) << Dump(texts, 0);
  for (const std::string& text : texts) EXPECT_EQ(text.find("default-black"), std::string::npos) << text;
}

TEST_F(SeveralControllers, AKeyForAllBlacksOutEveryControllerAndShowsOnOnlyWhenAllAre) {
  std::vector<StandInServer*> peers = {&S().Controller(), hallB.get(), hallC.get()};
  std::vector<std::size_t> marks;
  for (StandInServer* peer : peers) marks.push_back(peer->MessageCount());
  S().WillAppear(kBlackScreen, "all-black", Target("*"));
  for (std::size_t i = 0; i < peers.size(); ++i) {
    EXPECT_GE(peers[i]->WaitForMessage([](const std::string& t) { return t == kQueryBlackScreen; }, marks[i], kWait), 0)
        << "controller " << i;
  }
  // Two of three black: the key shows "off" (2), and a press blacks out all.
  EXPECT_TRUE(S().Controller().SendText(Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":true})")));
  EXPECT_TRUE(hallB->SendText(Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":true})")));
  EXPECT_TRUE(hallC->SendText(Report("ZentriqMsg_GetBlackScreen", R"({"blackscreen":false})")));
  // Each controller has its own connection, with no order between them, so each needs its own
  // barrier before the press.
  for (StandInServer* peer : peers) ASSERT_GE(Sync(*peer), 0);
  // Taken once the first three reports are handled, so that only an "on" shown after hall-c's
  // update satisfies the wait below.
  std::size_t hostMark = S().Host().MessageCount();
  S().KeyUp(kBlackScreen, "all-black");
  for (std::size_t i = 0; i < peers.size(); ++i) {
    EXPECT_GE(peers[i]->WaitForMessage([](const std::string& t) { return t == kCommandBlackOn; }, marks[i], kWait), 0)
        << "controller " << i;
  }
  // All three black: "on" (0); the next press brings them all back.
  EXPECT_TRUE(hallC->SendText(Report("ZentriqMsg_UpdateBlackScreen", R"({"blackscreen":true})")));
  // Also the barrier for the next press: once the key shows "on", the plugin has counted hall-c as
  // black and the press means "off".
  EXPECT_GE(S().WaitHost(SetState("all-black", 0), hostMark), 0);
  S().KeyUp(kBlackScreen, "all-black");
  for (std::size_t i = 0; i < peers.size(); ++i) {
    EXPECT_GE(peers[i]->WaitForMessage([](const std::string& t) { return t == kCommandBlackOff; }, marks[i], kWait), 0)
        << "controller " << i;
  }
}

TEST_F(SeveralControllers, AnUnknownTargetShowsOfflineAlertsAndSendsNothing) {
  std::vector<StandInServer*> peers = {&S().Controller(), hallB.get(), hallC.get()};
  std::vector<std::size_t> marks;
  for (StandInServer* peer : peers) marks.push_back(peer->MessageCount());
  const std::size_t hostMark = S().Host().MessageCount();
  S().WillAppear(kGlobalStop, "typo-stop", Target("hall-x"));
  S().WillAppear(kGlobalVolume, "all-volume", Target("*"));  // volume takes one controller only
  EXPECT_GE(S().WaitHost(OfflineImage("typo-stop", kGlobalStop), hostMark), 0);
  EXPECT_GE(S().WaitHost(OfflineImage("all-volume", kGlobalVolume), hostMark), 0);
  S().KeyUp(kGlobalStop, "typo-stop");
  S().KeyUp(kGlobalVolume, "all-volume");
  EXPECT_GE(S().WaitHost(ShowAlert("typo-stop"), hostMark), 0);
  EXPECT_GE(S().WaitHost(ShowAlert("all-volume"), hostMark), 0);
  // Its page says that the controller is not configured.
  S().InspectorAppears(kGlobalStop, "typo-stop");
  EXPECT_GE(S().Host().WaitForMessage(
                [](const std::string& t) {
                  // All three parts must be in the same message; matching them one by one could
                  // combine different messages.
                  return t.find("\"sendToPropertyInspector\"") != std::string::npos &&
                         t.find("\"configured\":false") != std::string::npos &&
                         t.find("\"target\":\"hall-x\"") != std::string::npos;
                },
                hostMark, kWait),
            0);
  // Its own play commands do no harm here, since only the stop command and the volume query are
  // counted.
  SyncKeys();
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const std::vector<std::string> all = peers[i]->Messages();
    const std::vector<std::string> since(all.begin() + static_cast<long>(marks[i]), all.end());
    EXPECT_EQ(CountOf(since, kCommandStop), 0) << "controller " << i;
    EXPECT_EQ(CountOf(since, kQueryVolume), 0) << "controller " << i;
  }
}

TEST_F(SeveralControllers, EachKeysOfflineLookAndLinkKeyFollowItsOwnController) {
  S().WillAppear(kGlobalPause, "c-pause", Target("hall-c"));
  S().WillAppear(kGlobalPause, "b-pause", Target("hall-b"));
  S().WillAppear(kLink, "c-link", Target("hall-c"));
  EXPECT_GE(S().WaitHost(TitleOf("c-link", "Hall C"), 0), 0);
  const uint16_t port = hallC->Port();
  const std::size_t hostMark = S().Host().MessageCount();
  hallC.reset();
  EXPECT_GE(S().WaitHost(OfflineImage("c-pause", kGlobalPause), hostMark), 0);
  EXPECT_GE(S().Host().WaitForMessage([](const std::string& t) { return IsOfflineLinkTitle(t, "c-link"); }, hostMark,
                                      kWait),
            0);
  // hall-c is null here and is skipped; the other two have caught up before the check that b-pause
  // never went offline.
  SyncKeys();
  const std::vector<std::string> texts = S().HostSince(hostMark);
  EXPECT_EQ(CountOf(texts, OfflineImage("b-pause", kGlobalPause)), 0) << Dump(texts, 0);

  // Back on the same port: the keys show their own pictures again.
  hallC = std::make_unique<StandInServer>(port);
  ASSERT_TRUE(hallC->Listening());
  const std::size_t backMark = S().Host().MessageCount();
  EXPECT_GE(S().WaitHost(RestoredImage("c-pause"), backMark), 0);
  // Searched from backMark, because the same title was already sent before the connection was
  // lost.
  EXPECT_GE(S().WaitHost(TitleOf("c-link", "Hall C"), backMark), 0);
}

TEST_F(SeveralControllers, AKeyWhoseControllerChangesIsAskedAfreshByTheNewOne) {
  S().WillAppear(kGlobalMute, "moving-mute", Target("hall-b"));
  SyncKeys();
  const std::size_t atC = hallC->MessageCount();
  // What the host sends when a key's settings change: the context stays and only the target moves
  // from hall-b to hall-c.
  S().SendHost({{"event", "didReceiveSettings"},
                {"action", kGlobalMute},
                {"context", "moving-mute"},
                {"device", "E2E-DEVICE-1"},
                {"payload", {{"settings", Target("hall-c")}}}});
  EXPECT_GE(hallC->WaitForMessage([](const std::string& t) { return t == kQueryMute; }, atC, kWait), 0);
  EXPECT_TRUE(hallC->SendText(Report("ZentriqMsg_Mute", R"({"mute":false})")));
  S().KeyUp(kGlobalMute, "moving-mute");
  EXPECT_GE(hallC->WaitForMessage([](const std::string& t) { return t == kCommandMuteOn; }, atC, kWait), 0);
}

TEST_F(SeveralControllers, EditingOneControllerReconnectsOnlyThatOne) {
  const int defaultConnections = S().Controller().ConnectionsOpened();
  const int bConnections = hallB->ConnectionsOpened();
  const std::size_t atC = hallC->MessageCount();
  // A copy, so that the remembered list changes only through SendList. Entry 1 is hall-c.
  json edited = list;
  edited["controllers"][1]["username"] = "edited";
  edited["controllers"][1]["password"] = kSecretEdited;
  SendList(edited);
  EXPECT_GE(hallC->WaitForMessage([](const std::string& t) { return t == AuthenticationFor("edited", kSecretEdited); },
                                  atC, kWait),
            0);
  // The same list again changes nothing.
  SendList(edited);
  // Gives a wrong reconnection time to happen before the connection counts are compared.
  SyncKeys();
  EXPECT_EQ(S().Controller().ConnectionsOpened(), defaultConnections);
  EXPECT_EQ(hallB->ConnectionsOpened(), bConnections);
}

TEST_F(SeveralControllers, RemovingAControllerClosesItsConnectionAndItsKeysSayNotConfigured) {
  S().WillAppear(kGlobalPlay, "b-play", Target("hall-b"));
  SyncKeys();
  const std::size_t hostMark = S().Host().MessageCount();
  // Keeps hall-c alone, which moves it from entry 1 to entry 0 for the test that follows.
  SendList({{"controllers", json::array({list["controllers"][1]})}});
  EXPECT_TRUE(hallB->WaitForDisconnection(kWait));
  EXPECT_GE(S().WaitHost(OfflineImage("b-play", kGlobalPlay), hostMark), 0);
  // The log line is matched inside the JSON text the host received, so its quotes are expected
  // with their backslashes.
  EXPECT_GE(S().WaitHost(LogLine(kManagerFile, "Controller \\\"hall-b\\\" removed"), hostMark), 0);
  S().KeyUp(kGlobalPlay, "b-play");
  EXPECT_GE(S().WaitHost(ShowAlert("b-play"), hostMark), 0);
  // It is not reconnected.
  SyncKeys();
  EXPECT_FALSE(hallB->Connected());
}

TEST_F(SeveralControllers, BadEntriesAreLeftOutWithALineEachAndNoPasswordShows) {
  const std::size_t hostMark = S().Host().MessageCount();
  // Entry 0 is hall-c here because the test before removed hall-b from the list.
  const json hallCEntry = list["controllers"][0];
  json bad = list;
  // Seven entries, counted from 1 in the log. The first is good; 2 to 6 are dropped whole, the
  // sixth for repeating the first one's id. For the seventh only the port setting is reported as
  // ignored. The password stands in both a dropped entry and that last one, so both paths are
  // checked for leaks.
  bad["controllers"] = json::array({hallCEntry, 42, {{"name", "no id"}}, {{"id", "default"}},
                                     {{"id", "bad id!"}, {"password", "b4d-S3cret"}}, hallCEntry,
                                     {{"id", "ok"}, {"port", "none"}, {"password", "b4d-S3cret"}}});
  SendList(bad);
  EXPECT_GE(S().WaitHostSequence(
                hostMark,
                {LogLine(kManagerFile, "Controller list entry 2 ignored: not an object"),
                 LogLine(kManagerFile, "Controller list entry 3 ignored: no \\\"id\\\" text"),
                 LogLine(kManagerFile, "Controller list entry 4 ignored: the id \\\"default\\\" is the default controller's"),
                 LogLine(kManagerFile, "Controller list entry 5 ignored: the id is not 1-32 letters, digits, '-' or '_'"),
                 LogLine(kManagerFile, "Controller list entry 6 ignored: the id is repeated"),
                 LogLine(kManagerFile,
                         "Controller setting \\\"port\\\" of Controller list entry 7 (\\\"ok\\\") ignored: not a whole "
                         "number in 1-65535")}),
            0);
  SyncKeys();
  const std::vector<std::string> secrets = {kSecretB, kSecretC, kSecretEdited, "b4d-S3cret"};
  // Goes through everything the host has received, not just from hostMark, so it covers the
  // passwords used by the earlier tests too.
  for (const std::string& text : S().Host().Messages()) {
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  const std::string out = FileTail(S().OutputPath(".stdout")) + FileTail(S().OutputPath(".stderr"));
  for (const std::string& secret : secrets) EXPECT_EQ(out.find(secret), std::string::npos);
}

}  // namespace
}  // namespace zq::e2e
