/*
 * Carves a block of memory into consecutive parts and lays out a container in it. genShmLayout
 * zeroes the block, starts the record with mInit, then takes header, offset table and elements
 * from mNextPtr in that order. Each take moves the record's mCurOffset forward and lowers
 * mFreeSlistSize by the same rounded amount. Nothing here takes a lock, so a layout has to finish
 * before others use the block.
 */
#include "gen/GenShmMat.h"

#include <climits>
#include <cstring>

#include "gen/GenErr.h"

namespace {

constexpr uint32_t REC_SIZE = sizeof(GenShmMat);

}  // namespace

int GenShmMat::mInit(void* block, int size) {
  if (block == nullptr) {
    genErrSet("Invalid NULL buff for mInit()\n");
    return 0;
  }
  // Together with the rounding up at the end this cuts the size down to a multiple of 4. With a
  // 32-byte record, size 101 gives 65, rounded to 68, just as size 100 does.
  int64_t carvable = int64_t(size) - REC_SIZE - (size % 4 != 0 ? 4 : 0);
  if (carvable <= 0) {
    genErrSet("Invalid size(%d/%d/%d) for mInit()\n", int(carvable), size, int(REC_SIZE));
    return 0;
  }
  GenShmMat* rec = static_cast<GenShmMat*>(block);
  rec->mBuffAddr = reinterpret_cast<uintptr_t>(block);
  rec->mBuffSize = uint32_t(size);
  rec->mSlistOffset = REC_SIZE;
  rec->mTotSlistSize = rec->mFreeSlistSize = genAlign4(uint32_t(carvable));
  rec->mCurOffset = REC_SIZE;
  rec->mFirstPart = 1;
  return 1;
}

void* GenShmMat::mNextPtr(void* block, int size) {
  if (block == nullptr) {
    genErrSet("Invalid NULL buff for mNextPtr()\n");
    return nullptr;
  }
  GenShmMat* rec = static_cast<GenShmMat*>(block);
  // mCurOffset already stands behind the record, so a 64-byte header with a 32-byte record counts
  // 32 and the next part starts at 64.
  int64_t counted = rec->mFirstPart ? int64_t(size) - REC_SIZE : int64_t(size);
  int64_t rounded = counted <= 0 ? 0 : (counted + 3) & ~int64_t(3);
  if (size < 0 || rounded > rec->mFreeSlistSize) {
    genErrSet("Invalid size(%d/%d/%d) for gSNextPtr()\n", size, int(rounded), int(rec->mFreeSlistSize));
    return nullptr;
  }
  void* part = static_cast<char*>(block) + rec->mCurOffset;
  rec->mCurOffset += uint32_t(rounded);
  rec->mFreeSlistSize -= uint32_t(rounded);
  rec->mFirstPart = 0;
  return part;
}

// Makes the whole carvable area free again; the bytes in it stay as they are.
int GenShmMat::mClean(GenShmMat* rec) {
  if (rec == nullptr) {
    genErrSet("Invalid NULL for mClean()\n");
    return 0;
  }
  rec->mFreeSlistSize = rec->mTotSlistSize;
  rec->mCurOffset = rec->mSlistOffset;
  return 1;
}

// Sums in 64 bits: header 100, n 10 and element size 12 give 100 + 40 + 120 = 260. The limit is
// INT32_MAX because the carver takes sizes as int.
uint32_t genShmNeededSize(uint32_t hdrSize, uint32_t n, uint32_t eleSize) {
  uint64_t size = uint64_t(genAlign4(hdrSize)) + 4 * uint64_t(n) + uint64_t(genAlign4(eleSize)) * n;
  return size > INT32_MAX ? 0 : uint32_t(size);
}

int genShmLayout(void* block, uint32_t assigned, uint32_t hdrSize, uint32_t n, uint32_t eleSize, const char* who,
                 uint32_t* needed, uint32_t* tableOffset) {
  bool array = strcmp(who, "GenShmArray") == 0;
  if (block == nullptr) {
    genErrSet("Invalid NULL buff for mInit()\n");
    return 0;
  }
  // Runs before the size check, so a block refused as too small has lost its contents too.
  std::memset(block, 0, assigned);
  uint32_t size = genShmNeededSize(hdrSize, n, eleSize);
  if (size == 0 || assigned < size) {
    genErrSet("too small assigned shm (%d)/(%d)", size == 0 ? -1 : int(size), int(assigned));
    return 0;
  }
  // The record gets the needed size, not the assigned one, so spare bytes at the end are never
  // carved.
  if (!GenShmMat::mInit(block, int(size))) {
    genErrSet("<%s::mInit> pMat->mInit(%d) fail\n", who, int(size));
    return 0;
  }
  if (needed) *needed = size;
  if (GenShmMat::mNextPtr(block, int(genAlign4(hdrSize))) == nullptr) {
    if (!array) genErrSet("<%s::mInit> pMat->mNextPtr(%d) Fail", who, int(genAlign4(hdrSize)));
    return 0;
  }
  char* table = static_cast<char*>(GenShmMat::mNextPtr(block, int(4 * n)));
  if (table == nullptr) {
    genErrSet(array ? "<<%s::mInit> pMat->mNextPtr(%d) Fail" : "<%s::mInit> pMat->mNextPtr(%d) Fail", who,
              int(4 * n));
    return 0;
  }
  *tableOffset = uint32_t(table - static_cast<char*>(block));
  for (uint32_t k = 0; k < n; ++k) {
    char* ele = static_cast<char*>(GenShmMat::mNextPtr(block, int(eleSize)));
    if (ele == nullptr) {
      genErrSet(array ? "<%s::mInit> pMat->mNextPtr(%d)  Fail" : "<%s::mInit> pMat->mNextPtr(%d) Fail", who,
                int(eleSize));
      return 0;
    }
    uint32_t offset = uint32_t(ele - static_cast<char*>(block));
    std::memcpy(table + 4 * k, &offset, sizeof offset);
  }
  return 1;
}
