// What a press sends, by what its controller said on the current connection:
// every kind of press (a toggle, a step, a set mode, play, a pre-plan) of
// every kind of key (a plain key, a multi-action step, a key for all
// controllers, a key of a main-and-backup pair, the volume dial) goes at once,
// is asked for and decided on the answer, or gets the alert after the wait.
//
// The plugin runs in this process between a stand-in host and three stand-in
// controllers (the default, and a pair "m" with its backup "b"); the test
// hands the sessions their reports and their reconnections as the link's
// worker would.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ManagerHarness.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {
namespace {

using json = nlohmann::json;
using testing::Event;
using testing::ManagerHarness;

constexpr std::chrono::seconds kWait{10};

enum class Key { kPlain, kStep, kAll, kPair, kDial };
enum class Press { kToggle, kVolumeStep, kSetMode, kPlay, kPrePlan };
// What the controllers said before the press, and whether they answer its
// query.
enum class Said { kHere, kNeverAnswered, kNeverSilent, kBeforeAnswered, kBeforeSilent };
enum class Outcome { kAtOnce, kOnTheAnswer, kAlert };

const std::string kMuteReport = R"({"ZentriqMsg":"ZentriqMsg_Mute","data":{"mute":false}})";
const std::string kVolumeReport = R"({"ZentriqMsg":"ZentriqMsg_Volume","data":{"volume":60}})";

void Report(ControllerSession& session, const std::string& text) {
  session.OnControllerMessage(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), 1);
}

