#pragma once
// The action UUIDs of the ten controller keys. Compared by exact equality.

namespace zq::actions {

inline constexpr const char kPlayPrePlan[] = "net.quorvel.zentriq.playpreplan.sdplugin";
inline constexpr const char kGlobalPlay[] = "net.quorvel.zentriq.globalplay.sdplugin";
inline constexpr const char kGlobalPause[] = "net.quorvel.zentriq.globalpause.sdplugin";
inline constexpr const char kGlobalStop[] = "net.quorvel.zentriq.globalstop.sdplugin";
inline constexpr const char kGlobalMute[] = "net.quorvel.zentriq.globalmute.sdplugin";
inline constexpr const char kGlobalVolume[] = "net.quorvel.zentriq.globalvolume.sdplugin";
inline constexpr const char kGlobalTurnPage[] = "net.quorvel.zentriq.globalturnpage.sdplugin";
inline constexpr const char kBlackScreen[] = "net.quorvel.zentriq.blackscreen.sdplugin";
inline constexpr const char kOutputOpen[] = "net.quorvel.zentriq.outputopen.sdplugin";
inline constexpr const char kOutputClose[] = "net.quorvel.zentriq.outputcolose.sdplugin";

}  // namespace zq::actions

namespace zq::actions {

// The link key: shows whether the controller is reached and reconnects when
// pressed. Not one of the ten controller keys.
inline constexpr const char kControllerLink[] = "net.quorvel.zentriq.link.sdplugin";
// The show lock: locks every controller key and dial of the plugin; not one
// of the ten controller keys either.
inline constexpr const char kShowLock[] = "net.quorvel.zentriq.showlock.sdplugin";

}  // namespace zq::actions

namespace zq::actions {

// The three dials of the model with dials and a touch strip.
inline constexpr const char kDialVolume[] = "net.quorvel.zentriq.dialvolume.sdplugin";
inline constexpr const char kDialTurnPage[] = "net.quorvel.zentriq.dialturnpage.sdplugin";
inline constexpr const char kDialPrePlan[] = "net.quorvel.zentriq.dialpreplan.sdplugin";

}  // namespace zq::actions
