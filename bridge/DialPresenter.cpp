/*
 * Routes host events to the kind of dial they belong to. An appearing dial is matched by its
 * action; later events find their kind by context, and those for an unknown context are dropped.
 * What is left after appearance, disappearance and settings goes through the gesture tracker,
 * whose result becomes a turn, a press or a tap. Link changes go to all the kinds, which read
 * their texts from this object.
 */
#include "bridge/DialPresenter.h"

#include <algorithm>
#include <utility>

#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/ZentriqActions.h"

namespace zq {

// baseTexts copies the texts before they are moved. The dials get the members through this->, as
// the parameters of the same name are moved from and gone after construction.
DialPresenter::DialPresenter(KeyPresenter::Outputs outputs, DialTexts texts, DialClock& clock,
                             LockedStrips& lockedStrips)
    : outputs(std::move(outputs)),
      baseTexts(texts),
      texts(std::move(texts)),
      volumeDial(this->outputs, this->texts, lockedStrips, clock),
      pageTurnDial(this->outputs, this->texts, lockedStrips),
      prePlanDial(this->outputs, this->texts, lockedStrips) {}

int32_t DialPresenter::TicksOf(const json& payload) {
  if (!payload.is_object()) return 0;
  auto ticks = payload.find("ticks");
  if (ticks == payload.end()) return 0;
  // Unsigned values are capped before the cast, so a huge count cannot wrap to a negative turn:
  // 250 gives 100, while -250 takes the signed path to -100 and 1.5 gives 0.
  if (ticks->is_number_unsigned()) {
    return static_cast<int32_t>(std::min<uint64_t>(ticks->get<uint64_t>(), kMaxTicks));
  }
  if (!ticks->is_number_integer()) return 0;
  return static_cast<int32_t>(std::clamp<int64_t>(ticks->get<int64_t>(), -kMaxTicks, kMaxTicks));
}

DialKind* DialPresenter::KindOfAction(const std::string& action) {
  if (action == actions::kDialVolume) return &volumeDial;
  if (action == actions::kDialTurnPage) return &pageTurnDial;
  if (action == actions::kDialPrePlan) return &prePlanDial;
  return nullptr;
}

DialKind* DialPresenter::KindOfContext(const std::string& context) {
  for (DialKind* kind : Kinds()) {
    if (kind->Shows(context)) return kind;
  }
  return nullptr;
}

void DialPresenter::HostEvent(const std::string& event, const std::string& action, const std::string& context,
                              const json& payload, int64_t atMs) {
  if (event == "willAppear") {
    DialKind* kind = KindOfAction(action);
    if (kind == nullptr) return;
    // A context belongs to the kind it last appeared as.
    DialKind* before = KindOfContext(context);
    // Leaving the old kind first keeps a context in one kind only, which KindOfContext relies on.
    if (before != nullptr && before != kind) before->Disappear(context);
    kind->Appear(context, SettingsOf(payload));
    return;
  }
  DialKind* kind = KindOfContext(context);
  if (kind == nullptr) return;
  if (event == "willDisappear") {
    // A press begun before the dial left must not complete when it returns.
    gestures.Forget(context);
    kind->Disappear(context);
    return;
  }
  if (event == "didReceiveSettings") {
    kind->SettingsChanged(context, SettingsOf(payload));
    return;
  }
  const DialGesture::Gesture gesture = gestures.Feed(event, context, payload);
  switch (gesture) {
    case DialGesture::Gesture::kTurn:
    case DialGesture::Gesture::kPressedTurn: {
      const int32_t ticks = TicksOf(payload);
      if (ticks != 0) kind->Rotate(context, ticks, gesture == DialGesture::Gesture::kPressedTurn, atMs);
      return;
    }
    case DialGesture::Gesture::kPress:
      kind->Press(context);
      return;
    case DialGesture::Gesture::kTap:
      kind->Tap(context);
      return;
    case DialGesture::Gesture::kLongTouch:
    case DialGesture::Gesture::kNone:
      return;
  }
}

void DialPresenter::LinkUp() {
  for (DialKind* kind : Kinds()) kind->LinkUp();
}

void DialPresenter::SetControllerName(const std::string& name) {
  if (name == controllerName) return;
  controllerName = name;
  // Built from baseTexts each time, so names do not pile up: "Volume" with "Hall B" gives "Volume
  // · Hall B", and an empty name restores "Volume".
  const std::string suffix = name.empty() ? std::string() : " · " + name;
  texts.volume = baseTexts.volume + suffix;
  texts.page = baseTexts.page + suffix;
  texts.prePlan = baseTexts.prePlan + suffix;
  for (DialKind* kind : Kinds()) kind->Redraw();
}

void DialPresenter::Redraw(const std::string& context) {
  DialKind* kind = KindOfContext(context);
  if (kind != nullptr) kind->Redraw(context);
}

void DialPresenter::LinkDown() {
  for (DialKind* kind : Kinds()) kind->LinkDown();
}

}  // namespace zq
