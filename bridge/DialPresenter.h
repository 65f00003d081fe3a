#pragma once
// DialPresenter: the dials of the model with dials and a touch strip. It
// hands each gesture (DialGesture: a turn, a turn while held, a press on
// release, a tap; a long touch does nothing) to the kind of dial it came from,
// by the action the dial appeared with, and tells every kind about the link
// and the controller's reports. Events for a dial that never appeared, and
// rotations without usable ticks, are ignored.
//
// The bridge owns it beside the KeyPresenter and calls it the same way: with
// the plugin's lock held, from the host event thread and the controller link
// worker. The clock's tasks run on the host event thread under the same lock.

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/DialClock.h"
#include "bridge/DialGesture.h"
#include "bridge/DialKind.h"
#include "bridge/LockedStrips.h"
#include "bridge/PageTurnDial.h"
#include "bridge/PrePlanDial.h"
#include "bridge/VolumeDial.h"

namespace zq {

class DialPresenter {
 public:
  using json = nlohmann::json;

  // Most ticks one event may carry: enough to sweep any dial's range.
  static constexpr int32_t kMaxTicks = 100;

  // lockedStrips: the looks of strips while the show is locked (the bridge's).
  DialPresenter(KeyPresenter::Outputs outputs, DialTexts texts, DialClock& clock, LockedStrips& lockedStrips);

  // A host event, after the dispatcher's own handling of it; atMs: when the
  // host link read it (HostEvent::stampMs, a time of the dials' clock).
  void HostEvent(const std::string& event, const std::string& action, const std::string& context,
                 const json& payload, int64_t atMs);

  void LinkUp();
  void LinkDown();
  // With several controllers, the strips' titles name theirs ("Volume ·
  // Hall B"); empty: the titles alone.
  void SetControllerName(const std::string& name);
  // The show lock changed for a dial shown here: its strip follows at once.
  void Redraw(const std::string& context);

  void VolumeReported(int32_t volume) { volumeDial.VolumeReported(volume); }
  void MuteReported(bool muted) { volumeDial.MuteReported(muted); }
  void MediaLibsReported(const json& message) { prePlanDial.MediaLibsReported(message); }
  void MediaLibsReported(std::shared_ptr<const PrePlanLibrary> library) {
    prePlanDial.MediaLibsReported(std::move(library));
  }
  void OutputtingReported(const std::string& planId) { prePlanDial.OutputtingReported(planId); }

  // The payload's "ticks" as a whole number of detents: 0 when missing, not a
  // number or fractional; clamped to ±kMaxTicks.
  static int32_t TicksOf(const json& payload);

 private:
  DialKind* KindOfAction(const std::string& action);
  // The kind showing a dial, by asking each: a dial is visible to its kind only.
  DialKind* KindOfContext(const std::string& context);
  std::array<DialKind*, 3> Kinds() { return {&volumeDial, &pageTurnDial, &prePlanDial}; }

  KeyPresenter::Outputs outputs;
  const DialTexts baseTexts;
  DialTexts texts;
  std::string controllerName;
  VolumeDial volumeDial;
  PageTurnDial pageTurnDial;
  PrePlanDial prePlanDial;
  DialGesture gestures;
};

}  // namespace zq
