// zentriq-demo: runs the plugin between a stand-in Stream Deck application
// (a loopback port picked by the OS) and a small fake Zentriq controller on
// the controller's port 1702, plays a scenario of host events and controller
// changes, and prints everything that passes between the three as a
// time-ordered trace. See README.md beside this file.
//
// Threads: the main thread plays the scenario; each stand-in server calls
// back on its own thread when the plugin sends it something; one thread
// forwards the plugin's standard error. All of them print through Trace,
// whose lock keeps lines whole and in time order.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge/GuardLooks.h"
#include "bridge/KeyImages.h"
#include "bridge/ZentriqActions.h"
#include "tools/LargeMediaLibrary.h"
#include "tools/PluginProcess.h"
#include "tools/StandInServer.h"

#ifndef ZQ_DEMO_DEFAULT_PLUGIN
// The build can define this macro itself; this bare name is the fallback. DefaultPlugin() returns
// it when no plugin lies beside the demo's executable.
#define ZQ_DEMO_DEFAULT_PLUGIN "zentriq-plugin"
#endif

namespace {

using json = nlohmann::json;
using zq::tools::PluginProcess;
using zq::tools::StandInServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint16_t kControllerPort = 1702;
constexpr char kPluginUuid[] = "ZENTRIQ-DEMO-PLUGIN";
// StartPlugin passes this name after "-registerEvent", and DescribePluginToHost tells the
// registration message by it, so both must use the same constant.
constexpr char kRegisterEvent[] = "registerPlugin";
constexpr char kDevice[] = "DEMO-DECK";
constexpr int kDemoFailure = 2;  // the demo itself could not run

using namespace zq::actions;  // the ten controller action UUIDs
const std::string kDemoAction = "com.tovrik.kitsdk.demo.myaction";

// ---------------------------------------------------------------------------
// The trace

// The value of every "password" member of a JSON text written as "***", the
// rest byte for byte: the trace shows the authentication and the global
// settings as they pass, but never a password.
std::string MaskPasswords(const std::string& text) {
  // The quotes belong to the searched text, so a member such as "password_hint" does not match.
  static const std::string kKey = "\"password\"";
  std::string out;
  std::size_t at = 0;
  // `at` is the start of the text not yet copied to out. Each branch copies up to its new position
  // and moves `at` forward, so the search goes on behind the last match and the loop ends.
  for (std::size_t key = text.find(kKey); key != std::string::npos; key = text.find(kKey, at)) {
    std::size_t p = key + kKey.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    // Without a colon this "password" is a value, not a member's name; it is copied unchanged.
    if (p >= text.size() || text[p] != ':') {
      out.append(text, at, p - at);
      at = p;
      continue;
    }
    ++p;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    // A number, null or object after the colon is left visible; the scan resumes right at it, so a
    // "password" member inside such an object is still found and masked.
    if (p >= text.size() || text[p] != '"') {  // not a string: shown as it is
      out.append(text, at, p - at);
      at = p;
      continue;
    }
    // Finds the closing quote, stepping over a backslash together with the character it escapes.
    // For the value "a\"b" the escaped quote is skipped and the whole value becomes "***", not
    // just its first part.
    std::size_t end = p + 1;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    out.append(text, at, p - at);
    out += "\"***\"";
    // In a cut-off text end can run past the size, since an escape advances by 2. The rest then
    // counts as password: it is dropped, and `at` is held at the size so that the final append
    // stays valid.
    at = end < text.size() ? end + 1 : text.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

// Prints the trace and measures its silence. Line takes the time while it holds the lock, so the
// printed stamps cannot run backwards between threads. It also leaves that time in lastLine_,
// which WaitQuiet polls to learn that the plugin has stopped reacting.
class Trace {
 public:
  // lastLine_ copies start_, so start_ must stay declared before it: members are initialised in
  // the order of their declaration.
  Trace(bool raw, bool dim) : raw_(raw), dim_(dim), start_(Clock::now()), lastLine_(start_) {}

  bool Raw() const { return raw_; }

  // who is the column that names the direction ("host   → plugin"). A line
  // that repeats the one before it (a large library logs one line per plan)
  // is counted, not printed; the count follows once another line comes.
  void Line(const std::string& who, const std::string& text, bool dimmed = false) {
    std::lock_guard<std::mutex> lock(mu_);
    Clock::time_point now = Clock::now();
    // Set before the repeat check, so lines that are counted but not printed still count as
    // activity for WaitQuiet.
    lastLine_ = now;
    // Raw mode prints each repeat, because there the exact traffic matters. Otherwise three equal
    // lines in a row give one printed line and a repeats_ of 2.
    if (!raw_ && who == lastWho_ && text == lastText_) {
      ++repeats_;
      return;
    }
    // The count belongs to the line still held in lastWho_, so it must be printed before that
    // member is overwritten.
    PrintRepeats();
    lastWho_ = who;
    lastText_ = text;
    double seconds = std::chrono::duration<double>(now - start_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%7.3fs] ", seconds);
    // Passwords are masked here, where each printed line passes, so raw mode and texts that no
    // summary could read are covered as well.
    std::string line = std::string(stamp) + Pad(who, 16) + MaskPasswords(text);
    if (dimmed && dim_) line = "\033[2m" + line + "\033[0m";
    std::cout << line << "\n" << std::flush;
  }

  // Forgetting lastWho_ makes the first line under a heading print even if it equals the last one
  // above it. A heading leaves lastLine_ alone, so a comment step adds nothing to the next
  // WaitQuiet.
  void Heading(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    PrintRepeats();
    lastWho_.clear();
    std::cout << "\n" << (dim_ ? "\033[1m" : "") << "== " << text << (dim_ ? "\033[0m" : "") << "\n" << std::flush;
  }

  // Waits until nothing has been printed for `quiet`, at most `limit`: the
  // plugin's reactions to a step are in before the next step begins.
  void WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    // With quiet 200 ms and limit 3 s, a last line at 1.0 s ends the wait at about 1.2 s. If lines
    // keep coming every 100 ms, the wait gives up 3 s after it began, and the caller is not told
    // which of the two happened.
    Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end) {
      Clock::time_point last;
      {
        // The lock covers just this copy. Held during the sleep below, it would keep the other
        // threads from printing, and the wait would see a silence of its own making.
        std::lock_guard<std::mutex> lock(mu_);
        last = lastLine_;
      }
      if (Clock::now() - last >= quiet) return;
      std::this_thread::sleep_for(10ms);
    }
  }

 private:
  // The caller must hold mu_. Does nothing when no line was repeated, so it can be called before
  // any output.
  void PrintRepeats() {
    if (repeats_ == 0) return;
    // Eleven spaces match the width of the time stamp "[  1.234s] ", which puts the note in the
    // same columns as the line it speaks of.
    std::cout << std::string(11, ' ') << Pad(lastWho_, 16) << "(the line above " << repeats_ << " more time"
              << (repeats_ == 1 ? "" : "s") << ")\n";
    repeats_ = 0;
  }

  static std::string Pad(const std::string& text, std::size_t width) {
    // The arrow is one column but three bytes.
    std::size_t columns = 0;
    // Counts each byte that is not a UTF-8 continuation byte (binary 10xxxxxx), which gives one
    // per character. "host   → plugin" has 17 bytes but 15 columns, so it gets one space to reach
    // 16.
    for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
    return columns >= width ? text + " " : text + std::string(width - columns, ' ');
  }

  // Fixed at construction, so Raw() can read it from any thread without the lock.
  const bool raw_;
  const bool dim_;
  const Clock::time_point start_;
  std::mutex mu_;  // guards lastLine_, the repeat count and the output
  Clock::time_point lastLine_;
  std::string lastWho_;
  std::string lastText_;
  long repeats_ = 0;
};

const char kHostToPlugin[] = "host   → plugin";
const char kPluginToHost[] = "plugin → host";
const char kPluginLog[] = "plugin   log";
const char kPluginToController[] = "plugin → ctrl";
const char kControllerToPlugin[] = "ctrl   → plugin";
// The second fake controller of scenarios with several ("hall-b").
const char kPluginToSecond[] = "plugin → ctrl2";
const char kSecondToPlugin[] = "ctrl2  → plugin";
const char kPluginStderr[] = "plugin   stderr";
const char kDemo[] = "demo";

// ---------------------------------------------------------------------------
// What the demo has told the plugin about its keys (read on the server threads)

class KeyBook {
 public:
  // ToPlugin calls this on the main thread before it sends an event. The plugin's answer, handled
  // on the host's server thread, then finds the key's action here.
  void Record(const std::string& context, const std::string& action, const json& settings) {
    std::lock_guard<std::mutex> lock(mu_);
    if (context.empty()) return;
    actions_[context] = action;
    // An event without settings, such as the inspector's, passes null and leaves the earlier
    // settings in place, so a later press still sends those of the key's appearance.
    if (settings.is_object()) settings_[context] = settings;
  }
  // Returns a copy, since a reference would outlive the lock. A context not seen yet gives an
  // empty string, which KeyName and StateMeaning can take.
  std::string ActionOf(const std::string& context) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = actions_.find(context);
    return it == actions_.end() ? std::string() : it->second;
  }
  // A context without recorded settings gives an empty object, so the events built from it carry
  // "settings": {} and not null.
  json SettingsOf(const std::string& context) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = settings_.find(context);
    return it == settings_.end() ? json::object() : it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> actions_;
  std::map<std::string, json> settings_;
};

