#include "controller/ControllerReport.h"

#include <string_view>

#include "controller/ControllerProtocol.h"

namespace zq {

namespace {

using Field = ControllerReport::Field;

constexpr int kNoField = -1;

int FieldNamed(std::string_view name) {
  static constexpr std::string_view kNames[] = {"state",       "mute", "volume", "blackscreen", "blackscreenSwitching",
                                                "outPutingPrePlanId"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<std::size_t>(Field::kCount), "one name per field");
  for (int i = 0; i < static_cast<int>(Field::kCount); ++i) {
    if (name == kNames[i]) return i;
  }
  return kNoField;
}

// A scan of the plain texts a controller sends (ASCII strings without
// escapes, integers of up to 18 digits, the three literals, blanks between
// tokens), which hands the same events to the handler as the JSON library's
// event parser would. Anything else (an escape, a byte beyond ASCII, a
// fraction or an exponent, a comment, a byte-order mark, a NUL, deep nesting,
// and every error) makes the scan give up, and the caller reads the text
// again with the library, from a fresh handler: the library alone decides
// what the texts the scan leaves mean, so the two can only agree.
template <typename Handler>
class PlainScan {
 public:
  PlainScan(const char* text, std::size_t length, Handler& handler)
      : at(text), end(text + length), handler(handler) {}

  // True when the whole text was one plain JSON value and every event of it
  // reached the handler; false when the text is left to the library.
  bool Run() {
    SkipBlanks();
    if (!Value(0)) return false;
    SkipBlanks();
    return at == end;
  }

 private:
  static constexpr int kMaxDepth = 32;
  // Below 10^18, so any such integer fits in 63 bits with its sign.
  static constexpr int kMaxDigits = 18;

  void SkipBlanks() {
    while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
  }

  bool Take(char c) {
    if (at == end || *at != c) return false;
    ++at;
    return true;
  }

  bool Value(int depth) {
    if (at == end) return false;
    switch (*at) {
      case '{': return depth < kMaxDepth && Object(depth + 1);
      case '[': return depth < kMaxDepth && Array(depth + 1);
      case '"': {
        std::string_view text;
        return String(&text) && handler.string(text);
      }
      case 't': return Literal("true") && handler.boolean(true);
      case 'f': return Literal("false") && handler.boolean(false);
      case 'n': return Literal("null") && handler.null();
      default: return Integer();
    }
  }

  bool Object(int depth) {
    ++at;  // '{'
    if (!handler.start_object(static_cast<std::size_t>(-1))) return false;
    SkipBlanks();
    if (Take('}')) return handler.end_object();
    for (;;) {
      std::string_view name;
      if (!String(&name) || !handler.key(name)) return false;
      SkipBlanks();
      if (!Take(':')) return false;
      SkipBlanks();
      if (!Value(depth)) return false;
      SkipBlanks();
      if (Take('}')) return handler.end_object();
      if (!Take(',')) return false;
      SkipBlanks();
    }
  }

  bool Array(int depth) {
    ++at;  // '['
    if (!handler.start_array(static_cast<std::size_t>(-1))) return false;
    SkipBlanks();
    if (Take(']')) return handler.end_array();
    for (;;) {
      if (!Value(depth)) return false;
      SkipBlanks();
      if (Take(']')) return handler.end_array();
      if (!Take(',')) return false;
      SkipBlanks();
    }
  }

  // A string of printable ASCII without escapes; its content in *text.
  bool String(std::string_view* text) {
    if (!Take('"')) return false;
    const char* start = at;
    for (; at != end; ++at) {
      const unsigned char c = static_cast<unsigned char>(*at);
      if (c == '"') {
        *text = std::string_view(start, static_cast<std::size_t>(at - start));
        ++at;
        return true;
      }
      if (c < 0x20 || c == '\\' || c >= 0x80) return false;
    }
    return false;
  }

  bool Literal(std::string_view word) {
    if (static_cast<std::size_t>(end - at) < word.size() || std::string_view(at, word.size()) != word) return false;
    at += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*) with at most kMaxDigits digits and no fraction or
  // exponent after it.
  bool Integer() {
    const bool negative = Take('-');
    const char* digits = at;
    uint64_t value = 0;
    while (at != end && *at >= '0' && *at <= '9') value = value * 10 + static_cast<uint64_t>(*at++ - '0');
    const std::ptrdiff_t count = at - digits;
    if (count == 0 || count > kMaxDigits || (count > 1 && *digits == '0')) return false;
    if (at != end && (*at == '.' || *at == 'e' || *at == 'E')) return false;
    // The library reports a non-negative integer as unsigned, a negative one
    // as signed.
    if (negative) return handler.number_integer(-static_cast<int64_t>(value));
    return handler.number_unsigned(value);
  }

