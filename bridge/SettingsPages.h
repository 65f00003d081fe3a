#pragma once
// SettingsPages sends the keys' settings pages (property inspectors) what
// they show of the controllers: the link status of the key's controller, the
// reason a link is down, the controller list, and the Diagnostics report.
// The page of the latest host event gets the link status as it always has;
// every other open page (OpenPages: propertyInspectorDidAppear until
// propertyInspectorDidDisappear) gets what changed for it.
//
// Owned by the bridge, whose controllers and key places it reads (a friend
// of it); every call comes with the plugin's lock held, from the host event
// thread or a session's link callback.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/OpenPages.h"
#include "bridge/ControllerBridge.h"
#include "platform/Mutex.h"

namespace zq {

class ControllerBridge;

class SettingsPages {
 public:
  using json = nlohmann::json;

  explicit SettingsPages(ControllerBridge& bridge) : bridge(bridge) {}

  void Appeared(const std::string& action, const std::string& context);
  void Disappeared(const std::string& context);
  // A page learns the link status of its key's controller and, with several
  // controllers, the list (it opened, or its key moved to another controller).
  void Step(const std::string& action, const std::string& context);
  // The specified link-status message to one page.
  void SendLinkStatus(const std::string& action, const std::string& context);
  // A link came up or went down, or the list changed.
  void LinkChanged();
  // The global settings held a controller list: from now on pages show it.
  void ListSeen();
  // The Diagnostics section's answer to {"diagnostics": "request"}.
  void SendDiagnostics(const std::string& action, const std::string& context);
  // The same message as the framework's, without the diagnostic log lines
  // that follow the specified ones: for what a page learns beside them (the
  // link's reason, the Diagnostics section), which would otherwise fill the
  // log with its own traces.
  void SendQuietly(const std::string& action, const std::string& context, const json& payload);
  // The pages open now, the oldest first.
  std::vector<OpenPages::Page> OpenNow() const;

 private:
  bool ShowsList(const std::string& context) const REQUIRES(bridge.mutex);
  int32_t LinkStatus(const std::string& action, const std::string& context) const REQUIRES(bridge.mutex);
  void SendList(const std::string& action, const std::string& context, bool onlyChanges) REQUIRES(bridge.mutex);
  json ListMessage(const std::string& action, const std::string& context) const REQUIRES(bridge.mutex);
  // Open pages other than the latest event's target.
  void KeepOpenPagesCurrent() REQUIRES(bridge.mutex);

  ControllerBridge& bridge;
  OpenPages open GUARDED_BY(bridge.mutex);
  bool listSeen GUARDED_BY(bridge.mutex) = false;
  // What was last shown, so that link reports that change nothing send
  // nothing: the list a page got, and the link status of a page of a key for
  // all controllers.
  std::string listShownContext GUARDED_BY(bridge.mutex);
  std::string listShown GUARDED_BY(bridge.mutex);
  int32_t allStatusShown GUARDED_BY(bridge.mutex) = -2;
};

}  // namespace zq
