#include "StreamDeckSDK/HostMessages.h"

#include <nlohmann/json.hpp>

namespace zq::hostmessages {

namespace {

// Contexts and most texts are plain printable ASCII with nothing to escape;
// anything else takes the library's own path, so the bytes stay identical.
bool NeedsNoEscaping(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

void AppendJsonString(std::string& out, const std::string& s) {
  if (NeedsNoEscaping(s)) {
    out += '"';
    out += s;
    out += '"';
    return;
  }
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string SetState(const std::string& context, int32_t state) {
  std::string text;
  text.reserve(context.size() + 64);
  text += "{\"context\":";
  AppendJsonString(text, context);
  text += ",\"event\":\"setState\",\"payload\":{\"state\":";
  text += std::to_string(state);
  text += "}}";
  return text;
}

}  // namespace zq::hostmessages

namespace zq::hostmessages {

std::string SetFeedback(const std::string& context, const std::string& payload) {
  std::string text;
  text.reserve(context.size() + payload.size() + 48);
  text += "{\"context\":";
  AppendJsonString(text, context);
  text += ",\"event\":\"setFeedback\",\"payload\":";
  text += payload;
  text += '}';
  return text;
}

std::string ShowAlert(const std::string& context) {
  std::string text;
  text.reserve(context.size() + 40);
  text += "{\"context\":";
  AppendJsonString(text, context);
  text += ",\"event\":\"showAlert\"}";
  return text;
}

}  // namespace zq::hostmessages