std::string KeyName(const std::string& action) {
  if (action == kControllerLink) return "link key";
  static const std::map<std::string, std::string> kNames = {
      {kPlayPrePlan, "pre-plan key"},     {kGlobalPlay, "play key"},          {kGlobalPause, "pause key"},
      {kGlobalStop, "stop key"},          {kGlobalMute, "mute key"},          {kGlobalVolume, "volume key"},
      {kGlobalTurnPage, "page-turn key"}, {kBlackScreen, "black-screen key"}, {kOutputOpen, "outputs-on key"},
      {kOutputClose, "outputs-off key"},  {kDemoAction, "demo key"},          {kDialVolume, "volume dial"},
      {kDialTurnPage, "page-turn dial"},  {kDialPrePlan, "pre-plan picker"}};
  auto it = kNames.find(action);
  // An action missing from the table is shown by its identifier, so scenarios may use other
  // actions.
  return it == kNames.end() ? "key of " + action : it->second;
}

// The choice between dial and key decides the names of the press events (dialDown or keyDown), the
// payload KeyEvent builds and the wording of an alert.
bool IsDial(const std::string& action) {
  return action == kDialVolume || action == kDialTurnPage || action == kDialPrePlan;
}

// The same number means different things per action: state 0 is "connected" on the link key but
// "unmuted" on the mute key. An empty result means there are no words for this action, and the
// caller then prints the bare number.
std::string StateMeaning(const std::string& action, int state) {
  if (action == kControllerLink) return state == 0 ? "connected" : "not connected";
  if (action == kGlobalMute) return state == 1 ? "muted" : "unmuted";
  if (action == kBlackScreen) return state == 0 ? "black screen on" : state == 1 ? "switching" : "black screen off";
  if (action == kPlayPrePlan) return state == 1 ? "in use" : "not in use";
  if (action == kGlobalVolume) return state == 0 ? "louder" : "quieter";
  if (action == kGlobalTurnPage) return state == 0 ? "previous page" : "next page";
  if (action == kGlobalPlay || action == kGlobalPause || action == kGlobalStop || action == kOutputOpen ||
      action == kOutputClose) {
    return state == 0 ? "selected" : "not selected";
  }
  return "";
}

// Which of the plugin's pictures a setImage carries.
std::string LookName(const std::string& action, const std::string& image) {
  using zq::GuardLooks;
  // The picture is not decoded. Each look the plugin could have sent for this action is made again
  // with the plugin's own drawing code and compared as a whole string, so a match holds just while
  // demo and plugin draw the same bytes.
  if (image == zq::OfflineKeyImage(action)) return "offline look";
  // Inclusive, as the ring runs from 0 (empty) to kHoldSteps, which makes kHoldSteps + 1 pictures
  // to try.
  for (int step = 0; step <= GuardLooks::kHoldSteps; ++step) {
    if (image == GuardLooks::Held(action, step)) {
      return "held look, ring " + std::to_string(step) + "/" + std::to_string(GuardLooks::kHoldSteps);
    }
  }
  // One locked picture per state; the index in the vector is the state's number.
  const std::vector<std::string> locked = GuardLooks::Locked(action);
  for (std::size_t state = 0; state < locked.size(); ++state) {
    if (image == locked[state]) return "locked look of state " + std::to_string(state);
  }
  for (const char* text : {"again?", "\xE5\x86\x8D\xE6\x8C\x89\xE4\xB8\x80\xE6\xAC\xA1"}) {  // 再按一次
    if (image == GuardLooks::Armed(action, text)) return "armed look";
  }
  return "a picture";
}

// "mute=true volume=40" from the members of an object.
std::string Pairs(const json& object) {
  // Anything but an object gives an empty text. Strings are written without quotes and other
  // values as JSON, so {"id":"a","n":1} becomes "id=a n=1".
  std::string text;
  if (!object.is_object()) return text;
  for (const auto& item : object.items()) {
    if (!text.empty()) text += " ";
    text += item.key() + "=" + (item.value().is_string() ? item.value().get<std::string>() : item.value().dump());
  }
  return text;
}

// Does not throw on malformed text: the result is then a discarded value, which callers must test
// with is_discarded() before reading members. The last argument lets the parser skip comments.
json Lenient(const std::string& text) { return json::parse(text, nullptr, false, true); }

// A member of the wrong type makes value() throw. ToPlugin calls this without a catch, so the
// exception reaches Run, which reports the step as bad.
std::string DescribeHostEvent(const json& event, const KeyBook& keys) {
  const std::string name = event.value("event", "");
  const std::string context = event.value("context", "");
  const std::string key = context.empty() ? "" : KeyName(keys.ActionOf(context)) + " (ctx " + context + ")";
  if (name == "willAppear") {
    json settings = event.contains("payload") ? event["payload"].value("settings", json::object()) : json::object();
    return "willAppear  " + key + (settings.empty() ? "" : "  settings " + settings.dump());
  }
  if (name == "propertyInspectorDidAppear") return "inspector opened  " + key;
  const json payload = event.value("payload", json::object());
  if (name == "dialRotate") {
    // Read as JSON and compared, so a missing or non-boolean "pressed" counts as not held instead
    // of throwing.
    const bool held = payload.value("pressed", json()) == json(true);
    return "dialRotate  " + key + "  ticks=" + payload.value("ticks", json()).dump() + (held ? " (held down)" : "");
  }
  if (name == "touchTap") return "touchTap  " + key + "  tapPos=" + payload.value("tapPos", json()).dump();
  // Other events, such as keyDown, show their name and key. One without a context has no key to
  // show.
  return name + (key.empty() ? "" : "  " + key);
}

