/*
 * Keeps one volume and one mute state for the volume dials and moves them ahead of the controller.
 * A turn changes the volume, redraws the strips and then sends a paced command; a press sends the
 * opposite mute state first and redraws after. While the base state is unknown, both park in a
 * waiting slot, which the matching report replays and a timer or a dropped link gives up. Reports
 * otherwise overwrite the local values, except shortly after a turn.
 */
#include "bridge/VolumeDial.h"

#include <algorithm>

#include "StreamDeckSDK/HostMessages.h"
#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/KeyRelease.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

VolumeDial::VolumeDial(const Outputs& outputs, const DialTexts& texts, LockedStrips& lockedStrips,
                       DialClock& clock)
    : DialKind(actions::kDialVolume, outputs, texts, lockedStrips), clock(clock) {}

int32_t VolumeDial::StepOf(const json& settings) {
  std::string step = GetStringMember(settings, "step", "");
  // Exact match only: "3", "05" or a missing member gives 5.
  if (step == "1" || step == "2" || step == "5" || step == "10") return ParseLeadingInt(step);
  return kDefaultStep;
}

void VolumeDial::Appeared(const std::string& context, const json& settings) {
  steps[context] = StepOf(settings);
  if (!volumeKnown) Ask(protocol::kQueryVolume);
  Ask(protocol::kQueryMute);
}

void VolumeDial::Disappeared(const std::string& context) { steps.erase(context); }

void VolumeDial::SettingsChanged(const std::string& context, const json& settings) {
  if (Shows(context)) steps[context] = StepOf(settings);
}

void VolumeDial::Forget() {
  volumeKnown = false;
  muted = false;
  muteKnown = false;
  // A new connection has been sent nothing yet.
  sentAny = false;
  // Runs after the flags are cleared; each slot that still waits alerts its dial.
  GiveUp(turnWaiting);
  GiveUp(pressWaiting);
}

void VolumeDial::Wait(std::optional<Waiting>& waiting, const std::string& context, const char* query) {
  if (waiting) return;  // asked already; this one is decided with it
  const uint64_t id = nextWaitId++;
  auto expire = [this, &waiting, id] {
    // The id keeps an old timer from ending a later wait that reuses the same slot.
    if (waiting && waiting->id == id) GiveUp(waiting);
  };
  // The timer comes first: if it cannot be queued, no query goes out and no wait is left without
  // an end.
  if (!clock.RunAfter(KeyRelease::kStateWaitMs, expire)) {
    Alert(context);
    return;
  }
  Ask(query);
  waiting = Waiting{context, id, 0};
}

void VolumeDial::GiveUp(std::optional<Waiting>& waiting) {
  if (!waiting) return;
  // Copied because the reset destroys the string.
  const std::string context = waiting->context;
  waiting.reset();
  Alert(context);
}

void VolumeDial::Resync() {
  Ask(protocol::kQueryVolume);
  Ask(protocol::kQueryMute);
}

int32_t VolumeDial::StepAt(const std::string& context) const {
  auto step = steps.find(context);
  return step == steps.end() ? kDefaultStep : step->second;
}

void VolumeDial::Turn(const std::string& context, int32_t ticks, int32_t step, int64_t atMs) {
  if (!volumeKnown) {
    // No base to add the ticks to (guessing one could blast the room): they
    // wait for the controller's answer.
    Wait(turnWaiting, context, protocol::kQueryVolume);
    // Stored already multiplied, so turns with different steps add up: 2 ticks at 5 and 1 fine
    // tick make 11.
    if (turnWaiting) turnWaiting->delta += int64_t{ticks} * step;
    return;
  }
  // Noted even when the volume is already at its limit, so that turning against the end still
  // holds off reports.
  lastTickMs = atMs;
  turnedBy = context;
  // 64-bit, so a large tick count cannot overflow before the clamp: 98 plus 3 ticks at 5 is 113,
  // held to 100.
  int64_t next = int64_t{volume} + int64_t{ticks} * int64_t{step};
  next = std::clamp<int64_t>(next, 0, 100);
  if (next == volume) return;
  volume = static_cast<int32_t>(next);
  ShowAll();
  SendOrSchedule(atMs);
}

