// Feeds arbitrary received bytes to MiniWebSocket::Dispatch, without a socket.
// The first input byte picks where the rest is cut in two; the bytes are
// dispatched once whole and once in those two pieces with a Dispatch between
// them. Both must deliver the same messages, except that the whole run stops
// early where a frame too large to deliver made it drop the buffer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller/MiniWebSocket.h"

namespace {

struct Delivery {
  std::string payload;
  int32_t opcode;
  bool operator==(const Delivery& other) const { return payload == other.payload && opcode == other.opcode; }
};

std::vector<Delivery> DispatchInTwoPieces(const uint8_t* data, std::size_t size, std::size_t cut) {
  std::vector<Delivery> deliveries;
  const auto collect = [&](const uint8_t* payload, int32_t length, int32_t opcode) {
    if (length < 0 || static_cast<std::size_t>(length) > size) std::abort();
    if (opcode != 0 && opcode != 1 && opcode != 2) std::abort();
    // Copying reads every payload byte, so ASan sees any pointer out of bounds.
    deliveries.push_back({std::string(reinterpret_cast<const char*>(payload), static_cast<std::size_t>(length)),
                          opcode});
  };
  zq::MiniWebSocket ws;
  ws.FeedReceivedBytesForTest(data, cut);
  ws.Dispatch(collect);
  ws.FeedReceivedBytesForTest(data + cut, size - cut);
  ws.Dispatch(collect);
  if (ws.ReceiveBufferSizeForTest() > size) std::abort();
  return deliveries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t cut = size > 1 ? data[0] % size : 0;
  ++data;
  --size;
  const std::vector<Delivery> whole = DispatchInTwoPieces(data, size, size);
  const std::vector<Delivery> pieces = DispatchInTwoPieces(data, size, cut > size ? size : cut);
  if (whole.size() > pieces.size()) std::abort();
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (!(whole[i] == pieces[i])) std::abort();
  }
  return 0;
}
