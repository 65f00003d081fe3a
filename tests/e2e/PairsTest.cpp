// Main and backup: two stand-in controllers from the global "controllers"
// list, the second the first's backup. A key whose target is the main drives
// both with the same set, shows the main's reports while it is there and the
// backup's (with the "B" badge) while it is not, and wears the amber badge
// while the two report different values for what it shows.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginFixture.h"
#include "bridge/KeyImages.h"

namespace zq::e2e {
namespace {

const std::string kLinkKey = "net.quorvel.zentriq.link.sdplugin";

json Target(const std::string& id) { return {{"controller", id}}; }
json Entry(const std::string& id, uint16_t port) {
  return {{"id", id}, {"name", id}, {"host", "127.0.0.1"}, {"port", port}, {"username", "user-" + id},
          {"password", "pw-" + id}};
}

// The badged pictures of every state, as the host receives them.
std::vector<std::string> BadgeImages(const std::string& context, const std::string& action, PairBadge badge) {
  std::vector<std::string> texts;
  const std::vector<std::string>& images = PairedKeyImages(action, badge);
  for (std::size_t state = 0; state < images.size(); ++state) {
    texts.push_back(json({{"context", context}, {"event", "setImage"},
                          {"payload", {{"image", images[state]}, {"state", state}}}})
                        .dump());
  }
  return texts;
}

std::string PrePlanCommand(const std::string& id) {
  return R"({"ZentriqMsg":"ZentriqMsg_PlayPrePlan","identificationID":"10","params":{"id":")" + id +
         R"(","onlySetReal":true}})";
}

std::string Library(const std::string& id, const std::string& name) {
  return R"({"ZentriqMsg":"ZentriqMsg_GetMediaLibs","identificationID":"10","MediaLibs":[)"
         R"({"MediaGroup":"播放预案","MediaGrouptype":8,"data":[{"isGroup":true,"name":"Show","data":[)"
         R"({"isGroup":false,"name":"Opening","id":"o-1","type":3},)"
         R"({"isGroup":false,"name":")" + name + R"(","id":")" + id + R"(","type":3}]}]}]})";
}

class Pairs : public SharedPlugin<Pairs> {
 public:
  static constexpr char kName[] = "pairs";
  static constexpr bool kControllerUp = true;

  static void Prepare(PluginSession& s) {
    main = std::make_unique<StandInServer>(0);
    backup = std::make_unique<StandInServer>(0);
    s.SendHost(GlobalSettings(List(0)));
    main->WaitForMessage([](const std::string& t) { return t == AuthenticationFor("user-main", "pw-main"); }, 0, kWait);
    backup->WaitForMessage([](const std::string& t) { return t == AuthenticationFor("user-backup", "pw-backup"); }, 0,
                           kWait);
  }
  static void TearDownTestSuite() {
    SharedPlugin<Pairs>::TearDownTestSuite();
    main.reset();
    backup.reset();
  }
  static json List(int delayMs) {
    json mainEntry = Entry("main", main->Port());
    mainEntry["backup"] = "backup";
    mainEntry["backupDelayMs"] = delayMs;
    return {{"controllers", {mainEntry, Entry("backup", backup->Port())}}};
  }

 protected:
  // Returns once the plugin has handled every text this stand-in sent before.
  long Sync(StandInServer& peer) {
    const std::string token = "e2e-pair-barrier-" + std::to_string(++barriers);
    const std::size_t from = S().Host().MessageCount();
    EXPECT_TRUE(peer.SendText(token));
    const long echoed = S().WaitHost(LogLine(kManagerFile, token), from);
    return echoed < 0 ? -1 : S().WaitHost(LogLine(kManagerFile, kDataError), static_cast<std::size_t>(echoed + 1));
  }
  // A press of a play key of the pair until both have its command: a link
  // that has just taken the log-in may not count as open yet.
  void BothReached() {
    const std::string context = "pair-sync-" + std::to_string(++barriers);
    S().WillAppear(kGlobalPlay, context, Target("main"));
    for (const auto end = Clock::now() + kWait; Clock::now() < end;) {
      const std::size_t atMain = main->MessageCount();
      const std::size_t atBackup = backup->MessageCount();
      S().KeyUp(kGlobalPlay, context);
      const bool toMain = main->WaitForMessage([](const std::string& t) { return t == kCommandPlay; }, atMain, 500ms) >= 0;
      const bool toBackup =
          backup->WaitForMessage([](const std::string& t) { return t == kCommandPlay; }, atBackup, 500ms) >= 0;
      if (toMain && toBackup) return;
    }
    ADD_FAILURE() << "a press did not reach both controllers of the pair";
  }

