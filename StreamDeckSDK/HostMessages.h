#pragma once
// Builders of the host messages that go out in bursts (one event of the plugin
// can set every key at once). They write the exact bytes a JSON library
// writes for the same message (compact, members sorted by name, strings
// escaped the same way) straight into a string, without a document tree.
// Pure functions; any thread.

#include <cstdint>
#include <string>

namespace zq::hostmessages {

// Appends s as a JSON string literal (quotes included), escaped as the JSON
// library escapes it; text that is not valid UTF-8 has its bad bytes replaced.
void AppendJsonString(std::string& out, const std::string& s);

// {"context":C,"event":"setState","payload":{"state":N}}
std::string SetState(const std::string& context, int32_t state);
// The same, appended to out (a caller's reused buffer: no allocation per key).
void AppendSetState(std::string& out, const std::string& context, int32_t state);

}  // namespace zq::hostmessages

namespace zq::hostmessages {

// {"context":C,"event":"setFeedback","payload":P}, P a compact JSON object
// text with its members sorted by name (a dial's touch-strip values).
std::string SetFeedback(const std::string& context, const std::string& payload);

// {"context":C,"event":"showAlert"}
std::string ShowAlert(const std::string& context);

// {"action":A,"context":C,"event":"sendToPropertyInspector","payload":P}, P
// compact JSON text as DumpCompact writes it.
std::string ToPropertyInspector(const std::string& action, const std::string& context, const std::string& payload);
// The same built around the payload's own string, without a copy of it (a
// payload of megabytes).
std::string ToPropertyInspector(const std::string& action, const std::string& context, std::string&& payload);

}  // namespace zq::hostmessages
