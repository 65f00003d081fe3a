#pragma once
// PrePlanDial: the pre-plan pickers. Turning moves a cursor through the
// pre-plans of the controller's media library, in the library's order;
// pressing plays the plan under the cursor; tapping the strip moves the
// cursor to the plan being output. Each dial has its own cursor, kept on the
// same plan when the library changes (or at the same place when that plan is
// gone). The strip (the plugin's layout "layouts/preplan.json") shows the
// title, the position ("3/12"), the plan's name as plain text cut to fit, and
// a mark when that plan is the one being output. Without a library the dial
// asks for it; an empty library is said so on the strip.
//
// Threads: see DialKind.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bridge/DialKind.h"
#include "bridge/PrePlanLibrary.h"

namespace zq {

class PrePlanDial : public DialKind {
 public:
  struct Plan {
    std::string id;
    std::string name;  // as shown: plain, cut to kMaxNameCharacters
  };
  static constexpr std::size_t kMaxNameCharacters = 20;

  PrePlanDial(const Outputs& outputs, const DialTexts& texts, LockedStrips& lockedStrips);

  // The library comes read (on the link worker, without the plugin's lock);
  // the text form is for tests.
  void MediaLibsReported(std::shared_ptr<const PrePlanLibrary> library);
  void MediaLibsReported(const json& message) { MediaLibsReported(PrePlanLibrary::Of(message)); }
  void OutputtingReported(const std::string& planId);

  // The pre-plans of a media-library answer, in the library's order, each
  // identifier once, the names made fit for the strip (unnamed: empty).
  static std::vector<Plan> PlansOf(const json& message);
  // Control characters become spaces; longer texts are cut and end in "…".
  static std::string StripText(const std::string& text, std::size_t maxCharacters);

 protected:
  void Appeared(const std::string& context, const json& settings) override;
  void Disappeared(const std::string& context) override { cursors.erase(context); }
  void Rotated(const std::string& context, int32_t ticks, int64_t atMs) override;
  void Pressed(const std::string& context) override;
  void Tapped(const std::string& context) override;
  // The plan being output; the library's names are kept for the next connection.
  void Forget() override { outputtingId.clear(); }
  void Resync() override;
  std::string LivePayload(const std::string& context) override;
  std::string OfflinePayload(const std::string& context) override;

 private:
  struct Cursor {
    std::size_t index = 0;
    std::string planId;
  };

  void AskForLibrary();
  // Puts a cursor back onto its plan after the library changed (or onto the
  // library's first plan when it had none).
  void KeepOnItsPlan(Cursor& cursor) const;
  // Moves a cursor to the plan at index, which the library holds.
  void MoveTo(Cursor& cursor, std::size_t index) const;
  std::string Payload(const std::string& mark, const std::string& name, const std::string& position) const;

  std::map<std::string, Cursor> cursors;
  // Shared with the keys: the names are made fit for the strip when shown.
  std::shared_ptr<const PrePlanLibrary> plans = std::make_shared<const PrePlanLibrary>(std::vector<PrePlanEntry>());
  bool libraryKnown = false;
  bool libraryAsked = false;
  std::string outputtingId;
};

}  // namespace zq
