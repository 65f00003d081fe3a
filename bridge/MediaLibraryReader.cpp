// ReadMediaLibrary: one pass of the JSON library's event parser over a
// media-library report, which writes the text its pages get (the same as
// DumpCompact of the parsed report: members in byte order, the last of a
// repeated name) and picks the pre-plans and the item count as the JSON
// helpers read them from the document (PrePlansOf, PrePlanItemCount). No
// document is built: for a venue's library it is several times the text.

#include "bridge/PrePlanLibrary.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <numeric>
#include <string_view>

#include "StreamDeckSDK/JsonHelpers.h"
#include "controller/ControllerProtocol.h"

namespace zq {

namespace {

constexpr std::string_view kPlanGroupName = "播放预案";
constexpr int32_t kPlanGroupType = 8;

// Appends a string as DumpCompact writes it (a parsed string is valid UTF-8).
void AppendEscaped(std::string& out, std::string_view text) {
  out += '"';
  protocol::AppendEscapedJson(out, text);
  out += '"';
}

// What the walk of the helpers sees in each container it descends into.
enum class Role { kOther, kTop, kLibs, kGroup, kGroupData, kEntry, kItems, kItem };

// The parser's events. Each open container has a frame: where its text
// starts, and for an object its members (where each starts, by name), so
// that members out of byte order or repeated are put right when it closes.
class Reader {
 public:
  using json = nlohmann::json;

  // Room for the message around the text, which is built in place.
  explicit Reader(std::size_t length) { out.reserve(length + 512); }