  static inline std::unique_ptr<StandInServer> main;
  static inline std::unique_ptr<StandInServer> backup;
  int barriers = 0;
};

TEST_F(Pairs, AMuteToggleSendsTheSameSetToBothAndADifferenceWearsTheAmberBadgeUntilTheyAgree) {
  BothReached();
  const std::size_t atMain = main->MessageCount();
  const std::size_t atBackup = backup->MessageCount();
  S().WillAppear(kGlobalMute, "pair-mute", Target("main"));
  // Both are asked what the key shows.
  EXPECT_GE(main->WaitForMessage([](const std::string& t) { return t == kQueryMute; }, atMain, kWait), 0);
  EXPECT_GE(backup->WaitForMessage([](const std::string& t) { return t == kQueryMute; }, atBackup, kWait), 0);
  const std::size_t hostMark = S().Host().MessageCount();
  EXPECT_TRUE(main->SendText(Report("ZentriqMsg_Mute", R"({"mute":true})")));
  EXPECT_TRUE(backup->SendText(Report("ZentriqMsg_Mute", R"({"mute":false})")));
  // The key shows the main's state, with the amber badge over each state.
  EXPECT_GE(S().WaitHost(SetState("pair-mute", 1), hostMark), 0);
  EXPECT_GE(S().WaitHostSequence(hostMark, BadgeImages("pair-mute", kGlobalMute, PairBadge::kDiffers)), 0);
  ASSERT_GE(Sync(*main), 0);
  ASSERT_GE(Sync(*backup), 0);
  // The toggle is resolved once, from what the key shows: sound on, to both.
  S().KeyUp(kGlobalMute, "pair-mute");
  EXPECT_GE(main->WaitForMessage([](const std::string& t) { return t == kCommandMuteOff; }, atMain, kWait), 0);
  EXPECT_GE(backup->WaitForMessage([](const std::string& t) { return t == kCommandMuteOff; }, atBackup, kWait), 0);
  EXPECT_EQ(CountOf(backup->Messages(), kCommandMuteOn), 0);
  // They agree again: the key wears its own picture.
  const std::size_t agreeMark = S().Host().MessageCount();
  EXPECT_TRUE(main->SendText(Report("ZentriqMsg_Mute", R"({"mute":false})")));
  EXPECT_GE(S().WaitHost(RestoredImage("pair-mute"), agreeMark), 0);
}

TEST_F(Pairs, APrePlanKeyPlaysTheBackupsOwnIdForTheSameName) {
  BothReached();
  const std::size_t atBackup = backup->MessageCount();
  S().WillAppear(kPlayPrePlan, "pair-plan", {{"controller", "main"}, {"planIdentifier", "m-7"}});
  ASSERT_GE(backup->WaitForMessage([](const std::string& t) { return t == kQueryMediaLibs; }, atBackup, kWait), 0);
  EXPECT_TRUE(main->SendText(Library("m-7", "Finale")));
  EXPECT_TRUE(backup->SendText(Library("b-9", "Finale")));
  ASSERT_GE(Sync(*main), 0);
  ASSERT_GE(Sync(*backup), 0);
  const std::size_t atMain = main->MessageCount();
  S().KeyUp(kPlayPrePlan, "pair-plan");
  EXPECT_GE(main->WaitForMessage([](const std::string& t) { return t == PrePlanCommand("m-7"); }, atMain, kWait), 0);
  EXPECT_GE(backup->WaitForMessage([](const std::string& t) { return t == PrePlanCommand("b-9"); }, atBackup, kWait),
            0);
}

