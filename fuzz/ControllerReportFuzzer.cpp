// Reads arbitrary texts as controller reports and checks the reader against
// a full parse of the same text: the same texts are valid, and the kind and
// every member of "data" read the same as the JSON helpers read them from
// the document; and the media-library reader (any text, whatever its kind)
// against the walk of the same document.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "StreamDeckSDK/JsonHelpers.h"
#include "bridge/PrePlanLibrary.h"
#include "controller/ControllerReport.h"

namespace {

using zq::ControllerReport;
using Field = ControllerReport::Field;

void Check(bool same) {
  if (!same) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  ControllerReport report;
  const bool read = report.Read(text, size);
  const nlohmann::json document = nlohmann::json::parse(text, text + size, nullptr, false, true);
  Check(read == !document.is_discarded());
  if (!read) return 0;

  Check(report.Kind() == zq::GetStringMember(document, "ZentriqMsg", ""));
  nlohmann::json members;
  zq::GetObjectMember(document, "data", members);
  for (int32_t fallback : {-1, 7}) {
    Check(report.Int(Field::kState, fallback) == zq::GetIntMember(members, "state", fallback));
    Check(report.Int(Field::kVolume, fallback) == zq::GetIntMember(members, "volume", fallback));
  }
  for (bool fallback : {false, true}) {
    Check(report.Bool(Field::kMute, fallback) == zq::GetBoolMember(members, "mute", fallback));
    Check(report.Bool(Field::kBlackScreen, fallback) == zq::GetBoolMember(members, "blackscreen", fallback));
    Check(report.Bool(Field::kBlackScreenSwitching, fallback) ==
          zq::GetBoolMember(members, "blackscreenSwitching", fallback));
  }
  for (const char* fallback : {"", "\x01"}) {
    Check(report.String(Field::kOutputtingPlanId, fallback) ==
          zq::GetStringMember(members, "outPutingPrePlanId", fallback));
  }
  const bool libraries = report.Kind() == "ZentriqMsg_GetMediaLibs";
  Check(libraries ? report.Document() == document : report.Document().is_null());
  // The one-pass reader of a media library against the walk of the document.
  zq::MediaLibraryAnswer library;
  Check(zq::ReadMediaLibrary(text, size, &library));
  const zq::MediaLibraryAnswer walked = zq::PrepareMediaLibrary(document);
  Check(library.pageText == walked.pageText && library.itemLines == walked.itemLines);
  Check(library.plans->Size() == walked.plans->Size());
  for (std::size_t i = 0; i < library.plans->Size(); ++i) {
    Check((*library.plans)[i].id == (*walked.plans)[i].id && (*library.plans)[i].name == (*walked.plans)[i].name);
  }
  return 0;
}