  bool null() {
    ForgetMember();
    out += "null";
    return ValueDone();
  }
  bool boolean(bool value) {
    ForgetMember();
    out += value ? "true" : "false";
    return ValueDone();
  }
  bool number_integer(json::number_integer_t value) {
    NoteInteger(static_cast<int32_t>(value));
    out += std::to_string(value);
    return ValueDone();
  }
  bool number_unsigned(json::number_unsigned_t value) {
    NoteInteger(static_cast<int32_t>(value));
    out += std::to_string(value);
    return ValueDone();
  }
  bool number_float(json::number_float_t value, const json::string_t&) {
    ForgetMember();
    out += DumpCompact(json(value));
    return ValueDone();
  }
  bool string(std::string& value) {
    NoteString(value);
    AppendEscaped(out, value);
    return ValueDone();
  }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return Open(/*object=*/true); }
  bool start_array(std::size_t) { return Open(/*object=*/false); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  bool key(std::string& name) {
    Frame& frame = frames.back();
    frame.members.push_back({name, out.size()});
    AppendEscaped(out, name);
    out += ':';
    pendingKey = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  MediaLibraryAnswer Finish() {
    MediaLibraryAnswer answer;
    answer.itemLines = itemLines;
    answer.plans = std::make_shared<const PrePlanLibrary>(FirstOfEachId(std::move(plans)));
    answer.pageText = std::move(out);
    return answer;
  }

 private:
  struct Member {
    std::string name;
    std::size_t start;
  };
  struct Frame {
    bool object = false;
    Role role = Role::kOther;
    std::size_t start = 0;  // of the '{' or '['
    std::vector<Member> members;
    // kGroup: what the helpers read of it.
    std::string mediaGroup;
    int32_t groupType = 0;
    // kGroup: its entries' findings; kEntry: its own.
    std::size_t items = 0;
    std::vector<PrePlanEntry> found;
    // kItem: its members.
    std::string id;
    std::string name;
  };

  // The role of a value that starts now, from its container and name.
  Role RoleOfNext() const {
    if (frames.empty()) return Role::kTop;
    const Frame& parent = frames.back();
    switch (parent.role) {
      case Role::kTop: return pendingKey == "MediaLibs" ? Role::kLibs : Role::kOther;
      case Role::kLibs: return Role::kGroup;
      case Role::kGroup: return pendingKey == "data" ? Role::kGroupData : Role::kOther;
      case Role::kGroupData: return Role::kEntry;
      case Role::kEntry: return pendingKey == "data" ? Role::kItems : Role::kOther;
      case Role::kItems: return Role::kItem;
      default: return Role::kOther;
    }
  }

  // A member that is not the container the walk wants reads as missing;
  // the last of a repeated name counts.
  void ForgetMember() {
    if (frames.empty() || !frames.back().object) return;
    Frame& parent = frames.back();
    if (parent.role == Role::kTop && pendingKey == "MediaLibs") ClearLibrary();
    if ((parent.role == Role::kGroup || parent.role == Role::kEntry) && pendingKey == "data") {
      parent.items = 0;
      parent.found.clear();
    }
    if (parent.role == Role::kGroup && pendingKey == "MediaGroup") parent.mediaGroup.clear();
    if (parent.role == Role::kGroup && pendingKey == "MediaGrouptype") parent.groupType = 0;
    if (parent.role == Role::kItem && pendingKey == "id") parent.id.clear();
    if (parent.role == Role::kItem && pendingKey == "name") parent.name.clear();
  }

  void ClearLibrary() {
    itemLines = 0;
    plans.clear();
  }

  void NoteString(const std::string& value) {
    if (frames.empty() || !frames.back().object) return;
    ForgetMember();
    Frame& parent = frames.back();
    if (parent.role == Role::kGroup && pendingKey == "MediaGroup") parent.mediaGroup = value;
    if (parent.role == Role::kItem && pendingKey == "id") parent.id = value;
    if (parent.role == Role::kItem && pendingKey == "name") parent.name = value;
  }

  void NoteInteger(int32_t value) {
    if (frames.empty() || !frames.back().object) return;
    ForgetMember();
    Frame& parent = frames.back();
    if (parent.role == Role::kGroup && pendingKey == "MediaGrouptype") parent.groupType = value;
  }

  // Closes a value inside its container: the items of the plan lists count
  // here, whatever they are.
  bool ValueDone() {
    if (frames.empty()) return true;
    if (frames.back().role == Role::kItems) ++frames.back().items;
    out += ',';
    return true;
  }

  bool Open(bool object) {
    const Role role = RoleOfNext();
    ForgetMember();
    Frame frame;
    frame.object = object;
    // Only containers of the right kind take part in the walk.
    const bool wantsObject = role == Role::kTop || role == Role::kGroup || role == Role::kEntry || role == Role::kItem;
    frame.role = role != Role::kOther && wantsObject == object ? role : Role::kOther;
    frame.start = out.size();
    out += object ? '{' : '[';
    frames.push_back(std::move(frame));
    return true;
  }

  bool Close() {
    Frame frame = std::move(frames.back());
    frames.pop_back();
    if (frame.object) PutMembersInOrder(frame);
    if (out.back() == ',') out.pop_back();
    out += frame.object ? '}' : ']';
    TakeFindings(frame);
    return ValueDone();
  }

  // What a closing container gives the one around it.
  void TakeFindings(Frame& frame) {
    if (frames.empty()) return;
    Frame& parent = frames.back();
    switch (frame.role) {
      case Role::kItem:
        if (!frame.id.empty()) parent.found.push_back({std::move(frame.id), std::move(frame.name)});
        break;
      case Role::kItems:
      case Role::kGroupData:
        // An entry's or a group's "data", in place of an earlier one.
        parent.items = frame.items;
        parent.found = std::move(frame.found);
        break;
      case Role::kEntry:
        parent.items += frame.items;
        AppendPlans(parent.found, frame.found);
        break;
      case Role::kGroup:
        if (frame.mediaGroup == kPlanGroupName && frame.groupType == kPlanGroupType) {
          parent.items += frame.items;
          AppendPlans(parent.found, frame.found);
        }
        break;
      case Role::kLibs:
        itemLines = frame.items;
        plans = std::move(frame.found);
        break;
      default: break;
    }
  }

  static void AppendPlans(std::vector<PrePlanEntry>& to, std::vector<PrePlanEntry>& from) {
    if (to.empty()) {
      to.swap(from);
      return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
  }

  // The members of a closing object in byte order of their names, the last
  // of a repeated name only. Most objects are in order already.
  void PutMembersInOrder(const Frame& frame) {
    const std::vector<Member>& members = frame.members;
    bool ordered = true;
    for (std::size_t i = 1; i < members.size() && ordered; ++i) ordered = members[i - 1].name < members[i].name;
    if (ordered) return;
    std::vector<std::size_t> order(members.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&members](std::size_t a, std::size_t b) { return members[a].name < members[b].name; });
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const bool repeatedLater = i + 1 < order.size() && members[order[i + 1]].name == members[order[i]].name;
      if (!repeatedLater) kept.push_back(order[i]);
    }
    const std::size_t regionStart = members.front().start;
    const std::size_t regionEnd = out.size();
    auto endOf = [&](std::size_t index) { return index + 1 < members.size() ? members[index + 1].start : regionEnd; };
    // Each member's text ends with its ','. A small object is copied; a
    // large one (the report itself, around its library) is put in order in
    // place, one member at a time.
    const std::size_t regionSize = regionEnd - regionStart;
    if (regionSize <= kCopiedBytes || kept.size() != members.size() || members.size() > kRotatedMembers) {
      const std::string region = out.substr(regionStart);
      out.resize(regionStart);
      if (region.empty() || region.back() != ',') return;  // not reached: every member ends with one
      for (std::size_t index : kept) {
        out.append(region, members[index].start - regionStart, endOf(index) - members[index].start);
      }
      if (out.back() != ',') out += ',';
      return;
    }
    // Spans of the members still to place, in their current order.
    struct Span {
      std::size_t index;
      std::size_t size;
    };
    std::vector<Span> spans;
    for (std::size_t index = 0; index < members.size(); ++index) {
      spans.push_back({index, endOf(index) - members[index].start});
    }
    std::size_t at = regionStart;
    for (std::size_t wanted : kept) {
      std::size_t offset = at;
      std::size_t i = 0;
      for (; spans[i].index != wanted; ++i) offset += spans[i].size;
      std::rotate(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(offset),
                  out.begin() + static_cast<std::ptrdiff_t>(offset + spans[i].size));
      at += spans[i].size;
      spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  static constexpr std::size_t kCopiedBytes = 1 << 20;
  static constexpr std::size_t kRotatedMembers = 16;

  std::string out;
  std::vector<Frame> frames;
  std::string pendingKey;
  std::size_t itemLines = 0;
  std::vector<PrePlanEntry> plans;
};

}  // namespace

bool ReadMediaLibrary(const char* text, std::size_t length, MediaLibraryAnswer* answer) {
  Reader reader(length);
  if (!nlohmann::json::sax_parse(text, text + length, &reader, nlohmann::json::input_format_t::json, /*strict=*/true,
                                 /*ignore_comments=*/true)) {
    return false;
  }
  *answer = reader.Finish();
  return true;
}

}  // namespace zq
