/*
 * Decides the one command text a released key sends, without sending it or keeping anything
 * between calls. Press::Of reads the event payload first; StateNeeded then tells which reported
 * value the decision depends on, Has whether it is present, and QueryFor and Answers how to ask
 * for it and recognise the reply. Command makes the decision from the same inputs and gives an
 * empty string when it cannot. StateNeeded and Command must keep the same precedence, or a press
 * would wait for a value it does not use, or come out empty with nothing asked for.
 */
#include "bridge/KeyRelease.h"

#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

KeyRelease::Press KeyRelease::Press::Of(const json& payload) {
  Press press;
  if (!payload.is_object()) return press;
  auto multi = payload.find("isInMultiAction");
  press.inMultiAction = multi != payload.end() && multi->is_boolean() && multi->get<bool>();
  // A picked state counts only inside a multi-action: a payload with "userDesiredState" 1 but no
  // true "isInMultiAction" keeps desiredState at -1.
  if (!press.inMultiAction) return press;
  // Only the integers 0 and 1 are states a step can pick: "1", 1.5, 2 or
  // null leave the key's own settings to decide.
  auto state = payload.find("userDesiredState");
  if (state == payload.end() || !state->is_number_integer()) return press;
  if (*state == 0) press.desiredState = 0;
  if (*state == 1) press.desiredState = 1;
  return press;
}

int32_t KeyRelease::NextVolume(int32_t volume, int32_t direction) {
  if (direction == 0) {
    // The sum is taken in 64 bits, so a volume near the int32_t limit cannot overflow before the
    // comparison; 95 gives 105 and is capped at 100.
    int64_t louder = int64_t{volume} + 10;
    return louder >= 100 ? 100 : static_cast<int32_t>(louder);
  }
  int64_t quieter = int64_t{volume} - 10;
  return quieter <= 0 ? 10 : static_cast<int32_t>(quieter);  // ten, not zero
}

namespace {

using Mode = KeySettings::Mode;

// Must cover the same cases that SwitchTo settles before it looks at the reported value.
bool Fixed(const KeySettings& settings, const KeyRelease::Press& press) {
  return settings.mode == Mode::kOn || settings.mode == Mode::kOff || press.desiredState >= 0;
}

// On or off for a mute or black-screen key (empty: it toggles a state not
// reported). picked: what a step's state 0 and 1 ask for, in that order.
std::optional<bool> SwitchTo(const KeySettings& settings, const KeyRelease::Press& press,
                             const std::optional<bool>& reported, const bool picked[2]) {
  // The mode is tested before the picked state, so a key fixed to on stays on even in a step that
  // picks the other state.
  if (settings.mode == Mode::kOn) return true;
  if (settings.mode == Mode::kOff) return false;
  // Press::Of yields only -1, 0 or 1, so past this test the index stays within the two picks.
  if (press.desiredState >= 0) return picked[press.desiredState];
  if (!reported) return std::nullopt;
  return !*reported;
}

}  // namespace

KeyRelease::Needs KeyRelease::StateNeeded(const std::string& action, const KeySettings& settings,
                                          const Press& press) {
  using namespace actions;
  if (action == kGlobalMute) return Fixed(settings, press) ? Needs::kNothing : Needs::kMute;
  if (action == kBlackScreen) return Fixed(settings, press) ? Needs::kNothing : Needs::kBlackScreen;
  // A step's picked state is a direction: it still steps from the volume.
  if (action == kGlobalVolume) return settings.mode == Mode::kSet ? Needs::kNothing : Needs::kVolume;
  return Needs::kNothing;
}

bool KeyRelease::Has(const Values& values, Needs needs) {
  switch (needs) {
    case Needs::kNothing: return true;
    case Needs::kMute: return values.muted.has_value();
    case Needs::kVolume: return values.volume.has_value();
    case Needs::kBlackScreen: return values.blackScreen.has_value();
  }
  // Reached only by a value outside the enum, which then counts as nothing to wait for.
  return true;
}

const char* KeyRelease::QueryFor(Needs needs) {
  switch (needs) {
    case Needs::kNothing: break;
    case Needs::kMute: return protocol::kQueryMute;
    case Needs::kVolume: return protocol::kQueryVolume;
    case Needs::kBlackScreen: return protocol::kQueryGetBlackScreen;
  }
  return "";
}

bool KeyRelease::Answers(Needs needs, std::string_view kind) {
  switch (needs) {
    case Needs::kNothing: break;
    case Needs::kMute: return kind == protocol::kKindMute;
    case Needs::kVolume: return kind == protocol::kKindVolume;
    // The reply to the query and an update report both carry the state, so either can answer a
    // waiting press.
    case Needs::kBlackScreen: return kind == protocol::kKindGetBlackScreen || kind == protocol::kKindUpdateBlackScreen;
  }
  return false;
}

std::string KeyRelease::Command(const std::string& action, const KeySettings& settings, const Press& press,
                                const Values& values) {
  using namespace actions;
  if (action == kPlayPrePlan) return protocol::PlayPrePlanCommand(settings.planIdentifier);
  if (action == kGlobalPlay) return protocol::kCommandPlay;
  if (action == kGlobalPause) return protocol::kCommandPause;
  if (action == kGlobalStop) return protocol::kCommandStop;
  if (action == kOutputOpen) return protocol::EnableAllMonitorCommand(true);
  if (action == kOutputClose) return protocol::EnableAllMonitorCommand(false);
  if (action == kGlobalMute) {
    static const bool kMutePicks[2] = {false, true};  // 0 sound on, 1 mute
    const std::optional<bool> mute = SwitchTo(settings, press, values.muted, kMutePicks);
    return mute ? protocol::MuteCommand(*mute) : std::string();
  }
  if (action == kBlackScreen) {
    // The reverse of the mute order: picked state 0 gives true here and false there, so the two
    // tables cannot be shared.
    static const bool kBlackPicks[2] = {true, false};  // 0 black screen on, 1 off
    const std::optional<bool> black = SwitchTo(settings, press, values.blackScreen, kBlackPicks);
    return black ? protocol::BlackScreenCommand(*black) : std::string();
  }
  if (action == kGlobalVolume) {
    if (settings.mode == Mode::kSet) return protocol::VolumeCommand(settings.level);
    if (!values.volume) return std::string();
    // A picked state replaces the key's own direction: at volume 40, a picked 1 steps down to 30
    // even when the settings say louder.
    const int32_t direction = press.desiredState >= 0 ? press.desiredState : settings.volumeDirection;
    return protocol::VolumeCommand(NextVolume(*values.volume, direction));
  }
  if (action == kGlobalTurnPage) {
    const int32_t selection = press.desiredState >= 0 ? press.desiredState : settings.turnPageSelection;
    return protocol::TurnPageCommand(selection != 0);
  }
  return std::string();
}

}  // namespace zq
