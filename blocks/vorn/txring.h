// A transmit ring: a fixed array of COUNT slots of SLOT bytes, filled at the
// write index and drained at the read index, both advanced modulo COUNT.
// Empty when the indices are equal, so it holds COUNT - 1 messages at most.
//
// A message is copied once, as its first `len` bytes; nothing is allocated
// per message.  A full ring refuses the new message and counts it; what it
// holds stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <size_t SLOT, size_t COUNT>
class VornTxRing {
 public:
  static constexpr size_t SLOT_SIZE = SLOT;
  static constexpr size_t SLOT_COUNT = COUNT;

  uint32_t mWrite = 0;
  uint32_t mRead = 0;
  uint32_t mDropped = 0;  // messages refused because the ring was full

  bool mEmpty() const { return mWrite == mRead; }
  bool mFull() const { return (mWrite + 1) % COUNT == mRead; }
  size_t mCount() const { return (mWrite + COUNT - mRead) % COUNT; }

  // 1 when stored; 0 when the ring is full (counted) or the message does not
  // fit a slot.
  int mPut(const uint8_t* msg, size_t len) {
    if (len > SLOT || (msg == nullptr && len != 0)) return 0;
    if (mFull()) {
      ++mDropped;
      return 0;
    }
    if (len != 0) memcpy(mSlot[mWrite], msg, len);
    mLen[mWrite] = uint16_t(len);
    mWrite = (mWrite + 1) % COUNT;
    return 1;
  }

  // The oldest message and its length, or null when empty.
  const uint8_t* mFront(uint16_t* len) const {
    if (mEmpty()) return nullptr;
    *len = mLen[mRead];
    return mSlot[mRead];
  }

  void mPop() {
    if (!mEmpty()) mRead = (mRead + 1) % COUNT;
  }

  void mClear() {
    mWrite = 0;
    mRead = 0;
  }

 private:
  uint8_t mSlot[COUNT][SLOT];
  uint16_t mLen[COUNT];
};
