#pragma once
// Every text the plugin sends to the Zentriq controller, built in one place.
// The texts are fixed strings or concatenations, not serialised JSON values:
// their spacing is part of the protocol. Queries and the authentication use
// the spaced form ("key": value), commands and the link-status message the
// compact form ("key":value).

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

struct ControllerLinkSettings;

namespace protocol {

// Queries (spaced form, empty params).
extern const char kQueryGetPrePlanUsingMark[];
extern const char kQueryGetGlobalState[];
extern const char kQueryMute[];
extern const char kQueryGetAllMonitor[];
extern const char kQueryVolume[];
extern const char kQueryGetBlackScreen[];
extern const char kQueryGetMediaLibs[];

// Commands (compact form).
extern const char kCommandPlay[];
extern const char kCommandPause[];
extern const char kCommandStop[];
std::string MuteCommand(bool mute);
std::string VolumeCommand(int32_t volume);
std::string TurnPageCommand(bool nextPage);
std::string BlackScreenCommand(bool blackScreen);
std::string EnableAllMonitorCommand(bool open);
std::string PlayPrePlanCommand(const std::string& planIdentifier);

std::string AuthenticationMessage(const ControllerLinkSettings& settings);

// For the property inspector, never sent to the controller.
std::string LinkStatusMessage(int32_t status);

// The content of a JSON string for text: quotation mark, backslash and
// control characters escaped, every other byte unchanged.
std::string EscapeJsonString(const std::string& text);
// The same, appended to out (no quotes around it).
void AppendEscapedJson(std::string& out, std::string_view text);

// Kinds of received messages (whole arrays here, so that a comparison with
// a string_view knows their length without counting).
inline constexpr char kKindGetMediaLibs[] = "ZentriqMsg_GetMediaLibs";
inline constexpr char kKindUpdatePrePlanUsingMark[] = "ZentriqMsg_UpdatePrePlanUsingMark";
inline constexpr char kKindGetGlobalState[] = "ZentriqMsg_GetGlobalState";
inline constexpr char kKindGetAllMonitor[] = "ZentriqMsg_GetAllMonitor";
inline constexpr char kKindMute[] = "ZentriqMsg_Mute";
inline constexpr char kKindVolume[] = "ZentriqMsg_Volume";
inline constexpr char kKindGetBlackScreen[] = "ZentriqMsg_GetBlackScreen";
inline constexpr char kKindUpdateBlackScreen[] = "ZentriqMsg_UpdateBlackScreen";

}  // namespace protocol
}  // namespace zq
