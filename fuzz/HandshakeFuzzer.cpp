// Feeds arbitrary bytes to the scan of the answer to the opening handshake,
// as the link reads it: whole, and as every prefix that a slow controller
// could have sent so far. A prefix never completes beyond its own end, and
// once a prefix is judged (complete, or refused), every longer one is judged
// the same way.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "controller/MiniWebSocket.h"

namespace {

using zq::websocket::HandshakeScan;

struct Judgement {
  HandshakeScan scan;
  std::size_t consumed = 0;
  std::string statusLine;
};

Judgement Scan(const uint8_t* data, std::size_t size) {
  Judgement j;
  j.scan = zq::websocket::ScanHandshakeResponse(data, size, &j.consumed, &j.statusLine);
  if (j.scan == HandshakeScan::kComplete && (j.consumed == 0 || j.consumed > size)) std::abort();
  if (j.statusLine.size() > 255) std::abort();
  return j;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const Judgement whole = Scan(data, size);
  for (std::size_t prefix = 0; prefix <= size; ++prefix) {
    const Judgement part = Scan(data, prefix);
    if (part.scan == HandshakeScan::kIncomplete) continue;
    if (part.scan != whole.scan || part.consumed != whole.consumed || part.statusLine != whole.statusLine) std::abort();
  }
  return 0;
}