TEST_F(Pairs, TheBackupsDelayIsObserved) {
  BothReached();
  S().SendHost(GlobalSettings(List(400)));
  const int mainConnections = main->ConnectionsOpened();
  const int backupConnections = backup->ConnectionsOpened();
  S().WillAppear(kGlobalStop, "pair-stop", Target("main"));
  ASSERT_GE(Sync(*main), 0);
  const std::size_t atMain = main->MessageCount();
  const std::size_t atBackup = backup->MessageCount();
  S().KeyUp(kGlobalStop, "pair-stop");
  const long toMain = main->WaitForMessage([](const std::string& t) { return t == kCommandStop; }, atMain, kWait);
  const long toBackup = backup->WaitForMessage([](const std::string& t) { return t == kCommandStop; }, atBackup, kWait);
  ASSERT_GE(toMain, 0);
  ASSERT_GE(toBackup, 0);
  const auto gap = backup->MessageTimes()[static_cast<std::size_t>(toBackup)] -
                   main->MessageTimes()[static_cast<std::size_t>(toMain)];
  // A lower bound only: a slow machine makes the gap longer, never shorter.
  EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count(), 350);
  // A changed pairing reconnects neither link.
  EXPECT_EQ(main->ConnectionsOpened(), mainConnections);
  EXPECT_EQ(backup->ConnectionsOpened(), backupConnections);
  S().SendHost(GlobalSettings(List(0)));
}

TEST_F(Pairs, WithTheMainAwayTheBackupIsInChargeAndWithBothAwayTheKeysAreOffline) {
  BothReached();
  const std::size_t linkMark = S().Host().MessageCount();
  S().WillAppear(kGlobalPause, "pair-pause", Target("main"));
  S().WillAppear(kLinkKey, "pair-link", Target("main"));
  // The link key shows the main, and the backup's status under it.
  EXPECT_GE(S().WaitHost(TitleOf("pair-link", "main\nbackup ok"), linkMark), 0);
  ASSERT_GE(Sync(*main), 0);
  const uint16_t mainPort = main->Port();
  const uint16_t backupPort = backup->Port();
  std::size_t hostMark = S().Host().MessageCount();
  main.reset();
  // The "B" badge, never the offline look.
  EXPECT_GE(S().WaitHostSequence(hostMark, BadgeImages("pair-pause", kGlobalPause, PairBadge::kBackup)), 0);
  EXPECT_GE(S().Host().WaitForMessage(
                [](const std::string& t) {
                  const json m = json::parse(t, nullptr, false);
                  if (!m.is_object() || m.value("context", "") != "pair-link" || m.value("event", "") != "setTitle") {
                    return false;
                  }
                  const std::string title = m["payload"].value("title", "");
                  return title.rfind("offline\n", 0) == 0 && title.size() > 17 &&
                         title.compare(title.size() - 17, 17, "\nbackup in charge") == 0;
                },
                hostMark, kWait),
            0);
  ASSERT_GE(Sync(*backup), 0);
  // The backup's reports show on the key.
  EXPECT_TRUE(backup->SendText(Report("ZentriqMsg_GetGlobalState", R"({"state":1})")));
  EXPECT_GE(S().WaitHost(SetState("pair-pause", 0), hostMark), 0);
  // A press reaches the backup, without the alert.
  const std::size_t atBackup = backup->MessageCount();
  S().KeyUp(kGlobalPause, "pair-pause");
  EXPECT_GE(backup->WaitForMessage([](const std::string& t) { return t == kCommandPause; }, atBackup, kWait), 0);
  ASSERT_GE(Sync(*backup), 0);
  std::vector<std::string> texts = S().HostSince(hostMark);
  EXPECT_EQ(CountOf(texts, OfflineImage("pair-pause", kGlobalPause)), 0) << Dump(texts, 0);
  EXPECT_EQ(CountOf(texts, ShowAlert("pair-pause")), 0) << Dump(texts, 0);

  // Both away: the offline look, and a press gets the alert.
  hostMark = S().Host().MessageCount();
  backup.reset();
  EXPECT_GE(S().WaitHost(OfflineImage("pair-pause", kGlobalPause), hostMark), 0);
  S().KeyUp(kGlobalPause, "pair-pause");
  EXPECT_GE(S().WaitHost(ShowAlert("pair-pause"), hostMark), 0);

  // Both back: the main is in charge again, the key wears no badge.
  hostMark = S().Host().MessageCount();
  main = std::make_unique<StandInServer>(mainPort);
  backup = std::make_unique<StandInServer>(backupPort);
  ASSERT_TRUE(main->Listening());
  ASSERT_TRUE(backup->Listening());
  BothReached();
  const std::size_t atMain = main->MessageCount();
  S().KeyUp(kGlobalPause, "pair-pause");
  EXPECT_GE(main->WaitForMessage([](const std::string& t) { return t == kCommandPause; }, atMain, kWait), 0);
  EXPECT_TRUE(main->SendText(Report("ZentriqMsg_GetGlobalState", R"({"state":2})")));
  EXPECT_GE(S().WaitHost(SetState("pair-pause", 1), hostMark), 0);
  ASSERT_GE(Sync(*main), 0);
  texts = S().HostSince(hostMark);
  EXPECT_EQ(CountOf(texts, BadgeImages("pair-pause", kGlobalPause, PairBadge::kDiffers)[0]), 0) << Dump(texts, 0);
}

