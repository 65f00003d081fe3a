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
  bool string(json::string_t& value) {
    if (!WantsString()) return Scalar(Value());
    Value v;
    v.type = Value::Type::kString;
    v.text = value;
    return Scalar(std::move(v));
  }
  bool binary(json::binary_t&) { return Scalar(Value()); }

  bool start_object(std::size_t) { return Open(/*object=*/true); }
  bool start_array(std::size_t) { return Open(/*object=*/false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(json::string_t& text) {
    const std::string_view name = text;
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

bool ControllerReport::Read(const char* text, std::size_t length) {
  *this = ControllerReport();
  Events events(*this);
  if (!json::sax_parse(text, text + length, &events, json::input_format_t::json, /*strict=*/true,
                       /*ignore_comments=*/true)) {
    *this = ControllerReport();
    return false;
  }
  if (std::string_view(kind) == protocol::kKindGetMediaLibs) {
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
