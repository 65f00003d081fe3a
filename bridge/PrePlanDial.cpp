/*
 * Turns dial events into cursor moves and play commands over one library snapshot that all these
 * dials share, and builds the strip's JSON from the same state. Library and output reports replace
 * the shared state and redraw every dial; turns and taps redraw only their own. Code that indexes
 * the library trusts the cursor's index, so each new library must put every cursor back in range
 * before anything is drawn.
 */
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
    // Where char is signed, the UTF-8 bytes from 0x80 up are negative and would pass the test
    // below 0x20, turning accented letters into spaces.
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  std::string cut = KeyPresenter::CutToCharacters(plain, maxCharacters);
  if (cut.size() == plain.size()) return plain;
  // One character is given up for the ellipsis: with a limit of 20, a longer text keeps 19.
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
  // A context that is already in the map keeps its cursor, since emplace doesn't overwrite.
  KeepOnItsPlan(cursors.emplace(context, Cursor{}).first->second);
  if (!libraryKnown) AskForLibrary();
  Ask(protocol::kQueryGetPrePlanUsingMark);
}

void PrePlanDial::Resync() {
  // A new connection answers only what is asked on it.
  libraryAsked = false;
  // Asked even when a library is known; the old one stays in use until the answer replaces it.
  AskForLibrary();
  Ask(protocol::kQueryGetPrePlanUsingMark);
}

void PrePlanDial::AskForLibrary() {
  if (libraryAsked) return;
  // A request that Ask reports as failed leaves the flag false, so the next turn or press tries
  // again.
  libraryAsked = Ask(protocol::kQueryGetMediaLibs);
}

void PrePlanDial::Rotated(const std::string& context, int32_t ticks, int64_t /*atMs*/) {
  if (!libraryKnown) {
    AskForLibrary();
    return;
  }
  if (plans->Empty()) return;
  Cursor& cursor = cursors[context];
  int64_t last = static_cast<int64_t>(plans->Size()) - 1;
  // Signed 64-bit arithmetic keeps a turn below zero from wrapping: with 12 plans, index 3 and -5
  // ticks gives -2, clamped to 0; index 10 and +5 gives 15, clamped to 11.
  MoveTo(cursor, static_cast<std::size_t>(std::clamp<int64_t>(static_cast<int64_t>(cursor.index) + ticks, 0, last)));
  Show(context);
}

void PrePlanDial::Pressed(const std::string& context) {
  if (!libraryKnown || plans->Empty()) {
    if (!libraryKnown) AskForLibrary();
    Alert(context);
    return;
  }
  const std::string& planId = (*plans)[cursors[context].index].id;
  SendOrAlert(context, protocol::PlayPrePlanCommand(planId), planId);
}

void PrePlanDial::Tapped(const std::string& context) {
  // Needs no libraryKnown test: until a library arrives, plans is an empty one, not null, and
  // nothing is found in it.
  const std::size_t found = outputtingId.empty() ? PrePlanLibrary::kNotFound : plans->Find(outputtingId);
  if (found == PrePlanLibrary::kNotFound) return;
  MoveTo(cursors[context], found);
  Show(context);
}

// An empty library leaves index and planId untouched, so a later one that holds the plan gets the
// cursor back onto it. Otherwise, a cursor at index 9 whose plan is missing from a library of 6
// lands on 5 and takes that plan's id.
void PrePlanDial::KeepOnItsPlan(Cursor& cursor) const {
  if (plans->Empty()) return;
  const std::size_t same = plans->Find(cursor.planId);
  // Its plan is gone: stay at the same place, or the last plan when the list got shorter.
  MoveTo(cursor, same != PrePlanLibrary::kNotFound ? same : std::min(cursor.index, plans->Size() - 1));
}

void PrePlanDial::MoveTo(Cursor& cursor, std::size_t index) const {
  cursor.index = index;
  cursor.planId = (*plans)[index].id;
}

// ---------------------------------------------------------------------------
// Controller reports

void PrePlanDial::MediaLibsReported(std::shared_ptr<const PrePlanLibrary> library) {
  libraryKnown = true;
  libraryAsked = false;
  // The one it replaces is freed by whoever holds it last (see KeyPresenter).
  plans = std::move(library);
  // Must run after the swap and before ShowAll, because LivePayload reads the plan at each
  // cursor's index unchecked.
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
  if (plans->Empty()) return Payload("", texts.noPlans, "");
  const Cursor& cursor = cursors[context];
  const PrePlanEntry& plan = (*plans)[cursor.index];
  std::string position = std::to_string(cursor.index + 1) + "/" + std::to_string(plans->Size());
  std::string mark = plan.id == outputtingId ? "● " + texts.outputting : std::string();
  const std::string name = StripText(plan.name, kMaxNameCharacters);
  return Payload(mark, name.empty() ? texts.unnamed : name, position);
}

std::string PrePlanDial::OfflinePayload(const std::string&) { return Payload("", texts.offline, ""); }

std::string PrePlanDial::Payload(const std::string& mark, const std::string& name, const std::string& position) const {
  // All four keys are written even when empty, so an earlier mark or position doesn't linger on
  // the strip.
  return DumpCompact(json{{"mark", mark}, {"name", name}, {"position", position}, {"title", texts.prePlan}});
}

}  // namespace zq
