#include "StreamDeckSDK/HostMessages.h"

#include <charconv>
#include <cstring>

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

// {"context":C,"event":E — the members every host command starts with, in
// the library's (sorted) order; `more` is room for what the caller adds.
void AppendEnvelope(std::string& out, const std::string& context, const char* event) {
  out += "{\"context\":";
  AppendJsonString(out, context);
  out += ",\"event\":\"";
  out += event;
  out += '"';
}

std::string Envelope(const std::string& context, const char* event, std::size_t more) {
  std::string text;
  text.reserve(context.size() + std::strlen(event) + 32 + more);
  AppendEnvelope(text, context, event);
  return text;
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
  AppendSetState(text, context, state);
  return text;
}

void AppendSetState(std::string& out, const std::string& context, int32_t state) {
  // The usual context (nothing to escape) in three pieces: under Windows
  // every append is a call into the C runtime.
  if (NeedsNoEscaping(context)) {
    out.append("{\"context\":\"", 12);
    out.append(context);
    static constexpr char kMiddle[] = "\",\"event\":\"setState\",\"payload\":{\"state\":";
    out.append(kMiddle, sizeof(kMiddle) - 1);
  } else {
    AppendEnvelope(out, context, "setState");
    out += ",\"payload\":{\"state\":";
  }
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof(digits) - 2, state).ptr;
  *end++ = '}';
  *end++ = '}';
  out.append(digits, end);
}

std::string SetFeedback(const std::string& context, const std::string& payload) {
  std::string text = Envelope(context, "setFeedback", payload.size() + 16);
  text += ",\"payload\":";
  text += payload;
  text += '}';
  return text;
}

std::string ShowAlert(const std::string& context) {
  std::string text = Envelope(context, "showAlert", 1);
  text += '}';
  return text;
}

std::string ToPropertyInspector(const std::string& action, const std::string& context, const std::string& payload) {
  std::string text;
  text.reserve(action.size() + context.size() + payload.size() + 80);
  text += "{\"action\":";
  AppendJsonString(text, action);
  text += ",\"context\":";
  AppendJsonString(text, context);
  text += ",\"event\":\"sendToPropertyInspector\",\"payload\":";
  text += payload;
  text += '}';
  return text;
}

std::string ToPropertyInspector(const std::string& action, const std::string& context, std::string&& payload) {
  std::string head = "{\"action\":";
  AppendJsonString(head, action);
  head += ",\"context\":";
  AppendJsonString(head, context);
  head += ",\"event\":\"sendToPropertyInspector\",\"payload\":";
  std::string text = std::move(payload);
  text.insert(0, head);
  text += '}';
  return text;
}

}  // namespace zq::hostmessages
