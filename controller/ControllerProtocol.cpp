/*
 * Builds messages by joining string literals: those without a variable part are complete
 * constants, the others are put together per call from a prefix, the value and the closing braces.
 * Caller-supplied text passes through EscapeJsonString, which relies on AppendEscapedJson, while
 * numbers and booleans need no escaping. The functions share no mutable state, so they can be
 * called in any order.
 */
#include "controller/ControllerProtocol.h"

#include <cstdio>

#include "controller/ControllerLinkSettings.h"

namespace zq::protocol {

// Adjacent literals are joined at compile time, so kind must itself be a string literal.
#define ZQ_QUERY(kind) "{\"ZentriqMsg\": \"" kind "\",\"identificationID\": \"10\",\"params\": {}}"
const char kQueryGetPrePlanUsingMark[] = ZQ_QUERY("ZentriqMsg_GetPrePlanUsingMark");
const char kQueryGetGlobalState[] = ZQ_QUERY("ZentriqMsg_GetGlobalState");
const char kQueryMute[] = ZQ_QUERY("ZentriqMsg_Mute");
const char kQueryGetAllMonitor[] = ZQ_QUERY("ZentriqMsg_GetAllMonitor");
const char kQueryVolume[] = ZQ_QUERY("ZentriqMsg_Volume");
const char kQueryGetBlackScreen[] = ZQ_QUERY("ZentriqMsg_GetBlackScreen");
const char kQueryGetMediaLibs[] = ZQ_QUERY("ZentriqMsg_GetMediaLibs");
#undef ZQ_QUERY

// Leaves two objects open, the message and its params, so every use must end with "}}":
// MuteCommand(true) ends in "params":{"mute":true}}.
#define ZQ_COMMAND_PREFIX(kind) "{\"ZentriqMsg\":\"" kind "\",\"identificationID\":\"10\",\"params\":{"
const char kCommandPlay[] = ZQ_COMMAND_PREFIX("ZentriqMsg_Play") "\"onlySetReal\":true}}";
const char kCommandPause[] = ZQ_COMMAND_PREFIX("ZentriqMsg_Pause") "\"onlySetReal\":true}}";
const char kCommandStop[] = ZQ_COMMAND_PREFIX("ZentriqMsg_Stop") "\"onlySetReal\":true}}";

namespace {
// JSON needs the words; std::to_string on a bool would give 1 or 0.
const char* Bool(bool v) { return v ? "true" : "false"; }
}  // namespace

std::string MuteCommand(bool mute) {
  return std::string(ZQ_COMMAND_PREFIX("ZentriqMsg_Mute") "\"mute\":") + Bool(mute) + "}}";
}

std::string VolumeCommand(int32_t volume) {
  return std::string(ZQ_COMMAND_PREFIX("ZentriqMsg_Volume") "\"volume\":") + std::to_string(volume) + "}}";
}

std::string TurnPageCommand(bool nextPage) {
  const char* suffix = "\"isGlobalTurnPage\":true,\"onlySetReal\":true,\"id\":0}}";
  return std::string(nextPage ? ZQ_COMMAND_PREFIX("ZentriqMsg_NextPage") : ZQ_COMMAND_PREFIX("ZentriqMsg_PrevPage")) +
         suffix;
}

std::string BlackScreenCommand(bool blackScreen) {
  return std::string(ZQ_COMMAND_PREFIX("ZentriqMsg_UpdateBlackScreen") "\"blackscreen\":") + Bool(blackScreen) + "}}";
}

std::string EnableAllMonitorCommand(bool open) {
  return std::string(ZQ_COMMAND_PREFIX("ZentriqMsg_EnableAllMonitor") "\"bOpen\":") + Bool(open) + "}}";
}

// The id is a quoted string here, unlike the bare 0 in TurnPageCommand; escaping keeps a quotation
// mark in it from ending the string early.
std::string PlayPrePlanCommand(const std::string& planIdentifier) {
  return std::string(ZQ_COMMAND_PREFIX("ZentriqMsg_PlayPrePlan") "\"id\":\"") + EscapeJsonString(planIdentifier) +
         "\",\"onlySetReal\":true}}";
}

// The status is sent as text, not as a number: -1 becomes "nLinkStatus":"-1".
std::string LinkStatusMessage(int32_t status) {
  return std::string(ZQ_COMMAND_PREFIX("linkstatus") "\"nLinkStatus\":\"") + std::to_string(status) + "\"}}";
}
#undef ZQ_COMMAND_PREFIX

// The result holds the password in readable form, so it must not be logged.
std::string AuthenticationMessage(const ControllerLinkSettings& s) {
  return "{\"ZentriqMsg\": \"ZentriqMsg_Authentication\",\"identificationID\": \"10\",\"params\": {"
         "\"username\": \"" + EscapeJsonString(s.username) + "\","
         "\"password\": \"" + EscapeJsonString(s.password) + "\","
         "\"ip\": \"" + EscapeJsonString(s.ip) + "\","
         "\"deviceid\": \"" + EscapeJsonString(s.deviceid) + "\","
         "\"seize\": true,\"bUseRtmpPushStream\": true}}";
}

void AppendEscapedJson(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test
        // below as a control character; the cast keeps it unchanged.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
      }
    }
  }
}

std::string EscapeJsonString(const std::string& text) {
  std::string out;
  // Only a starting size; the string still grows when escapes need more.
  out.reserve(text.size() + 2);
  AppendEscapedJson(out, text);
  return out;
}

}  // namespace zq::protocol