// The dials of a pair decide once, from the one in charge, as its keys do:
// a turn's level and a press's mute go to both as they are, the picker's
// plan by the backup's own id for the same name. A dial of the backup's own
// id drives the backup alone.
TEST_F(Pairs, APairsDialsSendTheSameLevelMuteAndPlanToBoth) {
  BothReached();
  const json onMain = {{"controller", "main"}};
  const auto dial = [](const std::string& event, const std::string& action, const std::string& context,
                       const json& settings, const json& extra = json::object()) {
    json payload = {{"controller", "Encoder"}, {"coordinates", {{"column", 0}, {"row", 0}}}, {"settings", settings}};
    for (const auto& item : extra.items()) payload[item.key()] = item.value();
    return json{{"event", event}, {"action", action}, {"context", context}, {"device", "E2E-DEVICE-PLUS"},
                {"payload", payload}};
  };
  const std::string volumeDial = "net.quorvel.zentriq.dialvolume.sdplugin";
  const std::string pickerDial = "net.quorvel.zentriq.dialpreplan.sdplugin";
  std::size_t atMain = main->MessageCount();
  std::size_t atBackup = backup->MessageCount();
  S().SendHost(dial("willAppear", volumeDial, "pair-dial-vol", {{"controller", "main"}, {"step", "5"}}));
  S().SendHost(dial("willAppear", pickerDial, "pair-dial-plan", onMain));
  ASSERT_GE(Sync(*main), 0);
  // They report different volumes and mutes: the main's are what the dial shows.
  EXPECT_TRUE(main->SendText(Report("ZentriqMsg_Volume", R"({"volume":40})")));
  EXPECT_TRUE(main->SendText(Report("ZentriqMsg_Mute", R"({"mute":false})")));
  EXPECT_TRUE(backup->SendText(Report("ZentriqMsg_Volume", R"({"volume":70})")));
  EXPECT_TRUE(backup->SendText(Report("ZentriqMsg_Mute", R"({"mute":true})")));
  EXPECT_TRUE(main->SendText(Library("m-7", "Finale")));
  EXPECT_TRUE(backup->SendText(Library("b-9", "Finale")));
  ASSERT_GE(Sync(*main), 0);
  ASSERT_GE(Sync(*backup), 0);

  atMain = main->MessageCount();
  atBackup = backup->MessageCount();
  S().SendHost(dial("dialRotate", volumeDial, "pair-dial-vol", onMain, {{"ticks", 1}, {"pressed", false}}));
  const std::string level = VolumeCommand(45);
  EXPECT_GE(main->WaitForMessage([&level](const std::string& t) { return t == level; }, atMain, kWait), 0);
  EXPECT_GE(backup->WaitForMessage([&level](const std::string& t) { return t == level; }, atBackup, kWait), 0);
  S().SendHost(dial("dialDown", volumeDial, "pair-dial-vol", onMain));
  S().SendHost(dial("dialUp", volumeDial, "pair-dial-vol", onMain));
  EXPECT_GE(main->WaitForMessage([](const std::string& t) { return t == kCommandMuteOn; }, atMain, kWait), 0);
  EXPECT_GE(backup->WaitForMessage([](const std::string& t) { return t == kCommandMuteOn; }, atBackup, kWait), 0);

  // The picker shows the main's library: its second plan is "Finale".
  S().SendHost(dial("dialRotate", pickerDial, "pair-dial-plan", onMain, {{"ticks", 1}, {"pressed", false}}));
  S().SendHost(dial("dialDown", pickerDial, "pair-dial-plan", onMain));
  S().SendHost(dial("dialUp", pickerDial, "pair-dial-plan", onMain));
  EXPECT_GE(main->WaitForMessage([](const std::string& t) { return t == PrePlanCommand("m-7"); }, atMain, kWait), 0);
  EXPECT_GE(backup->WaitForMessage([](const std::string& t) { return t == PrePlanCommand("b-9"); }, atBackup, kWait),
            0);

  // The backup's own dial: the backup alone, from the backup's volume.
  S().SendHost(dial("willAppear", volumeDial, "backup-dial-vol", {{"controller", "backup"}, {"step", "5"}}));
  ASSERT_GE(Sync(*backup), 0);
  EXPECT_TRUE(backup->SendText(Report("ZentriqMsg_Volume", R"({"volume":70})")));
  ASSERT_GE(Sync(*backup), 0);
  atMain = main->MessageCount();
  atBackup = backup->MessageCount();
  S().SendHost(dial("dialRotate", volumeDial, "backup-dial-vol", Target("backup"), {{"ticks", -1}, {"pressed", false}}));
  const std::string lower = VolumeCommand(65);
  EXPECT_GE(backup->WaitForMessage([&lower](const std::string& t) { return t == lower; }, atBackup, kWait), 0);
  ASSERT_GE(Sync(*main), 0);
  const std::vector<std::string> toMain = main->Messages();
  EXPECT_EQ(CountOf(std::vector<std::string>(toMain.begin() + static_cast<long>(atMain), toMain.end()), lower), 0);
}