void VolumeDial::SendOrSchedule(int64_t atMs) {
  // A queued trailing command will carry this value too.
  if (trailingQueued) return;
  // Sent at 1000, a tick read at 1020 is due at 1050; handled at 1030, it waits 20 ms.
  const int64_t dueMs = sentAtMs + kSendIntervalMs;
  if (!sentAny || atMs >= dueMs) {
    SendVolume(atMs);
    return;
  }
  // Due by the turns' times; the timer counts from now (a turn handled
  // late finds its trailing command due at once).
  const int64_t wait = dueMs - clock.NowMs();
  trailingQueued = clock.RunAfter(wait > 0 ? wait : 0, [this] { SendTrailing(); });
  // Without a timer the value goes out early rather than being lost.
  if (!trailingQueued) SendVolume(atMs);
}

void VolumeDial::SendTrailing() {
  trailingQueued = false;
  // A turn up and back to the value last sent needs no command.
  if (!sentAny || volume != sentVolume) SendVolume(clock.NowMs());
}

void VolumeDial::SendVolume(int64_t atMs) {
  // Dropped while the link is down; the strip already shows it.
  SendCommand(turnedBy, protocol::VolumeCommand(volume));
  sentAny = true;
  sentVolume = volume;
  sentAtMs = atMs;
}

void VolumeDial::Pressed(const std::string& context) {
  if (!muteKnown) {
    Wait(pressWaiting, context, protocol::kQueryMute);
    return;
  }
  // On failure the mute state and the strips stay as they were.
  if (!SendOrAlert(context, protocol::MuteCommand(!muted))) return;
  // Shown at once; the controller's mute report confirms it.
  muted = !muted;
  ShowAll();
}

void VolumeDial::VolumeReported(int32_t reported) {
  bool turning = trailingQueued || (sentAny && clock.NowMs() - lastTickMs < kSettleMs);
  // The first report is taken even during a turn, since nothing else gives a base. With the last
  // tick at 1000 and no command queued, a report at 1300 is dropped and one at 1400 counts.
  if (turning && volumeKnown) return;
  volumeKnown = true;
  volume = std::clamp<int32_t>(reported, 0, 100);
  ShowAll();
  if (!turnWaiting) return;
  const Waiting waiting = *turnWaiting;
  turnWaiting.reset();
  // A span of 100 reaches either end from any volume, so the cut loses nothing and the value fits
  // 32 bits.
  const int64_t ticks = std::clamp<int64_t>(waiting.delta, -100, 100);
  Turn(waiting.context, static_cast<int32_t>(ticks), 1, clock.NowMs());
}

void VolumeDial::MuteReported(bool reported) {
  muted = reported;
  muteKnown = true;
  ShowAll();
  if (!pressWaiting) return;
  const std::string context = pressWaiting->context;
  // Emptied before the replay, which toggles from the state just reported; presses merged into
  // this wait count as one.
  pressWaiting.reset();
  Pressed(context);
}

std::string VolumeDial::LivePayload(const std::string&) {
  if (!volumeKnown) return Payload(std::string(), 0, false);
  // Muting replaces only the text; the indicator keeps the volume.
  return Payload(muted ? texts.muted : KeyPresenter::VolumeTitle(volume), volume, muted);
}

std::string VolumeDial::OfflinePayload(const std::string&) { return Payload(texts.offline, 0, false); }

// {"indicator":{"opacity":O,"value":N},"title":T,"value":V}, written directly:
// a fast turn sends one per tick.
std::string VolumeDial::Payload(const std::string& value, int32_t level, bool dimmed) const {
  std::string text;
  text.reserve(96 + value.size() + texts.volume.size());
  text += "{\"indicator\":{\"opacity\":";
  text += dimmed ? "0.35" : "1";
  text += ",\"value\":";
  text += std::to_string(level);
  text += "},\"title\":";
  hostmessages::AppendJsonString(text, texts.volume);
  text += ",\"value\":";
  hostmessages::AppendJsonString(text, value);
  text += '}';
  return text;
}

}  // namespace zq
