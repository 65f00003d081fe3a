/*
 * Builds what the settings pages show about controllers and sends it only where needed. The page
 * of the latest event and the other open pages take separate paths: LinkChanged first refreshes
 * the others through KeepOpenPagesCurrent, then serves the latest one from the values remembered
 * here. Step sends a page its full state regardless of what was shown before. All methods need the
 * bridge's mutex held, since it guards both this object's fields and the bridge state they read.
 */
#include "bridge/SettingsPages.h"

#include "StreamDeckSDK/ESDConnectionManager.h"
#include "StreamDeckSDK/ESDLogger.h"
#include "bridge/ControllerBridge.h"
#include "bridge/ControllerSession.h"
#include "controller/ControllerProtocol.h"

namespace zq {

void SettingsPages::Appeared(const std::string& action, const std::string& context) {
  bridge.mutex.AssertHeld();
  // The page is recorded as open before its first messages go out, so later link changes reach it
  // even when it is no longer the latest event's page.
  open.Appear(action, context);
  Step(action, context);
}

void SettingsPages::ListSeen() {
  bridge.mutex.AssertHeld();
  listSeen = true;
}

void SettingsPages::Disappeared(const std::string& context) {
  bridge.mutex.AssertHeld();
  open.Disappear(context);
}

std::vector<OpenPages::Page> SettingsPages::OpenNow() const {
  bridge.mutex.AssertHeld();
  return open.List();
}

bool SettingsPages::ShowsList(const std::string& context) const {
  bridge.mutex.AssertHeld();
  // Any one reason is enough: a controller list was seen in the settings, there are several
  // sessions, or this key has an entry in targets. Nothing here resets listSeen, so once set it
  // makes every page show the list.
  return listSeen || bridge.sessions.size() > 1 || bridge.targets.count(context) != 0;
}

void SettingsPages::Step(const std::string& action, const std::string& context) {
  bridge.mutex.AssertHeld();
  // No session is found for a key that addresses all controllers or has no home; those take the
  // branch below.
  ControllerSession* session = bridge.FindSession(bridge.HomeOf(context, action));
  if (session != nullptr) {
    session->LinkStatusStep(action, context);
  } else {
    // Remembered before sending, so the next LinkChanged does not repeat the same status to a page
    // of an all-controllers key.
    allStatusShown = bridge.all.AnyUp() ? 0 : -1;
    SendLinkStatus(action, context);
  }
  if (ShowsList(context)) SendList(action, context, /*onlyChanges=*/false);
}

void SettingsPages::SendLinkStatus(const std::string& action, const std::string& context) {
  bridge.mutex.AssertHeld();
  const int32_t status = LinkStatus(action, context);
  // Parsing runs with exceptions off: malformed text would give a discarded value instead of
  // throwing.
  bridge.SendToPropertyInspector(action, context, json::parse(protocol::LinkStatusMessage(status), nullptr, false));
}

int32_t SettingsPages::LinkStatus(const std::string& action, const std::string& context) const {
  bridge.mutex.AssertHeld();
  const std::string home = bridge.HomeOf(context, action);
  const ControllerSession* session = bridge.FindSession(home);
  int32_t status = -1;
  if (session != nullptr) status = session->LinkStatus();
  // For all controllers one live link is enough: with three controllers and one up the status is
  // 0, and with none up it stays -1.
  if (home == ControllerBridge::kAllHome && bridge.all.AnyUp()) status = 0;
  return status;
}

void SettingsPages::LinkChanged() {
  bridge.mutex.AssertHeld();
  KeepOpenPagesCurrent();
  // Copies: the analysis follows the lock to a value, not through a reference.
  const std::string action = bridge.lastAction;
  const std::string context = bridge.lastContext;
  if (action.empty() || context.empty()) return;
  const int32_t allStatus = bridge.all.AnyUp() ? 0 : -1;
  // Only a page of an all-controllers key gets a status from here. The remembered value starts at
  // -2, which equals neither 0 nor -1, so the first comparison always sends.
  if (bridge.HomeOf(context, action) == ControllerBridge::kAllHome && allStatus != allStatusShown) {
    allStatusShown = allStatus;
    SendLinkStatus(action, context);
  }
  if (ShowsList(context)) SendList(action, context, /*onlyChanges=*/true);
}

void SettingsPages::KeepOpenPagesCurrent() {
  bridge.mutex.AssertHeld();
  for (const OpenPages::Page& page : open.List()) {
    // The latest event's page is left to LinkChanged, which keeps its own record of what was
    // shown; handling it here too would send it things twice.
    if (page.context == bridge.lastContext) continue;
    // Whether the link is up now: the last attempt's status would still say
    // "connected" right after a loss, until the next attempt fails.
    const std::string home = bridge.HomeOf(page.context, page.action);
    const ControllerSession* owner = bridge.FindSession(home);
    const bool up = home == ControllerBridge::kAllHome ? bridge.all.AnyUp() : owner != nullptr && owner->Up();
    const std::string status = protocol::LinkStatusMessage(up ? 0 : -1);
    // Status, reason and list are compared under separate names, so a change in one does not
    // resend the others.
    if (open.Changed(page.context, "status", status)) {
      SendQuietly(page.action, page.context, json::parse(status, nullptr, false));
    }
    // Without a single owning session there is no reason to give; the null value skips the send
    // below.
    const json reason = owner != nullptr ? bridge.linkDiagnostics.ReasonMessage(owner->Id()) : json();
    if (!reason.is_null() && open.Changed(page.context, "reason", reason.dump())) {
      SendQuietly(page.action, page.context, reason);
    }
    if (!ShowsList(page.context)) continue;
    const json list = ListMessage(page.action, page.context);
    if (open.Changed(page.context, "list", list.dump())) SendQuietly(page.action, page.context, list);
  }
}

void SettingsPages::SendList(const std::string& action, const std::string& context, bool onlyChanges) {
  bridge.mutex.AssertHeld();
  json message = ListMessage(action, context);
  std::string text = message.dump();
  // Both the page and the text must match to skip. The record holds one page only, so the same
  // list is sent again when another page becomes the latest.
  if (onlyChanges && context == listShownContext && text == listShown) return;
  listShownContext = context;
  listShown = std::move(text);
  bridge.SendToPropertyInspector(action, context, message);
}

SettingsPages::json SettingsPages::ListMessage(const std::string& action, const std::string& context) const {
  bridge.mutex.AssertHeld();
  // Made an array explicitly, so that without sessions the page receives an empty list and not
  // null.
  json list = json::array();
  for (const auto& session : bridge.sessions) {
    list.push_back({{"id", session->Id()},
                    {"name", session->Name()},
                    {"address", session->Address()},
                    {"status", session->Up() ? 0 : -1}});
  }
  json message;
  message["ZentriqMsg"] = "controllers";
  message["controllers"] = std::move(list);
  message["target"] = bridge.TargetOf(context);
  message["configured"] = bridge.HomeOf(context, action) != ControllerBridge::kNowhere;
  return message;
}

void SettingsPages::SendDiagnostics(const std::string& action, const std::string& context) {
  bridge.mutex.AssertHeld();
  std::vector<LinkDiagnostics::Row> rows;
  for (const auto& session : bridge.sessions) rows.push_back({session->Id(), session->Name(), session->Address()});
  LogFile* file = GetLogFile();
  // Without a log file the report still goes out, with no log lines in it.
  const std::vector<std::string> lines = file != nullptr ? file->RecentLines() : std::vector<std::string>();
  json report = bridge.linkDiagnostics.Report(rows, bridge.Info.pluginVersion, bridge.LogFilePath, lines);
  // Pairs, who is in charge and what differs; only where there are pairs.
  if (!bridge.pairDriver.Empty()) report["diagnostics"]["pairs"] = bridge.pairDriver.Report();
  SendQuietly(action, context, report);
}

void SettingsPages::SendQuietly(const std::string& action, const std::string& context, const json& payload) {
  bridge.mutex.AssertHeld();
  bridge.ConnectionManager->SendHostMessage(
      json{{"event", "sendToPropertyInspector"}, {"context", context}, {"action", action}, {"payload", payload}});
}

}  // namespace zq
