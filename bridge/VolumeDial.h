#pragma once
// VolumeDial: the volume dials. Turning moves the volume by ticks × the dial's
// step ("step" setting: "1", "2", "5" or "10", default 5), clamped to 0-100;
// every tick shows on the strip at once, while the controller gets at most
// one volume command per kSendIntervalMs, the last one always carrying the
// final value (a trailing command waits on the DialClock). The interval is
// measured by when the host link read the turns: ticks read 20 ms apart are
// paced as such, however late they are handled. Turning it while
// holding it down moves the volume by 1 a tick, whatever the step, for a fine
// adjustment. Pressing the dial (on release) or tapping its strip toggles mute. The strip (layout $B1) shows the title,
// "60%" or "Muted", and the indicator at the volume, dimmed while muted.
// Turns and presses go from what the controller reported on this connection:
// before it has, the dial asks and the turn (its ticks added up) or the
// press waits for the answer, at most KeyRelease::kStateWaitMs; then, or
// when the link goes down first, the dial gets the alert and nothing is sent.
//
// Threads: see DialKind; the trailing command's task runs on the host event
// loop with the same lock held.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "bridge/DialClock.h"
#include "bridge/DialKind.h"

namespace zq {

class VolumeDial : public DialKind {
 public:
  static constexpr int64_t kSendIntervalMs = 50;
  // Reports that arrive this soon after a tick answer commands the dial has
  // already overtaken; they do not move the value back.
  static constexpr int64_t kSettleMs = 400;
  static constexpr int32_t kDefaultStep = 5;

  VolumeDial(const Outputs& outputs, const DialTexts& texts, LockedStrips& lockedStrips, DialClock& clock);

  void SettingsChanged(const std::string& context, const json& settings) override;
  void VolumeReported(int32_t volume);
  void MuteReported(bool muted);

  // The step a "step" setting asks for: 1, 2, 5 or 10, else the default.
  static int32_t StepOf(const json& settings);

 protected:
  void Appeared(const std::string& context, const json& settings) override;
  void Disappeared(const std::string& context) override;
  void Rotated(const std::string& context, int32_t ticks, int64_t atMs) override {
    Turn(context, ticks, StepAt(context), atMs);
  }
  void RotatedPressed(const std::string& context, int32_t ticks, int64_t atMs) override { Turn(context, ticks, 1, atMs); }
  void Pressed(const std::string& context) override;
  void Tapped(const std::string& context) override { Pressed(context); }
  void Forget() override;
  void Resync() override;
  std::string LivePayload(const std::string& context) override;
  std::string OfflinePayload(const std::string& context) override;

 private:
  void Turn(const std::string& context, int32_t ticks, int32_t step, int64_t atMs);
  int32_t StepAt(const std::string& context) const;
  void SendOrSchedule(int64_t atMs);
  void SendTrailing();
  void SendVolume(int64_t atMs);
  std::string Payload(const std::string& value, int32_t level, bool dimmed) const;
  // A turn or press that waits for the state it goes from.
  struct Waiting {
    std::string context;
    uint64_t id = 0;
    int64_t delta = 0;  // a turn's ticks × step, added up
  };
  void Wait(std::optional<Waiting>& waiting, const std::string& context, const char* query);
  void GiveUp(std::optional<Waiting>& waiting);

  DialClock& clock;
  std::map<std::string, int32_t> steps;  // context -> step
  bool volumeKnown = false;
  int32_t volume = 0;  // what the strips show: the last report or the last tick
  bool muted = false;
  bool muteKnown = false;
  std::optional<Waiting> turnWaiting;
  std::optional<Waiting> pressWaiting;
  uint64_t nextWaitId = 1;
  // Pacing of the volume commands, on the dials' clock: a command sent for a
  // turn counts from the turn's time, a trailing one from when it ran.
  bool sentAny = false;
  int32_t sentVolume = 0;
  int64_t sentAtMs = 0;
  int64_t lastTickMs = 0;  // the last turn's time
  bool trailingQueued = false;
  // The dial turned last: the paced command goes where it sends (to both of
  // a pair, or to this controller alone).
  std::string turnedBy;
};

}  // namespace zq
