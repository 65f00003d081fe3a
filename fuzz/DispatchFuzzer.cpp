// Feeds arbitrary received bytes to MiniWebSocket::Dispatch, without a socket.
// The first input byte picks where the rest is cut in two, and also a piece
// length (1-256 bytes); the bytes are dispatched once whole, once in those two
// pieces and once in pieces of that length, with a Dispatch after each piece
// (a large frame that arrives over many reads). Every way must deliver the
// same messages, except that the whole run stops early where a frame too
// large to deliver made it drop the buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller/MiniWebSocket.h"
#include "tools/OfflineLinkEnv.h"

namespace {

struct Delivery {
  std::string payload;
  int32_t opcode;
  bool operator==(const Delivery& other) const { return payload == other.payload && opcode == other.opcode; }
};

// Dispatches data[0, size) fed at the given cuts (ascending, each at most size).
std::vector<Delivery> DispatchInPieces(const uint8_t* data, std::size_t size, const std::vector<std::size_t>& cuts) {
  std::vector<Delivery> deliveries;
  const auto collect = [&](const uint8_t* payload, int32_t length, int32_t opcode) {
    if (length < 0 || static_cast<std::size_t>(length) > size) std::abort();
    if (opcode != 0 && opcode != 1 && opcode != 2) std::abort();
    // Copying reads every payload byte, so ASan sees any pointer out of bounds.
    deliveries.push_back({std::string(reinterpret_cast<const char*>(payload), static_cast<std::size_t>(length)),
                          opcode});
  };
  // Never connected; a client that could reach nothing if it tried.
  static zq::tools::OfflineLinkEnv offline;
  zq::MiniWebSocket ws(offline);
  std::size_t fed = 0;
  for (std::size_t cut : cuts) {
    ws.FeedReceivedBytesForTest(data + fed, cut - fed);
    fed = cut;
    ws.Dispatch(collect);
  }
  ws.FeedReceivedBytesForTest(data + fed, size - fed);
  ws.Dispatch(collect);
  if (ws.ReceiveBufferSizeForTest() > size) std::abort();
  return deliveries;
}

// The same messages, in the same order: the whole run may stop earlier.
void ExpectSameStart(const std::vector<Delivery>& whole, const std::vector<Delivery>& pieces) {
  if (whole.size() > pieces.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (!(whole[i] == pieces[i])) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = size > 1 ? data[0] % size : 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  ++data;
  --size;
  const std::vector<Delivery> whole = DispatchInPieces(data, size, {});
  ExpectSameStart(whole, DispatchInPieces(data, size, {cut > size ? size : cut}));
  std::vector<std::size_t> cuts;
  for (std::size_t at = piece; at < size; at += piece) cuts.push_back(at);
  ExpectSameStart(whole, DispatchInPieces(data, size, cuts));
  return 0;
}