  const char* at;
  const char* const end;
  Handler& handler;
};

}  // namespace

// The parser's events, kept where they land on the kind or on a member of
// "data". depth counts the containers open around the next event: 1 is the
// top-level object's members, dataDepth the members of its "data" object.
class ControllerReport::Events {
 public:
  using json = nlohmann::json;
  using Value = ControllerReport::Value;

  explicit Events(ControllerReport& report) : report(report) {}

  bool null() { return Scalar(Value()); }
  bool boolean(bool value) {
    Value v;
    v.type = Value::Type::kBoolean;
    v.boolean = value;
    return Scalar(std::move(v));
  }
  bool number_integer(json::number_integer_t value) { return Integer(static_cast<uint64_t>(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return Integer(value); }
  bool number_float(json::number_float_t, const json::string_t&) { return Scalar(Value()); }
  bool string(std::string_view value) {
    if (!WantsString()) return Scalar(Value());
    Value v;
    v.type = Value::Type::kString;
    v.text.assign(value.data(), value.size());
    return Scalar(std::move(v));
  }
  bool binary(json::binary_t&) { return Scalar(Value()); }

  bool start_object(std::size_t) { return Open(/*object=*/true); }
  bool start_array(std::size_t) { return Open(/*object=*/false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(std::string_view name) {
    if (depth == 1) {
      pendingTop = name == "ZentriqMsg" ? Top::kKind : name == "data" ? Top::kData : Top::kNone;
      // A later member of the same name replaces the earlier one.
      if (pendingTop == Top::kKind) report.kind.clear();
      if (pendingTop == Top::kData) {
        for (Value& field : report.fields) field = Value();
      }
    } else if (depth == dataDepth) {
      pendingField = FieldNamed(name);
      if (pendingField != kNoField) report.fields[pendingField] = Value();
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Top { kNone, kKind, kData };

  bool Integer(uint64_t value) {
    Value v;
    v.type = Value::Type::kInteger;
    v.integer = value;
    return Scalar(std::move(v));
  }

  bool WantsString() const {
    return (depth == 1 && pendingTop == Top::kKind) ||
           (depth == dataDepth && pendingField == static_cast<int>(Field::kOutputtingPlanId));
  }

  bool Scalar(Value value) {
    if (depth == 1) {
      if (pendingTop == Top::kKind && value.type == Value::Type::kString) report.kind = std::move(value.text);
      pendingTop = Top::kNone;
    } else if (depth == dataDepth && pendingField != kNoField) {
      report.fields[pendingField] = std::move(value);
      pendingField = kNoField;
    }
    return true;
  }

  bool Open(bool object) {
    if (depth == 1) {
      if (pendingTop == Top::kData && object) dataDepth = depth + 1;
      pendingTop = Top::kNone;
    } else if (depth == dataDepth) {
      pendingField = kNoField;  // a container is no scalar: the member stays unset
    }
    ++depth;
    return true;
  }

  bool Close() {
    --depth;
    if (depth < dataDepth) dataDepth = -1;
    return true;
  }

  ControllerReport& report;
  int depth = 0;
  int dataDepth = -1;
  Top pendingTop = Top::kNone;
  int pendingField = kNoField;
};

void ControllerReport::Clear() {
  const bool keep = keepLibraryDocument;
  *this = ControllerReport();
  keepLibraryDocument = keep;
}

bool ControllerReport::Read(const char* text, std::size_t length) {
  Clear();
  Events plainEvents(*this);
  if (PlainScan<Events>(text, length, plainEvents).Run()) return Finish(text, length);
  Clear();
  Events events(*this);
  if (!json::sax_parse(text, text + length, &events, json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/true)) {
    Clear();
    return false;
  }
  return Finish(text, length);
}

bool ControllerReport::Finish(const char* text, std::size_t length) {
  if (keepLibraryDocument && std::string_view(kind) == protocol::kKindGetMediaLibs) {
    document = json::parse(text, text + length, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
  }
  return true;
}

int32_t ControllerReport::Int(Field field, int32_t fallback) const {
  const Value& value = fields[static_cast<int>(field)];
  return value.type == Value::Type::kInteger ? static_cast<int32_t>(value.integer) : fallback;
}

bool ControllerReport::Bool(Field field, bool fallback) const {
  const Value& value = fields[static_cast<int>(field)];
  return value.type == Value::Type::kBoolean ? value.boolean : fallback;
}

std::string ControllerReport::String(Field field, const std::string& fallback) const {
  const Value& value = fields[static_cast<int>(field)];
  return value.type == Value::Type::kString ? value.text : fallback;
}

}  // namespace zq
