// Carver of a shared block: a record at the block's start that hands out
// the parts of the block one after another on 4-byte boundaries.  The first
// part is the container header, which begins with the record itself, so
// only the header's size beyond the record is counted for it.
//
// The record keeps the address the block had in the process that laid it
// out, for inspection only: every address is formed from the address at
// which the current process sees the block.
#pragma once

#include <cstdint>

struct GenShmMat {
  uintptr_t mBuffAddr;
  uint32_t mBuffSize;
  uint32_t mSlistOffset;  // the record's own size
  uint32_t mTotSlistSize;
  uint32_t mFreeSlistSize;
  uint32_t mCurOffset;
  uint32_t mFirstPart;

  static int mInit(void* block, int size);
  static void* mNextPtr(void* block, int size);
  static int mClean(GenShmMat* rec);
};

constexpr uint32_t genAlign4(uint32_t size) { return (size + 3u) & ~3u; }

// Needed size of a container laid out as header, offset table and n
// elements; 0 when it does not fit 32 bits.
uint32_t genShmNeededSize(uint32_t hdrSize, uint32_t n, uint32_t eleSize);

// Zeroes the assigned bytes and carves them into the header, the offset
// table (whose offset goes to *tableOffset) and n zeroed elements, each
// listed in the table.  `who` names the container in the reasons.  The
// needed size goes to *needed (optional) once it is known to fit.
int genShmLayout(void* block, uint32_t assigned, uint32_t hdrSize, uint32_t n, uint32_t eleSize, const char* who,
                 uint32_t* needed, uint32_t* tableOffset);
