#include "bridge/PrePlanDial.h"

#include <algorithm>
#include <utility>

#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/PrePlanLibrary.h"
#include "bridge/ZentriqActions.h"
#include "controller/ControllerProtocol.h"

namespace zq {

PrePlanDial::PrePlanDial(const Outputs& outputs, const DialTexts& texts, LockedStrips& lockedStrips)
    : DialKind(actions::kDialPrePlan, outputs, texts, lockedStrips) {}

std::string PrePlanDial::StripText(const std::string& text, std::size_t maxCharacters) {
  std::string plain = text;
  for (char& c : plain) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  std::string cut = KeyPresenter::CutToCharacters(plain, maxCharacters);
  if (cut.size() == plain.size()) return plain;
  return KeyPresenter::CutToCharacters(plain, maxCharacters - 1) + "…";
}

std::vector<PrePlanDial::Plan> PrePlanDial::PlansOf(const json& message) {
  std::vector<Plan> found;
  for (PrePlanEntry& plan : PrePlansOf(message)) {
    found.push_back({std::move(plan.id), StripText(plan.name, kMaxNameCharacters)});
  }
  return found;
}

// ---------------------------------------------------------------------------
// The dial

void PrePlanDial::Appeared(const std::string& context, const json&) {
  KeepOnItsPlan(cursors.emplace(context, Cursor{}).first->second);
  if (!libraryKnown) AskForLibrary();
  Ask(protocol::kQueryGetPrePlanUsingMark);
}

void PrePlanDial::Resync() {
  // A new connection answers only what is asked on it.
  libraryAsked = false;
  AskForLibrary();
  Ask(protocol::kQueryGetPrePlanUsingMark);
}

void PrePlanDial::AskForLibrary() {
  if (libraryAsked) return;
  libraryAsked = Ask(protocol::kQueryGetMediaLibs);
}

void PrePlanDial::Rotated(const std::string& context, int32_t ticks, int64_t /*atMs*/) {
  if (!libraryKnown) {
    AskForLibrary();
    return;
  }
  if (plans.empty()) return;
  Cursor& cursor = cursors[context];
  int64_t last = static_cast<int64_t>(plans.size()) - 1;
  MoveTo(cursor, static_cast<std::size_t>(std::clamp<int64_t>(static_cast<int64_t>(cursor.index) + ticks, 0, last)));
  Show(context);
}

void PrePlanDial::Pressed(const std::string& context) {
  if (!libraryKnown || plans.empty()) {
    if (!libraryKnown) AskForLibrary();
    Alert(context);
    return;
  }
  const std::string& planId = plans[cursors[context].index].id;
  SendOrAlert(context, protocol::PlayPrePlanCommand(planId), planId);
}

void PrePlanDial::Tapped(const std::string& context) {
  auto found = std::find_if(plans.begin(), plans.end(), [this](const Plan& plan) { return plan.id == outputtingId; });
  if (outputtingId.empty() || found == plans.end()) return;
  MoveTo(cursors[context], static_cast<std::size_t>(found - plans.begin()));
  Show(context);
}

void PrePlanDial::KeepOnItsPlan(Cursor& cursor) const {
  if (plans.empty()) return;
  auto same = std::find_if(plans.begin(), plans.end(), [&cursor](const Plan& plan) { return plan.id == cursor.planId; });
  // Its plan is gone: stay at the same place, or the last plan when the list got shorter.
  MoveTo(cursor, same != plans.end() ? static_cast<std::size_t>(same - plans.begin())
                                     : std::min(cursor.index, plans.size() - 1));
}

void PrePlanDial::MoveTo(Cursor& cursor, std::size_t index) const {
  cursor.index = index;
  cursor.planId = plans[index].id;
}

// ---------------------------------------------------------------------------
// Controller reports

void PrePlanDial::MediaLibsReported(const json& message) {
  libraryKnown = true;
  libraryAsked = false;
  plans = PlansOf(message);
  for (auto& cursor : cursors) KeepOnItsPlan(cursor.second);
  ShowAll();
}

void PrePlanDial::OutputtingReported(const std::string& planId) {
  outputtingId = planId;
  ShowAll();
}

// ---------------------------------------------------------------------------
// The strip

std::string PrePlanDial::LivePayload(const std::string& context) {
  if (!libraryKnown) return Payload("", texts.loading, "");
  if (plans.empty()) return Payload("", texts.noPlans, "");
  const Cursor& cursor = cursors[context];
  const Plan& plan = plans[cursor.index];
  std::string position = std::to_string(cursor.index + 1) + "/" + std::to_string(plans.size());
  std::string mark = plan.id == outputtingId ? "● " + texts.outputting : std::string();
  return Payload(mark, plan.name.empty() ? texts.unnamed : plan.name, position);
}

std::string PrePlanDial::OfflinePayload(const std::string&) { return Payload("", texts.offline, ""); }

std::string PrePlanDial::Payload(const std::string& mark, const std::string& name, const std::string& position) const {
  return DumpCompact(json{{"mark", mark}, {"name", name}, {"position", position}, {"title", texts.prePlan}});
}

}  // namespace zq
