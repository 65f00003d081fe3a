/*
 * Carries the behaviour common to the dials: which are on screen, whether they look offline, and
 * what was last sent to each strip. Turns, presses and taps pass an offline check here before they
 * reach the kind's own hooks. Anything that changes a strip ends in Show, which builds the
 * payload, applies the locked look and sends it only if it differs from the last one.
 */
#include "bridge/DialKind.h"

#include "StreamDeckSDK/ESDLocalizer.h"
#include "StreamDeckSDK/HostMessages.h"

namespace zq {

DialTexts DialTexts::Localized() {
  DialTexts texts;
  texts.volume = LocalizedText("volume", texts.volume);
  texts.muted = LocalizedText("dialMuted", texts.muted);
  texts.page = LocalizedText("dialPage", texts.page);
  texts.prePlan = LocalizedText("prePlan", texts.prePlan);
  texts.outputting = LocalizedText("dialOutputting", texts.outputting);
  texts.noPlans = LocalizedText("dialNoPlans", texts.noPlans);
  texts.loading = LocalizedText("dialLoading", texts.loading);
  texts.unnamed = LocalizedText("unnamedGroup", texts.unnamed);
  texts.offline = LocalizedText("linkKeyOffline", texts.offline);
  return texts;
}

void DialKind::Appear(const std::string& context, const json& settings) {
  contexts.insert(context);
  // The application forgets a strip's values when the dial leaves the screen.
  shown.erase(context);
  // The kind takes in the settings first, because Show asks it for a payload straight away.
  Appeared(context, settings);
  Show(context);
}

void DialKind::Disappear(const std::string& context) {
  contexts.erase(context);
  shown.erase(context);
  Disappeared(context);
}

void DialKind::Rotate(const std::string& context, int32_t ticks, bool pressed, int64_t atMs) {
  if (offline) {
    Alert(context);
    return;
  }
  if (pressed) {
    RotatedPressed(context, ticks, atMs);
  } else {
    Rotated(context, ticks, atMs);
  }
}

void DialKind::Press(const std::string& context) {
  if (offline) {
    Alert(context);
    return;
  }
  Pressed(context);
}

void DialKind::Tap(const std::string& context) {
  if (offline) {
    Alert(context);
    return;
  }
  Tapped(context);
}

void DialKind::LinkDown() {
  if (offline) return;
  offline = true;
  // offline is already set here, so a Show called from Forget would draw the offline strip too.
  Forget();
  ShowAll();
}

void DialKind::LinkUp() {
  bool wasOffline = offline;
  offline = false;
  // With no dial on screen there is nothing to ask for, but the offline flag is cleared all the
  // same.
  if (contexts.empty()) return;
  if (wasOffline) ShowAll();
  Resync();
}

void DialKind::ShowAll() {
  for (const std::string& context : contexts) Show(context);
}

void DialKind::Show(const std::string& context) {
  if (contexts.count(context) == 0) return;
  std::string payload = offline ? OfflinePayload(context) : LivePayload(context);
  const bool dimmed = lockedStrips.Dims(context, /*live=*/!offline);
  auto last = shown.find(context);
  // The lock state is compared beside the payload, since the same payload looks different once
  // dimmed.
  if (last != shown.end() && last->second.payload == payload && last->second.dimmed == dimmed) return;
  const std::string look = lockedStrips.Look(action, context, payload, dimmed);
  shown[context] = Shown{std::move(payload), dimmed};
  outputs.sendHost(hostmessages::SetFeedback(context, look));
}

void DialKind::Alert(const std::string& context) { outputs.sendHost(hostmessages::ShowAlert(context)); }

bool DialKind::SendCommand(const std::string& context, const std::string& command, const std::string& planId) {
  // Without a dial route, the command goes to the controller output and planId is dropped.
  if (outputs.sendDialCommand) return outputs.sendDialCommand(context, command, planId);
  return outputs.sendController(command.c_str());
}

bool DialKind::SendOrAlert(const std::string& context, const std::string& command, const std::string& planId) {
  if (SendCommand(context, command, planId)) return true;
  Alert(context);
  return false;
}

}  // namespace zq