// What DescribePluginToHost makes of one text: the direction column, the line and whether to dim
// it. Log messages get a column of their own although they arrive on the same connection.
struct Described {
  std::string who;
  std::string text;
  bool dimmed = false;
};

// The pre-plans of a media-library answer.
int PlanCount(const json& message) {
  // The plans lie two levels down: group, then entry, then that entry's "data". For the fake
  // controller's library the pre-plan group has one entry, "Show", with three plans, so the result
  // is 3.
  int count = 0;
  for (const json& group : message.value("MediaLibs", json::array())) {
    // FakeZentriq::MediaLibs() puts pre-plans in the group of type 8; other groups, such as its
    // video clips, are not counted.
    if (!group.is_object() || group.value("MediaGrouptype", 0) != 8) continue;
    for (const json& entry : group.value("data", json::array())) {
      if (entry.is_object()) count += static_cast<int>(entry.value("data", json::array()).size());
    }
  }
  return count;
}

// Which badge a pair's key picture wears, told by the badge's colour.
std::string PairBadgeOf(const std::string& dataUrl) {
  // Position in this string is the 6-bit value of a base64 character, so the order must not
  // change.
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t comma = dataUrl.find(',');
  std::string svg;
  uint32_t bits = 0;
  int count = 0;
  // Decoding starts behind the comma that ends the data URL's header. Without a comma the loop
  // does not run, and the result is the plain "picture".
  for (std::size_t i = comma == std::string::npos ? dataUrl.size() : comma + 1; i < dataUrl.size(); ++i) {
    const std::size_t value = kAlphabet.find(dataUrl[i]);
    // The padding sign "=" is not in the alphabet, so it ends the decoding, as any foreign
    // character does.
    if (value == std::string::npos) break;
    // Each character adds 6 bits, and a byte is taken off as soon as 8 are there. "PHN2" has the
    // values 15, 7, 13 and 54: after two characters 12 bits are held, the upper 8 give "<" and 4
    // remain; the next two complete "s" and "v". Bits already used move out at the top of the
    // unsigned word or are cut off by the 0xFF mask.
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      svg += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // The colour codes must equal those the plugin draws its badges with; a badge in another colour
  // would be taken for a plain picture.
  if (svg.find("#2f7de1") != std::string::npos) return "\"B\" badge (backup in charge)";
  if (svg.find("#f0a020") != std::string::npos) return "amber badge (main and backup differ)";
  return "picture";
}

std::string SizeText(std::size_t bytes) {
  char text[32];
  // Units are decimal: 9999 gives "9999 bytes", 10000 gives "10 KB" and 4200000 gives "4.2 MB".
  if (bytes < 10'000) {
    std::snprintf(text, sizeof text, "%zu bytes", bytes);
  } else if (bytes < 1'000'000) {
    std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

// Runs on the host's server thread. It picks the wording by "event" and looks up the key's action
// in the KeyBook, because the plugin's messages name the key by its context. Members of an
// unexpected type throw a JSON exception, which FromPlugin answers by showing the raw text.
Described DescribePluginToHost(const std::string& text, const KeyBook& keys) {
  json message = Lenient(text);
  if (message.is_discarded()) return {kPluginToHost, text};
  const std::string event = message.value("event", "");
  const std::string context = message.value("context", "");
  if (event == "logMessage") {
    // Marked as dimmed, so that the plugin's own log stands back behind the traffic.
    return {kPluginLog, message.contains("payload") ? message["payload"].value("message", "") : "", true};
  }
  if (event == "setState") {
    int state = message.contains("payload") ? message["payload"].value("state", 0) : 0;
    std::string meaning = StateMeaning(keys.ActionOf(context), state);
    return {kPluginToHost,
            "setState " + context + " = " + std::to_string(state) + (meaning.empty() ? "" : " (" + meaning + ")")};
  }
  if (event == "showOk") return {kPluginToHost, "showOk " + context};
  if (event == "showAlert") {
    if (IsDial(keys.ActionOf(context))) return {kPluginToHost, "showAlert " + context + " (the dial sent nothing)"};
    return {kPluginToHost, "showAlert " + context + " (the press did nothing: link down, or the show is locked)"};
  }
  if (event == "setGlobalSettings") {
    json payload = message.value("payload", json::object());
    return {kPluginToHost, "setGlobalSettings showLock=" + payload.value("showLock", json()).dump() + " (with " +
                               std::to_string(payload.size() - 1) + " other members kept)"};
  }
  // What a dial's touch strip shows: the layout's items by key.
  if (event == "setFeedback") return {kPluginToHost, "setFeedback " + context + "  " + Pairs(message.value("payload", json::object()))};
  if (event == "sendToPropertyInspector") {
    json payload = message.value("payload", json::object());
    std::string kind = payload.value("ZentriqMsg", "");
    std::string what;
    if (kind == "linkstatus") {
      std::string status = payload.contains("params") ? payload["params"].value("nLinkStatus", "") : "";
      // The status is compared as a string: "0" means connected, and all other values, a missing
      // one included, are shown as down.
      what = "link status " + status + (status == "0" ? " (connected)" : " (down)");
    } else if (kind == "ZentriqMsg_GetMediaLibs") {
      // A library can be megabytes long, so its count of pre-plans and its size stand in for the
      // content.
      what = "media libraries (" + std::to_string(PlanCount(payload)) + " pre-plans, " + SizeText(text.size()) + ")";
    } else {
      what = payload.dump();
    }
    return {kPluginToHost, "to inspector of " + context + ": " + what};
  }
  if (event == kRegisterEvent) return {kPluginToHost, "register  uuid=" + message.value("uuid", "")};
  // What the keys show beyond their states.
  if (event == "setImage") {
    json payload = message.value("payload", json::object());
    // In the Stream Deck protocol a setImage without an image restores the one from the plugin's
    // manifest.
    if (!payload.contains("image")) return {kPluginToHost, "setImage " + context + " = manifest image (its own look back)"};
    std::string image = payload.value("image", "");
    // Badged pictures are set for one state at a time, so the decoding is done just for a payload
    // that names a state. An unbadged one falls through to the comparison with the known looks.
    const std::string badge = payload.contains("state") ? PairBadgeOf(image) : std::string("picture");
    if (badge != "picture") {
      // A key of a main-and-backup pair: its picture of one state, badged.
      return {kPluginToHost, "setImage " + context + " state " + payload["state"].dump() + " = " + badge + " (" +
                                 std::to_string(image.size()) + " bytes)"};
    }
    // Shows the data URL's header up to the comma, which tells the image type, and the length
    // instead of the data.
    return {kPluginToHost, "setImage " + context + " = " + LookName(keys.ActionOf(context), image) + " (" +
                               image.substr(0, image.find(',')) + ", " + std::to_string(image.size()) + " bytes)"};
  }
  if (event == "setTitle") {
    json payload = message.value("payload", json::object());
    // Dumping the title as JSON puts quotes around it and turns a line break into \n, so a title
    // of two lines stays on one line of the trace.
    return {kPluginToHost, "setTitle " + context + " = " + json(payload.value("title", "")).dump()};
  }
  // An event without a case above is shown in full.
  return {kPluginToHost, text};
}

std::string DescribePluginToController(const std::string& text) {
  // Tested before parsing, since an empty text is not JSON and would otherwise leave a blank line
  // in the trace.
  if (text.empty()) return "(empty text)";
  json message = Lenient(text);
  if (message.is_discarded()) return text;
  const std::string kind = message.value("ZentriqMsg", "");
  json params = message.value("params", json::object());
  // Handled apart from the commands below, because Pairs would list all of its members; this names
  // just the user and the device.
  if (kind == "ZentriqMsg_Authentication") {
    return "connected; authenticate user=" + params.value("username", "") + " device=" + params.value("deviceid", "");
  }
  // Messages without parameters are taken for queries, those with parameters for commands. The
  // fake controller itself decides by the message's kind.
  if (params.empty()) return "query " + kind;
  return "command " + kind + "  " + Pairs(params);
}

std::string DescribeControllerToPlugin(const std::string& text) {
  json message = Lenient(text);
  if (message.is_discarded()) return "not JSON: " + text;
  std::string kind = message.value("ZentriqMsg", "");
  // rfind with position 0 tests for a prefix; 11 is the length of "ZentriqMsg_", so
  // "ZentriqMsg_Mute" is shown as "Mute".
  if (kind.rfind("ZentriqMsg_", 0) == 0) kind = kind.substr(11);
  if (message.contains("MediaLibs")) {
    // The first few names; a venue's library has thousands.
    constexpr int kNamesShown = 3;
    std::string names;
    int count = 0;
    for (const json& group : message["MediaLibs"]) {
      if (group.value("MediaGrouptype", 0) != 8) continue;
      for (const json& entry : group.value("data", json::array())) {
        for (const json& item : entry.value("data", json::array())) {
          // Names are collected up to the limit, but the count goes on, so a library of 5000 plans
          // shows three names, an ellipsis and the full number.
          if (count < kNamesShown) names += (count == 0 ? "" : ", ") + item.value("name", "");
          ++count;
        }
      }
    }
    if (count > kNamesShown) names += ", …";
    // The size is added from 10000 bytes on, so the small built-in library keeps a short line.
    return "report " + kind + "  " + std::to_string(count) + " pre-plans (" + names + ")" +
           (text.size() >= 10'000 ? ", " + SizeText(text.size()) : "");
  }
  return "report " + kind + "  " + Pairs(message.value("data", json::object()));
}

// ---------------------------------------------------------------------------
// The fake controller: keeps the state of a small Zentriq installation,
// answers each query with a report of the same kind, applies commands and
// reports the change back.

class FakeZentriq {
 public:
  struct PrePlan {
    const char* id;
    const char* name;
  };
  static constexpr PrePlan kPrePlans[] = {
      {"pp-opening", "Opening"}, {"pp-keynote", "Keynote"}, {"pp-finale", "Finale"}};

  // A controller that has just started.
  void Reset() {
    // Needed when the controller restarts: the demo keeps this object while the server is
    // replaced, so without the reset the old mute, volume and plan would survive the restart.
    std::lock_guard<std::mutex> lock(mu_);
    state_ = State();
  }

  // The reports that answer one text from the plugin.
  std::vector<std::string> Answer(const std::string& text) {
    // Held for the whole answer, so a reset cannot fall between a change of the state and the
    // report that tells it. Sending is left to the caller, after the lock is released.
    std::lock_guard<std::mutex> lock(mu_);
    json message = Lenient(text);
    // Malformed texts get no report, as do unknown kinds at the end.
    if (message.is_discarded() || !message.is_object()) return {};
    const std::string kind = message.value("ZentriqMsg", "");
    const json params = message.value("params", json::object());
    State& s = state_;
    if (kind == "ZentriqMsg_Authentication") return {Report(kind, {{"result", 0}})};
    if (kind == "ZentriqMsg_GetPrePlanUsingMark") return {PrePlanReport()};
    if (kind == "ZentriqMsg_GetGlobalState") return {PlayReport()};
    if (kind == "ZentriqMsg_GetAllMonitor") return {OutputsReport()};
    if (kind == "ZentriqMsg_GetBlackScreen") return {BlackScreenReport("ZentriqMsg_GetBlackScreen", false)};
    if (kind == "ZentriqMsg_GetMediaLibs") return {MediaLibs()};
    if (kind == "ZentriqMsg_Mute") {
      // A value of the wrong type changes nothing, but the report still goes out with the state as
      // it is, so the plugin hears what really applies.
      if (params.contains("mute") && params["mute"].is_boolean()) s.muted = params["mute"].get<bool>();
      return {Report(kind, {{"mute", s.muted}})};
    }
    if (kind == "ZentriqMsg_Volume") {
      if (params.contains("volume") && params["volume"].is_number_integer()) {
        // Keeps the volume within 0 to 100: a command for 130 sets and reports 100, one for -5
        // gives 0.
        s.volume = std::max(0, std::min(100, params["volume"].get<int>()));
      }
      return {Report(kind, {{"volume", s.volume}})};
    }
    if (kind == "ZentriqMsg_Play" || kind == "ZentriqMsg_Pause") {
      s.play = kind == "ZentriqMsg_Play" ? 0 : 1;
      return {PlayReport()};
    }
    if (kind == "ZentriqMsg_Stop") {
      // Stopping also ends the pre-plan, so two reports follow: one for the play state and one
      // that clears the plan in use.
      s.play = 2;
      s.prePlanInUse.clear();
      return {PlayReport(), PrePlanReport()};
    }
    if (kind == "ZentriqMsg_EnableAllMonitor") {
      // Sets all on or all off. State 2 (some) does not arise here; a scenario can send such a
      // report with a "controller" step.
      s.outputs = params.value("bOpen", false) ? 1 : 0;
      return {OutputsReport()};
    }
    if (kind == "ZentriqMsg_UpdateBlackScreen") {
      // The screen fades: first the switch, then where it ends.
      std::string switching = BlackScreenReport(kind, true);
      // The switching report above is built before this assignment, so it still carries the old
      // value. Going from off to on sends blackscreen=false with blackscreenSwitching=true, then
      // true with false. With the assignment first, both reports would give the new value.
      s.blackScreen = params.value("blackscreen", false);
      return {switching, BlackScreenReport(kind, false)};
    }
    if (kind == "ZentriqMsg_PlayPrePlan") {
      std::string id = params.value("id", "");
      for (const PrePlan& plan : kPrePlans) {
        if (id != plan.id) continue;
        // A started plan also sets the play state to playing, so both reports are sent, the plan
        // first.
        s.prePlanInUse = id;
        s.play = 0;
        return {PrePlanReport(), PlayReport()};
      }
      // An id outside kPrePlans, such as "pp-000002" of the large-library scenario, leaves the
      // state alone and gets no report.
      return {};
    }
    // Page turns change what the output shows; no report kind covers that.
    return {};
  }

 private:
  struct State {
    int play = 2;     // 0 playing, 1 paused, 2 stopped
    int outputs = 1;  // 1 all on, 0 all off, 2 some
    bool muted = false;
    int volume = 60;
    bool blackScreen = false;
    std::string prePlanInUse;
  };

  static std::string Report(const std::string& kind, const json& data) {
    // The common envelope of the reports. MediaLibs() builds its own, because there the content
    // stands under "MediaLibs" and not under "data".
    return json{{"ZentriqMsg", kind}, {"identificationID", "10"}, {"data", data}}.dump();
  }
  std::string PlayReport() const { return Report("ZentriqMsg_GetGlobalState", {{"state", state_.play}}); }
  std::string OutputsReport() const { return Report("ZentriqMsg_GetAllMonitor", {{"state", state_.outputs}}); }
  // The kind differs from that of the query it answers (GetPrePlanUsingMark), as the same report
  // also announces a change. The fake keeps one plan, so the output and editing ids are equal;
  // both are empty when none is in use.
  std::string PrePlanReport() const {
    return Report("ZentriqMsg_UpdatePrePlanUsingMark",
                  {{"outPutingPrePlanId", state_.prePlanInUse}, {"editingPrePlanId", state_.prePlanInUse}});
  }
  // The kind is passed in because this answers both the query and the command, each under its own
  // name.
  std::string BlackScreenReport(const std::string& kind, bool switching) const {
    return Report(kind, {{"blackscreen", state_.blackScreen}, {"blackscreenSwitching", switching}});
  }
  static std::string MediaLibs() {
    json items = json::array();
    for (const PrePlan& plan : kPrePlans) {
      // "id" is what a key stores as its planIdentifier and what ZentriqMsg_PlayPrePlan must name;
      // "name" is for display.
      items.push_back({{"isGroup", false}, {"name", plan.name}, {"id", plan.id}, {"type", 3}});
    }
    json libs = json::array();
    libs.push_back({{"MediaGroup", "播放预案"},
                    {"MediaGrouptype", 8},
                    {"data", json::array({{{"isGroup", true}, {"name", "Show"}, {"data", items}}})}});
    // A second group of another type, so that readers of the library have something to tell apart
    // from the pre-plans.
    libs.push_back(
        {{"MediaGroup", "视频"},
         {"MediaGrouptype", 1},
         {"data",
          json::array(
              {{{"isGroup", true},
                {"name", "Clips"},
                {"data",
                 json::array({{{"isGroup", false}, {"name", "intro.mp4"}, {"id", "v-intro"}, {"type", 1}}})}}})}});
    return json{{"ZentriqMsg", "ZentriqMsg_GetMediaLibs"}, {"identificationID", "10"}, {"MediaLibs", libs}}.dump();
  }

  std::mutex mu_;  // the controller thread answers; the main thread resets
  State state_;
};

// ---------------------------------------------------------------------------
// The built-in scenario

json DefaultScenario() {
  // The keys in the order they appear. The same table drives the appearing and the pressing, so a
  // key added to it gets both.
  struct Key {
    const char* context;
    const std::string& action;
    json settings;
  };
  const Key keys[] = {
      {"K1", kPlayPrePlan, {{"planIdentifier", "pp-keynote"}}},
      {"K2", kGlobalPlay, json::object()},
      {"K3", kGlobalMute, json::object()},
      {"K4", kGlobalPause, json::object()},
      {"K5", kGlobalStop, json::object()},
      {"K6", kGlobalVolume, {{"volumevalue", "1"}}},
      {"K7", kGlobalTurnPage, {{"GlobalTurnPageselect", "1"}}},
      {"K8", kBlackScreen, json::object()},
      {"K9", kOutputOpen, json::object()},
      {"K10", kOutputClose, json::object()},
      {"K11", kDemoAction, json::object()},
  };
  // Each step is an object with exactly one member, whose name is the kind of step; Play() refuses
  // other shapes. Scenario files use the same form.
  json steps = json::array();
  steps.push_back({{"comment", "The keys appear: each asks the controller for the state it shows"}});
  // The keys must appear before they are pressed: the settings recorded here are the ones a press
  // sends, so K1 names "pp-keynote" when pressed.
  for (const Key& key : keys) {
    steps.push_back({{"appear", {{"action", key.action}, {"context", key.context}, {"settings", key.settings}}}});
  }
  steps.push_back({{"comment", "The pre-plan key's property inspector opens"}});
  steps.push_back({{"inspector", {{"action", kPlayPrePlan}, {"context", "K1"}}}});
  steps.push_back({{"comment", "Each key is pressed once"}});
  for (const Key& key : keys) steps.push_back({{"press", {{"action", key.action}, {"context", key.context}}}});
  steps.push_back({{"comment", "The controller restarts: the link goes down, comes back, and the keys re-sync"}});
  steps.push_back({{"controller_restart", true}});
  steps.push_back({{"comment", "The mute key works after the restart"}});
  steps.push_back({{"press", {{"action", kGlobalMute}, {"context", "K3"}}}});
  steps.push_back({{"comment", "The controller goes away; a press now gets the alert mark"}});
  // The controller stays down for the next two stages, the press of K2 and the appearance of the
  // link key, until "controller_up".
  steps.push_back({{"controller_down", true}});
  steps.push_back({{"press", {{"action", kGlobalPlay}, {"context", "K2"}}}});
  steps.push_back({{"comment", "The link key appears: not connected, titled offline"}});
  steps.push_back({{"appear", {{"action", kControllerLink}, {"context", "K12"}}}});
  steps.push_back({{"controller_up", true}});
  steps.push_back({{"comment", "Pressing the link key makes a fresh connection (after the computer slept, say)"}});
  steps.push_back({{"press", {{"action", kControllerLink}, {"context", "K12"}}}});
  steps.push_back({{"comment", "The Stream Deck application closes the connection: the plugin ends"}});
  steps.push_back({{"host_close", true}});
  return steps;
}

// ---------------------------------------------------------------------------
// The demo

class Demo {
 public:
  Demo(bool raw, bool dim) : trace_(raw, dim) {}
  // Also cleans up after a failed Run, which returns early with servers and threads still running.
  ~Demo() { Shutdown(); }

  int Run(const std::vector<std::string>& pluginCommand, const json& steps) {
    // The controller starts before the plugin, so that it is there for the plugin's first attempt
    // to connect.
    if (!StartController()) return kDemoFailure;
    host_ = std::make_unique<StandInServer>(0);
    if (!host_->Listening()) {
      std::cerr << "zentriq-demo: the stand-in host cannot listen\n";
      return kDemoFailure;
    }
    // Set before the plugin starts, so that its registration is traced as well.
    host_->SetResponder([this](StandInServer&, const std::string& text) { FromPlugin(text); });
    trace_.Line(kDemo, "stand-in Stream Deck application on " + host_->Url());

    if (!StartPlugin(pluginCommand)) return kDemoFailure;
    for (const json& step : steps) {
      // A plugin that has ended, by "host_close" or by itself, ends the scenario without an error;
      // Finish() then returns its exit code.
      if (!plugin_.Running()) break;
      bool played = false;
      try {
        played = Play(step);
      } catch (const json::exception& e) {
        played = Bad(step, e.what());
      }
      if (!played) return kDemoFailure;
      // Lets the plugin's reactions to this step be printed before the next one. Returns 200 ms
      // after the last line, or after 3 s if the traffic does not stop.
      trace_.WaitQuiet(200ms, 3s);
    }
    return Finish();
  }

 private:
  bool StartController() {
    zentriq_.Reset();
    // controller_ must be empty here. The new server binds the port before the old object would be
    // replaced, so a server still listening on it would stand in the way; callers stop the old one
    // first.
    controller_ = std::make_unique<StandInServer>(kControllerPort);
    if (!controller_->Listening()) {
      controller_.reset();
      std::cerr << "zentriq-demo: port 1702 is taken (is a Zentriq controller or another demo running?)\n";
      return false;
    }
    // The mark counts connections of the previous server object, so it means nothing for the new
    // one; 0 makes it answer from its first connection.
    silentUntilConnection_ = 0;
    // Runs on the controller's server thread. The plugin's text is traced before the check for
    // silence, so the trace still shows what a silent controller was asked.
    controller_->SetResponder([this](StandInServer& server, const std::string& text) {
      trace_.Line(kPluginToController, Summary(text, DescribePluginToController));
      // A silent controller keeps its connection open and answers nothing;
      // a new connection finds it answering again.
      if (server.ConnectionsOpened() < silentUntilConnection_) return;
      // Pongs come back with the first text of the new connection, undoing what the
      // "controller_silent" step switched off.
      server.SetAnswerPings(true);
      for (const std::string& report : zentriq_.Answer(text)) {
        trace_.Line(kControllerToPlugin, Summary(report, DescribeControllerToPlugin));
        server.SendText(report);
      }
    });
    trace_.Line(kDemo, "fake Zentriq controller up on " + controller_->Url());
    return true;
  }

  void StopController() {
    // Destroying the server joins its thread, so no controller line can follow the "stopped" line.
    controller_.reset();
    trace_.Line(kDemo, "fake Zentriq controller stopped");
  }

  // The second controller listens on a port the OS picks the first time, and
  // on that same port when it starts again.
  bool StartSecondController() {
    second_.Reset();
    // secondPort_ is 0 the first time, which lets the OS choose, and the chosen port later. The
    // plugin has been told that number, so a second controller on another port would not be found
    // again.
    secondController_ = std::make_unique<StandInServer>(secondPort_);
    if (!secondController_->Listening()) {
      secondController_.reset();
      std::cerr << "zentriq-demo: the second controller cannot listen\n";
      return false;
    }
    secondPort_ = secondController_->Port();
    secondController_->SetResponder([this](StandInServer& server, const std::string& text) {
      trace_.Line(kPluginToSecond, Summary(text, DescribePluginToController));
      for (const std::string& report : second_.Answer(text)) {
        trace_.Line(kSecondToPlugin, Summary(report, DescribeControllerToPlugin));
        server.SendText(report);
      }
    });
    trace_.Line(kDemo, "second fake Zentriq controller up on " + secondController_->Url());
    return true;
  }

  // A host event with "$SECOND_PORT" replaced by the second controller's port.
  json WithSecondPort(const json& event) {
    // Works on the event's text, so the mark may stand in any string at any depth. With port
    // 40123, "ip:$SECOND_PORT" becomes "ip:40123". Before the second controller's first start the
    // port is 0, so a scenario must start it before such an event.
    std::string text = event.dump();
    const std::string mark = "$SECOND_PORT";
    secondPortTold_ = secondPortTold_ || text.find(mark) != std::string::npos;
    // The loop ends because the digits put in cannot contain the mark, and digits need no
    // escaping, so the text stays valid JSON.
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), std::to_string(secondPort_));
    return json::parse(text);
  }

  bool StartPlugin(const std::vector<std::string>& command) {
    std::vector<std::string> args = command;
    // The arguments with which Stream Deck starts a plugin. The empty one after "-port" holds the
    // place of the port number.
    for (const char* arg : {"-port", "", "-pluginUUID", kPluginUuid, "-registerEvent", kRegisterEvent, "-info"}) {
      args.push_back(arg);
    }
    // The place lies one behind "-port". For a command of two words, such as wine and an exe,
    // "-port" is argument 2 and the number goes into argument 3.
    args[command.size() + 1] = std::to_string(host_->Port());
    args.push_back(R"({"application":{"language":"en","platform":"windows","version":"6.5"},)"
                   R"("devices":[{"id":"DEMO-DECK","name":"Stream Deck","size":{"columns":5,"rows":3},"type":0}]})");
    PluginProcess::Options options;
    options.argv = args;
    if (PluginProcess::IsWineCommand(command)) options.env = PluginProcess::WineEnvironment();
    options.out = PluginProcess::Output::ToPipe();
    options.err = PluginProcess::Output::ToPipe();
    std::string shown;
    for (const std::string& part : command) shown += (shown.empty() ? "" : " ") + part;
    trace_.Line(kDemo, "starting the plugin: " + shown);
    if (!plugin_.Start(options)) {
      std::cerr << "zentriq-demo: " << plugin_.Error() << "\n";
      return false;
    }
    // Started before the wait below, so start-up messages are shown while waiting and the pipes
    // are emptied; a full pipe would block the plugin.
    outputReader_ = std::thread([this] { ForwardOutput(); });
    // Under wine the first start creates its prefix and takes a while.
    for (Clock::time_point end = Clock::now() + 120s; Clock::now() < end;) {
      // The first text of any kind counts as the registration. Waiting in slices of 200 ms lets
      // the check below notice a plugin that has died, instead of sitting out the 120 s.
      if (host_->WaitForMessageCount(1, 200ms)) return true;
      if (!plugin_.Running()) break;
    }
    std::cerr << "zentriq-demo: the plugin did not register with the host\n";
    return false;
  }

  // The plugin's standard output and error, line by line.
  void ForwardOutput() {
    // A read can end in the middle of a line, so each stream keeps its unfinished rest here until
    // the newline arrives. Separate buffers keep output and error from mixing within a line.
    std::string pending[2];
    const PluginProcess::Stream streams[2] = {PluginProcess::Stream::Out, PluginProcess::Stream::Err};
    while (!stopOutput_.load()) {
      for (int i = 0; i < 2; ++i) {
        pending[i] += plugin_.ReadAvailable(streams[i]);
        for (std::size_t end; (end = pending[i].find('\n')) != std::string::npos;) {
          std::string line = pending[i].substr(0, end);
          // A Windows plugin ends its lines with \r\n; the \r would send a terminal's cursor back
          // to the start of the line.
          if (!line.empty() && line.back() == '\r') line.pop_back();
          trace_.Line(i == 0 ? "plugin   stdout" : kPluginStderr, line, true);
          pending[i].erase(0, end + 1);
        }
      }
      // Short, so that a line lands near the traffic it explains.
      std::this_thread::sleep_for(5ms);
    }
  }

  // The exact text in raw mode, else the summary; a text the summary cannot
  // read is shown as it came.
  std::string Summary(const std::string& text, std::string (*describe)(const std::string&)) {
    if (trace_.Raw()) return text;
    try {
      return describe(text);
    } catch (const json::exception&) {
      return text;
    }
  }

  void FromPlugin(const std::string& text) {
    // Starts out as the raw text. If the description throws, the assignment does not happen and
    // this is what gets printed.
    Described described{kPluginToHost, text};
    try {
      described = DescribePluginToHost(text, keys_);
    } catch (const json::exception&) {
    }
    // Raw mode replaces just the text; the column and the dimming still come from the description,
    // so log messages stay in their own column.
    trace_.Line(described.who, trace_.Raw() ? text : described.text, described.dimmed);
  }

  void ToPlugin(const json& event) {
    // The order matters: the key is recorded first, because the description and the plugin's
    // answer look it up, and the event is traced before it is sent, so that it stands above the
    // reactions it causes.
    keys_.Record(event.value("context", ""), event.value("action", ""),
                 event.contains("payload") ? event["payload"].value("settings", json()) : json());
    trace_.Line(kHostToPlugin, trace_.Raw() ? event.dump() : DescribeHostEvent(event, keys_));
    host_->SendText(event.dump());
  }

  json KeyEvent(const std::string& name, const std::string& action, const std::string& context, const json& settings) {
    // All keys report the same coordinates; they are told apart by their context.
    json payload = {{"settings", settings}, {"coordinates", {{"column", 0}, {"row", 0}}}};
    // Stream Deck marks dial events with the controller "Encoder", while key events carry the
    // multi-action flag.
    if (IsDial(action)) {
      payload["controller"] = "Encoder";
    } else {
      payload["isInMultiAction"] = false;
    }
    return {{"event", name}, {"action", action}, {"context", context}, {"device", kDevice}, {"payload", payload}};
  }

  // dialRotate events: `times` events of `ticks` detents each, `every` ms
  // apart; with "pressed", the dial is held down meanwhile (dialDown before,
  // dialUp after).
  void Turn(const std::string& action, const std::string& context, const json& value) {
    const int ticks = value.value("ticks", 1);
    // The limits keep a scenario file from flooding the plugin or stalling the demo: 0 becomes 1
    // event, and a pause is at most 10 s. The ticks are not limited, and negative ones turn the
    // other way.
    const int times = std::clamp(value.value("times", 1), 1, 1000);
    const auto every = std::chrono::milliseconds(std::clamp(value.value("every", 0), 0, 10000));
    const bool pressed = value.value("pressed", false);
    if (pressed) ToPlugin(KeyEvent("dialDown", action, context, keys_.SettingsOf(context)));
    Clock::time_point next = Clock::now();
    for (int i = 0; i < times; ++i) {
      // Waits for points on a fixed schedule, not for a pause after each send, so the time spent
      // sending does not add up. Five events with every=40 are due at 0, 40, 80, 120 and 160 ms; a
      // late one goes out at once.
      std::this_thread::sleep_until(next);
      json event = KeyEvent("dialRotate", action, context, keys_.SettingsOf(context));
      event["payload"]["ticks"] = ticks;
      event["payload"]["pressed"] = pressed;
      ToPlugin(event);
      next += every;
    }
    if (pressed) ToPlugin(KeyEvent("dialUp", action, context, keys_.SettingsOf(context)));
  }

  bool Play(const json& step) {
    // Checked before begin() is used below, which needs an object with a member in it.
    if (!step.is_object() || step.size() != 1) return Bad(step, "a step is an object with one member");
    // Returns false when the demo cannot go on, either for a bad step or because a controller
    // could not start; the message has been printed by then.
    const std::string kind = step.begin().key();
    const json& value = step.begin().value();
    if (kind == "comment") {
      trace_.Heading(value.get<std::string>());
    } else if (kind == "host") {
      ToPlugin(WithSecondPort(value));
    } else if (kind == "appear" || kind == "press" || kind == "hold" || kind == "inspector" || kind == "turn" ||
               kind == "tap") {
      const std::string action = value.value("action", "");
      const std::string context = value.value("context", "");
      if (action.empty() || context.empty()) return Bad(step, "needs \"action\" and \"context\"");
      if (kind == "appear") {
        ToPlugin(KeyEvent("willAppear", action, context, value.value("settings", json::object())));
      } else if (kind == "press") {
        // The settings recorded when the key appeared, as the step itself names just action and
        // context.
        json settings = keys_.SettingsOf(context);
        bool dial = IsDial(action);
        ToPlugin(KeyEvent(dial ? "dialDown" : "keyDown", action, context, settings));
        ToPlugin(KeyEvent(dial ? "dialUp" : "keyUp", action, context, settings));
      } else if (kind == "hold") {
        json settings = keys_.SettingsOf(context);
        ToPlugin(KeyEvent("keyDown", action, context, settings));
        // The main thread sleeps between down and up, while the plugin's reactions are traced as
        // they come, from the server thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(value.value("ms", 1000)));
        ToPlugin(KeyEvent("keyUp", action, context, settings));
      } else if (kind == "turn") {
        Turn(action, context, value);
      } else if (kind == "tap") {
        json event = KeyEvent("touchTap", action, context, keys_.SettingsOf(context));
        event["payload"]["tapPos"] = {100, 50};
        event["payload"]["hold"] = false;
        ToPlugin(event);
      } else {
        ToPlugin(
            {{"event", "propertyInspectorDidAppear"}, {"action", action}, {"context", context}, {"device", kDevice}});
      }
    } else if (kind == "controller") {
      if (!controller_) return Bad(step, "the controller is down");
      // A string is sent byte for byte, which allows texts that are not JSON. An object is written
      // out again, with its members in sorted order.
      std::string text = value.is_string() ? value.get<std::string>() : value.dump();
      trace_.Line(kControllerToPlugin, trace_.Raw() ? text : DescribeControllerToPlugin(text));
      // Sent past the fake controller, whose own state does not change: a later query is still
      // answered from that state and not from this report.
      controller_->SendText(text);
    } else if (kind == "wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(value.get<int>()));
    } else if (kind == "controller_restart") {
      StopController();
      // Long enough for a failed attempt to show; the next one comes 2 s later.
      trace_.WaitQuiet(300ms, 3s);
      // Fails the scenario if another program took the port in the meantime.
      if (!StartController()) return false;
      AwaitReconnection();
    } else if (kind == "controller_down") {
      StopController();
    } else if (kind == "controller_silent") {
      if (!controller_) return Bad(step, "the controller is down");
      // With one connection opened so far the mark becomes 2. Texts on connection 1 are ignored
      // since 1 < 2, and the next connection, number 2, is answered.
      silentUntilConnection_ = controller_->ConnectionsOpened() + 1;
      controller_->SetAnswerPings(false);
      trace_.Line(kDemo, "fake Zentriq controller goes silent: connection open, no answers, no pongs");
    } else if (kind == "controller_up") {
      // Starts a controller just when none is up; with one running, the step merely waits for the
      // connection.
      if (!controller_ && !StartController()) return false;
      AwaitReconnection();
    } else if (kind == "second_controller_up") {
      if (!secondController_ && !StartSecondController()) return false;
      // Before a host step has told the plugin the port, nothing connects.
      if (secondPortTold_) {
        trace_.Line(kDemo, "waiting for the plugin to connect to the second controller");
        // The result is not used: after 10 s the scenario goes on even without a connection.
        secondController_->WaitForConnection(10s);
      }
    } else if (kind == "second_controller_down") {
      secondController_.reset();
      trace_.Line(kDemo, "second fake Zentriq controller stopped");
    } else if (kind == "host_close") {
      trace_.Line(kDemo, "the Stream Deck application closes the connection");
      host_->Close();
      // Once the plugin has ended, Run leaves its loop, so steps after "host_close" are not
      // played.
      AwaitExit();
    } else {
      return Bad(step, "unknown step");
    }
    return true;
  }

  void AwaitReconnection() {
    trace_.Line(kDemo, "waiting for the plugin to reconnect (it retries every 2 s)");
    // Goes on after 10 s in either case; if the plugin did not come back, the trace shows it by
    // the missing authentication.
    controller_->WaitForConnection(10s);
  }

  void AwaitExit() {
    // An empty result means the time ran out with the plugin still running.
    std::optional<int> code = plugin_.Wait(30s);
    if (!code) {
      trace_.Line(kDemo, "the plugin still runs 30 s after the host closed; killing it");
      plugin_.Kill();
      code = plugin_.Wait(0ms);
    }
    // Without a code, even after the kill, the demo reports its own failure.
    exitCode_ = code.value_or(kDemoFailure);
    trace_.Line(kDemo, "the plugin exited with code " + std::to_string(exitCode_));
  }

  bool Bad(const json& step, const std::string& why) {
    std::cerr << "zentriq-demo: bad step " << step.dump() << ": " << why << "\n";
    return false;
  }

  int Finish() {
    if (plugin_.Running()) {
      trace_.Line(kDemo, "end of the scenario: the Stream Deck application closes the connection");
      host_->Close();
      AwaitExit();
    } else if (exitCode_ < 0) {
      // A negative exitCode_ means that no end has been recorded yet: the plugin stopped by
      // itself. After "host_close" the code is already known, and this branch is skipped, so the
      // line is not printed twice.
      exitCode_ = plugin_.Wait(0ms).value_or(kDemoFailure);
      trace_.Line(kDemo, "the plugin exited with code " + std::to_string(exitCode_));
    }
    Shutdown();
    return exitCode_;
  }

  // Finish() and the destructor both call this, so each step must bear being repeated: the thread
  // is joined just once, and resetting an empty pointer does nothing.
  void Shutdown() {
    plugin_.Kill();
    // Must be set before the join, as the reader loop ends by this flag alone. A thread still
    // joinable when destroyed would terminate the program.
    stopOutput_.store(true);
    if (outputReader_.joinable()) outputReader_.join();
    // Destroying the servers joins their threads, whose callbacks use trace_, keys_ and the fake
    // controllers. It must happen while those members are still alive.
    controller_.reset();
    secondController_.reset();
    host_.reset();
  }

  Trace trace_;
  KeyBook keys_;
  FakeZentriq zentriq_;
  std::unique_ptr<StandInServer> controller_;
  FakeZentriq second_;
  std::unique_ptr<StandInServer> secondController_;
  uint16_t secondPort_ = 0;
  bool secondPortTold_ = false;
  // Connections before this count get no answers (a silent controller).
  // Atomic: the scenario sets it, the controller's server thread reads it.
  std::atomic<int> silentUntilConnection_{0};
  std::unique_ptr<StandInServer> host_;
  PluginProcess plugin_;
  std::thread outputReader_;
  std::atomic<bool> stopOutput_{false};  // read by the output thread
  // -1 until AwaitExit() or Finish() has learnt how the plugin ended.
  int exitCode_ = -1;
};

// ---------------------------------------------------------------------------

std::string DefaultPlugin() {
  // A plugin beside the demo (an unpacked bundle) wins over the one this
  // demo was built with.
  std::error_code ec;
  // Linux's link to the running executable. With the error code the call does not throw, and where
  // the link cannot be read the built-in default is used.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path beside = self.parent_path() / "zentriq-plugin";
    if (std::filesystem::exists(beside, ec)) return beside.string();
  }
  return ZQ_DEMO_DEFAULT_PLUGIN;
}

// A scenario around a venue's media library of `bytes`, made here rather than
// stored: the library is megabytes of generated plans.
json LargeLibraryScenario(std::size_t bytes) {
  const std::string prePlan = "net.quorvel.zentriq.playpreplan.sdplugin";
  const std::string mute = "net.quorvel.zentriq.globalmute.sdplugin";
  // Made from the same byte count as the number of plans below, so the heading and the library
  // agree.
  const std::string library = zq::tools::LargeMediaLibrary(bytes);
  const std::string plans = std::to_string(zq::tools::LargeMediaLibraryPlans(bytes));
  // The library goes in as a string, so the "controller" step sends it unchanged and in one piece.
  // The mute report follows directly to show that order is kept behind a large message.
  return json::array({
      {{"comment", "A pre-plan key for the venue's second plan, its settings page, and a mute key"}},
      {{"appear", {{"action", prePlan}, {"context", "K1"}, {"settings", {{"planIdentifier", "pp-000002"}}}}}},
      {{"inspector", {{"action", prePlan}, {"context", "K1"}}}},
      {{"appear", {{"action", mute}, {"context", "K2"}}}},
      {{"comment", "The controller answers with the venue's whole library: " + plans + " pre-plans, " +
                       SizeText(library.size()) + " in one text. The plugin reads it to its end, logs a line per "
                       "pre-plan, forwards it to the settings page and titles the key with its plan's name"}},
      {{"controller", library}},
      {{"comment", "A report sent right after the library comes after it, and the keys act at once"}},
      {{"controller", R"({"ZentriqMsg":"ZentriqMsg_Mute","identificationID":"10","data":{"mute":true}})"}},
      {{"press", {{"action", mute}, {"context", "K2"}}}},
      {{"press", {{"action", prePlan}, {"context", "K1"}}}},
  });
}

void Usage() {
  std::cerr << "usage: zentriq-demo [--scenario FILE] [--raw] [--plugin COMMAND...]\n"
               "       zentriq-demo --write-large-library-scenario FILE [MB]\n"
               "  --scenario FILE  play the steps of FILE (see tools/demo/README.md) instead of the built-in tour\n"
               "  --write-large-library-scenario FILE [MB]\n"
               "                   write a scenario with a media library of MB megabytes (default 4) to FILE\n"
               "  --raw            print the exact texts instead of summaries\n"
               "  --plugin ...     how to start the plugin, e.g. --plugin wine build/mingw/example/zentriq-plugin.exe\n"
               "                   (the words up to the next --option; default: "
            << DefaultPlugin() << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> plugin;
  std::string scenarioFile;
  bool raw = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--raw") {
      raw = true;
    } else if (arg == "--scenario" && i + 1 < argc) {
      scenarioFile = argv[++i];
    } else if (arg == "--write-large-library-scenario" && i + 1 < argc) {
      const std::string file = argv[++i];
      double megabytes = 4;
      // The size is optional: the next word is taken for it unless it begins with "--". A word
      // that is not a number reads as 0 and is refused below.
      if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) megabytes = std::atof(argv[++i]);
      // Written as a negated range so that NaN, for which each comparison is false, is refused
      // too.
      if (!(megabytes > 0 && megabytes <= 64)) {
        std::cerr << "zentriq-demo: the library's size is 0-64 MB\n";
        return kDemoFailure;
      }
      std::ofstream out(file, std::ios::binary);
      // A megabyte is a million bytes here, so the default of 4 asks for 4000000.
      out << LargeLibraryScenario(static_cast<std::size_t>(megabytes * 1e6)).dump(1) << "\n";
      if (!out) {
        std::cerr << "zentriq-demo: cannot write " << file << "\n";
        return kDemoFailure;
      }
      std::cout << "wrote " << file << "; play it with: bash scripts/demo.sh --scenario " << file << "\n";
      // This option writes the file and ends the program; options after it are not read, and no
      // plugin is started.
      return 0;
    } else if (arg == "--plugin" && i + 1 < argc) {
      // The command runs up to the next option of the demo.
      plugin.clear();
      while (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) plugin.push_back(argv[++i]);
    } else {
      // Also reached by an option whose value is missing, such as "--scenario" as the last word.
      Usage();
      return kDemoFailure;
    }
  }
  if (plugin.size() == 1) plugin = PluginProcess::SplitCommand(plugin[0]);  // --plugin "wine x.exe"
  if (plugin.empty()) plugin.push_back(DefaultPlugin());

  json steps = DefaultScenario();
  if (!scenarioFile.empty()) {
    std::ifstream in(scenarioFile);
    // Comments are allowed in scenario files. Malformed JSON gives a discarded value instead of an
    // exception and is refused below with the same message as a text that is not an array.
    steps = json::parse(in, nullptr, false, true);
    if (!in || steps.is_discarded() || !steps.is_array()) {
      std::cerr << "zentriq-demo: " << scenarioFile << " is not a JSON array of steps\n";
      return kDemoFailure;
    }
  }
  // Escape codes are used just on a terminal, so that a trace sent to a file or pipe stays plain
  // text. NO_COLOR switches them off whatever its value, even an empty one.
  bool dim = ::isatty(STDOUT_FILENO) && std::getenv("NO_COLOR") == nullptr;
  Demo demo(raw, dim);
  // Gives the plugin's exit code, or kDemoFailure when the demo itself could not run.
  return demo.Run(plugin, steps);
}