class PressDecisions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.registered);
    ASSERT_TRUE(h.controller->WaitForMessageCount(1));
    json list = json::array();
    list.push_back({{"id", "m"}, {"host", "127.0.0.1"}, {"port", main.Port()}, {"username", "u"}, {"password", "p"},
                    {"backup", "b"}, {"backupDelayMs", 0}});
    list.push_back({{"id", "b"}, {"host", "127.0.0.1"}, {"port", backup.Port()}, {"username", "u"}, {"password", "p"}});
    h.HostEvent(json({{"event", "didReceiveGlobalSettings"}, {"payload", {{"settings", {{"controllers", list}}}}}}).dump());
    ASSERT_TRUE(main.WaitForMessageCount(1));
    ASSERT_TRUE(backup.WaitForMessageCount(1));
    for (const char* id : {"default", "m", "b"}) ASSERT_TRUE(WaitUp(id)) << id;
  }

  bool WaitUp(const std::string& id) {
    ControllerSession& session = SessionOf(id);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < until) {
      {
        MutexLock lock(&h.plugin.mutex);
        if (session.Up()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  ControllerSession& SessionOf(const std::string& id) {
    return id == "default" ? *h.plugin.Session() : *h.plugin.SessionForTest(id);
  }
  tools::StandInServer& ServerOf(const std::string& id) {
    return id == "default" ? *h.controller : id == "m" ? main : backup;
  }

  // The controllers a key of this kind decides from (and asks).
  static std::vector<std::string> Deciders(Key key) {
    if (key == Key::kAll) return {"default", "m", "b"};
    if (key == Key::kPair) return {"m"};
    return {"default"};
  }
  // A new connection, as the worker reports one: what the last said is gone.
  void Reconnect(const std::string& id) {
    ControllerSession& session = SessionOf(id);
    session.OnLinkLost();
    session.OnLinkStatus(0);
  }

  static const char* ActionOf(Key key, Press press) {
    if (key == Key::kDial) return actions::kDialVolume;
    switch (press) {
      case Press::kToggle: return actions::kGlobalMute;
      case Press::kVolumeStep: return actions::kGlobalVolume;
      case Press::kSetMode: return actions::kGlobalMute;
      case Press::kPlay: return actions::kGlobalPlay;
      case Press::kPrePlan: return actions::kPlayPrePlan;
    }
    return "";
  }
  static json SettingsOf(Key key, Press press) {
    json settings = json::object();
    if (key == Key::kAll) settings["controller"] = "*";
    if (key == Key::kPair) settings["controller"] = "m";
    if (press == Press::kVolumeStep) settings["volumevalue"] = "1";
    if (press == Press::kSetMode) settings["mode"] = "on";
    if (press == Press::kPrePlan) settings["planIdentifier"] = "p-1";
    return settings;
  }
  static std::string CommandOf(Press press) {
    switch (press) {
      case Press::kToggle: return protocol::MuteCommand(true);
      case Press::kVolumeStep: return protocol::VolumeCommand(50);
      case Press::kSetMode: return protocol::MuteCommand(true);
      case Press::kPlay: return protocol::kCommandPlay;
      case Press::kPrePlan: return protocol::PlayPrePlanCommand("p-1");
    }
    return "";
  }
  static const char* QueryOf(Press press) {
    return press == Press::kToggle ? protocol::kQueryMute : press == Press::kVolumeStep ? protocol::kQueryVolume : "";
  }

  void Appear(Key key, Press press, const std::string& context) {
    json payload{{"settings", SettingsOf(key, press)}};
    if (key == Key::kDial) payload["controller"] = "Encoder";
    h.HostEvent(Event("willAppear", ActionOf(key, press), context, payload.dump()));
  }
  void DoPress(Key key, Press press, const std::string& context) {
    const char* action = ActionOf(key, press);
    if (key == Key::kDial && press == Press::kVolumeStep) {
      h.HostEvent(Event("dialRotate", action, context, R"({"controller":"Encoder","settings":{},"ticks":-2})"));
      return;
    }
    if (key == Key::kDial) {
      h.HostEvent(Event("dialDown", action, context, R"({"controller":"Encoder","settings":{}})"));
      h.HostEvent(Event("dialUp", action, context, R"({"controller":"Encoder","settings":{}})"));
      return;
    }
    json payload{{"settings", SettingsOf(key, press)}};
    if (key == Key::kStep) payload["isInMultiAction"] = true;
    h.HostEvent(Event("keyUp", action, context, payload.dump()));
  }
  // Returns once every controller took what was sent before it: a play key
  // of each is released and its command waited for.
  void Sync() {
    // The pair's play goes to the main, then (no delay) to the backup.
    const std::size_t from[3] = {h.controller->MessageCount(), main.MessageCount(), backup.MessageCount()};
    for (const char* id : {"default", "m"}) {
      h.HostEvent(Event("keyUp", actions::kGlobalPlay, std::string("sync-") + id,
                        json({{"settings", {{"controller", id}}}, {"isInMultiAction", true}}).dump()));
    }
    int i = 0;
    for (tools::StandInServer* server : {h.controller.get(), &main, &backup}) {
      ASSERT_GE(server->WaitForMessage([](const std::string& t) { return t == protocol::kCommandPlay; }, from[i++], kWait),
                0);
    }
  }
  std::vector<std::string> SinceWithoutPlay(tools::StandInServer& server, std::size_t from) {
    std::vector<std::string> all = server.Messages(), out;
    for (std::size_t i = from; i < all.size(); ++i) {
      if (all[i] != protocol::kCommandPlay) out.push_back(all[i]);
    }
    return out;
  }

  ManagerHarness h{/*withController=*/true};
  tools::StandInServer main;
  tools::StandInServer backup;
};

TEST_F(PressDecisions, EachPressGoesAtOnceWaitsForItsAnswerOrGetsTheAlert) {
  const Key kKeys[] = {Key::kPlain, Key::kStep, Key::kAll, Key::kPair, Key::kDial};
  const Press kPresses[] = {Press::kToggle, Press::kVolumeStep, Press::kSetMode, Press::kPlay, Press::kPrePlan};
  const Said kSaids[] = {Said::kHere, Said::kNeverAnswered, Said::kNeverSilent, Said::kBeforeAnswered,
                         Said::kBeforeSilent};
  int n = 0;
  for (Key key : kKeys) {
    for (Press press : kPresses) {
      // Keys for all take no volume and no pre-plan; the volume dial only
      // turns and toggles.
      if (key == Key::kAll && (press == Press::kVolumeStep || press == Press::kPrePlan)) continue;
      if (key == Key::kDial && press != Press::kToggle && press != Press::kVolumeStep) continue;
      for (Said said : kSaids) {
        const std::string context = "key-" + std::to_string(++n);
        SCOPED_TRACE("key " + std::to_string(static_cast<int>(key)) + ", press " +
                     std::to_string(static_cast<int>(press)) + ", said " + std::to_string(static_cast<int>(said)));
        const bool needsState = press == Press::kToggle || press == Press::kVolumeStep;
        const bool answered = said == Said::kNeverAnswered || said == Said::kBeforeAnswered;
        const Outcome outcome = !needsState || said == Said::kHere ? Outcome::kAtOnce
                                : answered                         ? Outcome::kOnTheAnswer
                                                                   : Outcome::kAlert;
        // Every case starts on a fresh connection of each controller.
        for (const char* id : {"default", "m", "b"}) Reconnect(id);
        // A multi-action step never appears: its press carries its settings.
        if (key != Key::kStep) Appear(key, press, context);
        if (said != Said::kNeverAnswered && said != Said::kNeverSilent) {
          for (const std::string& id : Deciders(key)) {
            Report(SessionOf(id), kMuteReport);
            Report(SessionOf(id), kVolumeReport);
          }
        }
        if (said == Said::kBeforeAnswered || said == Said::kBeforeSilent) {
          for (const std::string& id : Deciders(key)) Reconnect(id);
        }
        // What the reconnections asked has reached the controllers.
        Sync();
        std::vector<std::size_t> marks;
        for (const std::string& id : Deciders(key)) marks.push_back(ServerOf(id).MessageCount());
        const std::size_t hostMark = h.host.MessageCount();
        DoPress(key, press, context);
        const std::string command = CommandOf(press);
        const std::string query = QueryOf(press);
        if (outcome == Outcome::kOnTheAnswer) {
          for (std::size_t i = 0; i < marks.size(); ++i) {
            tools::StandInServer& server = ServerOf(Deciders(key)[i]);
            ASSERT_GE(server.WaitForMessage([&](const std::string& t) { return t == query; }, marks[i], kWait), 0);
          }
          for (const std::string& id : Deciders(key)) Report(SessionOf(id), press == Press::kToggle ? kMuteReport : kVolumeReport);
        }
        if (outcome == Outcome::kAlert) {
          const std::string alert = R"({"context":")" + context + R"(","event":"showAlert"})";
          ASSERT_GE(h.host.WaitForMessage([&](const std::string& t) { return t == alert; }, hostMark, kWait), 0);
        }
        if (outcome != Outcome::kAlert) {
          for (std::size_t i = 0; i < marks.size(); ++i) {
            tools::StandInServer& server = ServerOf(Deciders(key)[i]);
            ASSERT_GE(server.WaitForMessage([&](const std::string& t) { return t == command; }, marks[i], kWait), 0)
                << Deciders(key)[i];
          }
        }
        Sync();
        for (std::size_t i = 0; i < marks.size(); ++i) {
          const std::vector<std::string> sent = SinceWithoutPlay(ServerOf(Deciders(key)[i]), marks[i]);
          std::vector<std::string> expected;
          if (outcome != Outcome::kAtOnce) expected.push_back(query);
          if (outcome != Outcome::kAlert && press != Press::kPlay) expected.push_back(command);
          EXPECT_EQ(sent, expected) << Deciders(key)[i];
        }
        if (outcome != Outcome::kAlert) {
          for (const std::string& t : h.host.Messages()) {
            EXPECT_NE(t, R"({"context":")" + context + R"(","event":"showAlert"})");
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zq