TEST_F(Pairs, TheBackupRemovedFromTheListLeavesTheMainAloneAtOnce) {
  BothReached();
  S().WillAppear(kGlobalMute, "pair-mute-2", Target("main"));
  ASSERT_GE(Sync(*main), 0);
  std::size_t hostMark = S().Host().MessageCount();
  EXPECT_TRUE(main->SendText(Report("ZentriqMsg_Mute", R"({"mute":true})")));
  EXPECT_TRUE(backup->SendText(Report("ZentriqMsg_Mute", R"({"mute":false})")));
  EXPECT_GE(S().WaitHostSequence(hostMark, BadgeImages("pair-mute-2", kGlobalMute, PairBadge::kDiffers)), 0);
  hostMark = S().Host().MessageCount();
  json alone = List(0);
  alone["controllers"][0].erase("backup");
  S().SendHost(GlobalSettings(alone));
  EXPECT_GE(S().WaitHost(RestoredImage("pair-mute-2"), hostMark), 0);
  const std::size_t atBackup = backup->MessageCount();
  S().KeyUp(kGlobalMute, "pair-mute-2");
  EXPECT_GE(main->WaitForMessage([](const std::string& t) { return t == kCommandMuteOff; }, 0, kWait), 0);
  ASSERT_GE(Sync(*main), 0);
  ASSERT_GE(Sync(*backup), 0);
  const std::vector<std::string> toBackup = backup->Messages();
  EXPECT_EQ(CountOf(std::vector<std::string>(toBackup.begin() + static_cast<long>(atBackup), toBackup.end()),
                    kCommandMuteOff),
            0);
  S().SendHost(GlobalSettings(List(0)));
}

