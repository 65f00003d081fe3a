#pragma once
// ControllerReport: what the plugin acts on in one report from the
// controller, read without building the document. The plain texts a
// controller sends are scanned here; any other text goes to the JSON
// library's event parser, which checks it exactly as a full parse does (same
// grammar, comments allowed, nothing after the value). Either way this keeps
// only the report's kind ("ZentriqMsg") and the scalar members of its "data"
// object that set keys and dials. Where a member appears twice the last one
// counts, as in the full parse, and a member of the wrong type reads as its
// fallback, as the JSON helpers do on a document. A media-library report is passed on whole
// (to the settings pages), so for that kind Read also keeps the document,
// unless the caller reads the library from the text itself.
//
// A plain value: one thread at a time (the link worker, per report).

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace zq {

class ControllerReport {
 public:
  using json = nlohmann::json;

  // The members of "data" that reports set keys and dials from.
  enum class Field { kState, kMute, kVolume, kBlackScreen, kBlackScreenSwitching, kOutputtingPlanId, kCount };

  // False when text is not one valid JSON text; the report is then empty.
  bool Read(const char* text, std::size_t length);
  // false: a media-library report keeps no document either (its reader
  // reads the text itself). Kept across reads; true at first.
  void KeepLibraryDocument(bool keep) { keepLibraryDocument = keep; }

  // The "ZentriqMsg" string, or "" when it is missing or not a string.
  const std::string& Kind() const { return kind; }

  // The member of "data" as its type, or the fallback when "data" is not an
  // object, the member is missing or has another type. Integers out of range
  // wrap like a plain conversion to int32_t.
  int32_t Int(Field field, int32_t fallback) const;
  bool Bool(Field field, bool fallback) const;
  std::string String(Field field, const std::string& fallback) const;

  // The whole report, for a media-library report only (null otherwise).
  const json& Document() const { return document; }

 private:
  class Events;

  // What every read that succeeded ends with. Returns true.
  bool Finish(const char* text, std::size_t length);

  // One member as the parser reported it. An integer keeps its 64 bits
  // whatever its sign: Int takes the low 32 of them either way.
  struct Value {
    enum class Type { kNone, kBoolean, kInteger, kString };
    Type type = Type::kNone;
    bool boolean = false;
    uint64_t integer = 0;
    std::string text;
  };

  std::string kind;
  Value fields[static_cast<int>(Field::kCount)];
  json document;
  bool keepLibraryDocument = true;

  // Empty again, the caller's choice about the library's document kept.
  void Clear();
};

}  // namespace zq
