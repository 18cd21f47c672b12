// Reading a message body that came from a peer: words and texts only as
// far as the body reaches, so a short or lying body reads as zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ce/CeMsg.h"

struct DowkeBody {
  const uint8_t* data;
  uint32_t len;

  static DowkeBody of(const CeMsg* msg) {
    if (msg == nullptr || msg->body == nullptr) return DowkeBody{nullptr, 0};
    return DowkeBody{reinterpret_cast<const uint8_t*>(msg->body), msg->head.bodyLen};
  }

  // 32-bit word n in host order, 0 when the body ends before it.
  uint32_t word(uint32_t n) const {
    uint32_t w = 0;
    if (data != nullptr && n < len / 4) memcpy(&w, data + 4 * n, 4);
    return w;
  }
  uint8_t byte(uint32_t off) const { return (data != nullptr && off < len) ? data[off] : 0; }
  // Signed 16-bit little-endian value at off, -1 when the body ends before it.
  int16_t id16(uint32_t off) const {
    if (data == nullptr || off >= len || len - off < 2) return -1;
    return int16_t(uint16_t(data[off] | (data[off + 1] << 8)));
  }
  // The text from off up to its NUL, the end of the body, or cap - 1 bytes
  // (and at most limit bytes when given), always terminated.
  void text(uint32_t off, char* out, size_t cap, size_t limit = SIZE_MAX) const {
    size_t n = 0;
    while (data != nullptr && off < len && n < len - off && n + 1 < cap && n < limit && data[off + n] != '\0') ++n;
    if (n > 0) memcpy(out, data + off, n);
    out[n] = '\0';
  }
};
