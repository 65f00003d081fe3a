#pragma once
// The XOR of a WebSocket payload with its 4-byte masking key (RFC 6455,
// 5.3), eight bytes at a time: masking and unmasking are the same. The host
// link masks every message it sends, a flood of reports spends a good part
// of its time here, and the controller link and the tools that read a
// client's frames undo it the same way. Header-only and pure: any thread.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::websocket {

// XORs byte i with maskingKey[i % 4].
inline void ApplyMask(uint8_t* data, std::size_t size, const uint8_t* maskingKey) {
  uint8_t repeated[8];
  for (int i = 0; i < 8; ++i) repeated[i] = maskingKey[i & 3];
  uint64_t wide;
  std::memcpy(&wide, repeated, 8);
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    chunk ^= wide;
    std::memcpy(data + i, &chunk, 8);
  }
  for (; i < size; ++i) data[i] ^= maskingKey[i & 3];
}

inline void ApplyMask(char* data, std::size_t size, const uint8_t* maskingKey) {
  ApplyMask(reinterpret_cast<uint8_t*>(data), size, maskingKey);
}

}  // namespace zq::websocket