// A pair whose only pre-plan control is a picker: no pre-plan key asks the
// backup for its library, the picker does. A plugin of its own, so that no
// pre-plan key of the suite above has asked already.
class PairPicker : public SharedPlugin<PairPicker> {
 public:
  static constexpr char kName[] = "pair-picker";
  static constexpr bool kControllerUp = true;

  static void Prepare(PluginSession& s) {
    main = std::make_unique<StandInServer>(0);
    backup = std::make_unique<StandInServer>(0);
    json mainEntry = Entry("main", main->Port());
    mainEntry["backup"] = "backup";
    s.SendHost(GlobalSettings({{"controllers", {mainEntry, Entry("backup", backup->Port())}}}));
    main->WaitForMessage([](const std::string& t) { return t == AuthenticationFor("user-main", "pw-main"); }, 0, kWait);
    backup->WaitForMessage([](const std::string& t) { return t == AuthenticationFor("user-backup", "pw-backup"); }, 0,
                           kWait);
  }
  static void TearDownTestSuite() {
    SharedPlugin<PairPicker>::TearDownTestSuite();
    main.reset();
    backup.reset();
  }

 protected:
  void Dial(const std::string& event, const json& extra = json::object()) {
    json payload = {{"controller", "Encoder"}, {"coordinates", {{"column", 0}, {"row", 0}}},
                    {"settings", {{"controller", "main"}}}};
    for (const auto& item : extra.items()) payload[item.key()] = item.value();
    S().SendHost({{"event", event}, {"action", "net.quorvel.zentriq.dialpreplan.sdplugin"}, {"context", "picker"},
                  {"device", "E2E-DEVICE-PLUS"}, {"payload", payload}});
  }

  static inline std::unique_ptr<StandInServer> main;
  static inline std::unique_ptr<StandInServer> backup;
};

TEST_F(PairPicker, APairsPickerAlonePlaysTheBackupsOwnIdForTheSameName) {
  const std::size_t atBackup = backup->MessageCount();
  Dial("willAppear");
  ASSERT_GE(backup->WaitForMessage([](const std::string& t) { return t == kQueryMediaLibs; }, atBackup, kWait), 0);
  EXPECT_TRUE(main->SendText(Library("m-7", "Finale")));
  EXPECT_TRUE(backup->SendText(Library("b-9", "Finale")));
  ASSERT_GE(S().SyncPeer(*main), 0);
  ASSERT_GE(S().SyncPeer(*backup), 0);
  const std::size_t atMain = main->MessageCount();
  // The picker shows the main's library: its second plan is "Finale".
  Dial("dialRotate", {{"ticks", 1}, {"pressed", false}});
  Dial("dialDown");
  Dial("dialUp");
  EXPECT_GE(main->WaitForMessage([](const std::string& t) { return t == PrePlanCommand("m-7"); }, atMain, kWait), 0);
  EXPECT_GE(backup->WaitForMessage([](const std::string& t) { return t == PrePlanCommand("b-9"); }, atBackup, kWait),
            0);
  EXPECT_EQ(CountOf(backup->Messages(), PrePlanCommand("m-7")), 0);
}

}  // namespace
}  // namespace zq::e2e
