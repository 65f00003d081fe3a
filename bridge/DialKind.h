#pragma once
// DialKind: what the three kinds of dial share. It keeps the set of visible
// dials of one kind, whether they show the offline look, the texts of the
// strip and the outputs, and gives every kind the same answer to the link
// going down: the offline strip, and an alert instead of a command. A kind
// (VolumeDial, PageTurnDial, PrePlanDial) adds what its dial does when turned,
// pressed or tapped and what its strip shows. How a strip looks while the show
// lock keeps its dial out is LockedStrips' to say; every strip sent asks it.
//
// Threads: owned by DialPresenter and, like it, called only with the owner's
// lock held (the plugin's lock, which the bridge shares); no lock of its own.

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/KeyPresenter.h"
#include "bridge/LockedStrips.h"

namespace zq {

// The texts a strip shows, localized by the caller.
struct DialTexts {
  std::string volume = "Volume";
  std::string muted = "Muted";
  std::string page = "Page";
  std::string prePlan = "Pre-plan";
  std::string outputting = "Outputting";
  std::string noPlans = "No pre-plans";
  std::string loading = "Loading…";
  std::string unnamed = "(no name)";
  std::string offline = "offline";

  // The texts in the host's language, these where it has none.
  static DialTexts Localized();
};

class DialKind {
 public:
  using json = nlohmann::json;
  using Outputs = KeyPresenter::Outputs;

  // action: the dials' action (the look of their strips while locked).
  DialKind(const char* action, const Outputs& outputs, const DialTexts& texts, LockedStrips& lockedStrips)
      : outputs(outputs), texts(texts), action(action), lockedStrips(lockedStrips) {}
  virtual ~DialKind() = default;
  DialKind(const DialKind&) = delete;
  DialKind& operator=(const DialKind&) = delete;

  bool Shows(const std::string& context) const { return contexts.count(context) != 0; }

  void Appear(const std::string& context, const json& settings);
  void Disappear(const std::string& context);
  virtual void SettingsChanged(const std::string& /*context*/, const json& /*settings*/) {}

  // ticks: already sanitized, never 0. pressed: turned while held down.
  // atMs: when the host link read the turn (a time of the dials' clock);
  // what paces the commands counts from it.
  void Rotate(const std::string& context, int32_t ticks, bool pressed, int64_t atMs);
  void Press(const std::string& context);
  void Tap(const std::string& context);

  // The texts changed: every strip is drawn again (sent where it changed).
  void Redraw() { ShowAll(); }
  // The show lock changed for this dial: its strip is drawn as it is now.
  void Redraw(const std::string& context) { Show(context); }

  // The controller link went down or came back.
  void LinkDown();
  void LinkUp();

 protected:
  virtual void Appeared(const std::string& context, const json& settings) = 0;
  virtual void Disappeared(const std::string& /*context*/) {}
  virtual void Rotated(const std::string& context, int32_t ticks, int64_t atMs) = 0;
  // Turned while held: by default as any turn.
  virtual void RotatedPressed(const std::string& context, int32_t ticks, int64_t atMs) {
    Rotated(context, ticks, atMs);
  }
  virtual void Pressed(const std::string& context) = 0;
  virtual void Tapped(const std::string& context) = 0;
  // The link is down: what the controller reported may change while it is
  // away, so a kind forgets the states it shows until they are reported anew.
  virtual void Forget() {}
  // The link is back: ask again for what the strips show.
  virtual void Resync() = 0;
  // The strip payloads (compact JSON objects, members sorted by name).
  virtual std::string LivePayload(const std::string& context) = 0;
  virtual std::string OfflinePayload(const std::string& context) = 0;

  void ShowAll();
  void Show(const std::string& context);
  void Alert(const std::string& context);
  // A command of the dial context; false when no controller took it.
  bool SendCommand(const std::string& context, const std::string& command, const std::string& planId = {});
  // False (and an alert on context) when the link drops the command.
  bool SendOrAlert(const std::string& context, const std::string& command, const std::string& planId = {});
  bool Ask(const char* query) { return outputs.sendController(query); }
  bool Offline() const { return offline; }

  const Outputs& outputs;
  const DialTexts& texts;

 private:
  struct Shown {
    std::string payload;
    bool dimmed = false;  // in the locked look
  };

  const char* const action;
  LockedStrips& lockedStrips;
  std::set<std::string> contexts;
  // Strip last sent per dial: a strip is updated only when it changes.
  std::map<std::string, Shown> shown;
  bool offline = false;
};

}  // namespace zq
