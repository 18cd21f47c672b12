/*
 * Carves a caller's buffer into parts and remembers where pointers into the buffer are stored, so
 * that the buffer can be copied to another address and repaired there. The buffer holds a header,
 * a table of pointer-field offsets and the data area. genSlistInit comes first, then parts are
 * taken and offsets registered. After a copy, genSlistModifyOffset has to run at the new address
 * before a stored pointer is followed. All state is in the header and no lock is taken.
 */
#include "gen/GenSlist.h"

#include <cstdio>
#include <cstring>

#include "gen/GenErr.h"

namespace {

GenSlistHdr* hdrOf(void* buff) { return static_cast<GenSlistHdr*>(buff); }
uint32_t* offsetTable(GenSlistHdr* h) { return reinterpret_cast<uint32_t*>(h + 1); }
char* bytesOf(void* buff) { return static_cast<char*>(buff); }

// Data size behind a header of hdrSize in a buffer of size bytes: an odd
// tail is dropped, so the area is the largest multiple of 4 that fits.
int64_t dataSizeFor(int64_t size, int64_t hdrSize) {
  int64_t data = size - hdrSize;
  // Callers round the result up, which yields the multiple of 4: size 103 with a 48-byte header
  // gives 55 - 4 = 51, rounded to 52, and 48 + 52 = 100 fits.
  if (size % 4 != 0) data -= 4;
  return data;
}

int64_t roundUp4(int64_t n) { return (n + 3) & ~int64_t(3); }

// Hands out `taken` bytes of the data area; the caller has checked they fit.
void* takePart(void* buff, uint32_t taken) {
  GenSlistHdr* h = hdrOf(buff);
  void* part = bytesOf(buff) + h->mCurOffset;
  h->mCurOffset += taken;
  h->mFreeSlistSize -= taken;
  return part;
}

// The size of an aligned part of `size` bytes that the free data area
// still holds; -1 after the error text.
int64_t alignedPartSize(void* buff, int size) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL buff for genSlistNextPtr()\n");
    return -1;
  }
  // Rounded in 64 bits, so a size near INT_MAX cannot overflow; 5 becomes 8, and 0 yields an empty
  // part.
  int64_t rounded = roundUp4(size);
  if (size < 0 || rounded > hdrOf(buff)->mFreeSlistSize) {
    genErrSet("Invalid size(%d/%d/%d) for gSNextPtr()\n", size, int(rounded), int(hdrOf(buff)->mFreeSlistSize));
    return -1;
  }
  return rounded;
}

bool isRegistered(GenSlistHdr* h, uint32_t offset) {
  // Only the first mNumOfUsedPtr entries count; those behind them may be stale or never written.
  for (uint32_t i = 0; i < h->mNumOfUsedPtr; ++i)
    if (offsetTable(h)[i] == offset) return true;
  return false;
}

// The pointer field at data offset `offset` lies wholly inside the data
// area of a buffer at `base` of `size` bytes.
bool fieldInside(const GenSlistHdr* h, uintptr_t base, uint32_t size, uintptr_t field) {
  uintptr_t first = base + h->mSlistOffset;
  // The upper bound is tested before the subtraction, which is unsigned and would wrap for a field
  // beyond the end.
  return field >= first && field <= base + size && base + size - field >= GEN_SLIST_PTR_SIZE;
}

// Adds the distance to each registered field, whatever it holds, so a registered field has to
// contain an address inside the buffer.
void rebaseFields(void* buff, uintptr_t distance) {
  GenSlistHdr* h = hdrOf(buff);
  uintptr_t base = reinterpret_cast<uintptr_t>(buff);
  char* data = bytesOf(buff) + h->mSlistOffset;
  for (uint32_t i = 0; i < h->mNumOfUsedPtr; ++i) {
    char* field = data + offsetTable(h)[i];
    // A field that a shrunken buffer no longer holds, or an offset table
    // that came damaged with the copy, must not be written through.
    if (!fieldInside(h, base, h->mBuffSize, reinterpret_cast<uintptr_t>(field))) {
      genErrSet("Invalid pData(0x%p) for mBuffAddr(0x%p) mSlistOffset(%d) mBuffSize(%d)", static_cast<void*>(field),
                buff, int(h->mSlistOffset), int(h->mBuffSize));
      continue;
    }
    uintptr_t value;
    // Fields lie on 4-byte boundaries, which may be too weak for a pointer, hence the copy instead
    // of a direct access.
    memcpy(&value, field, sizeof value);
    // Unsigned wrapping makes moves to lower addresses work too: going from 0x5000 to 0x3000 turns
    // 0x5010 into 0x3010.
    value += distance;
    memcpy(field, &value, sizeof value);
  }
}

}  // namespace

int genSlistInit(void* buff, int size, int numOfPtr) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL buff for genSlistInit()\n");
    return 0;
  }
  // A negative count is taken as 0 here only to give the message a sensible header size; the test
  // below refuses it.
  int64_t hdrSize = int64_t(sizeof(GenSlistHdr)) + 4 * int64_t(numOfPtr < 0 ? 0 : numOfPtr);
  int64_t data = dataSizeFor(size, hdrSize);
  if (numOfPtr < 0 || data <= 0) {
    genErrSet("Invalid size(%d/%d/%d) for genSlistInit()\n", int(data), size, int(hdrSize));
    return 0;
  }
  GenSlistHdr* h = hdrOf(buff);
  h->mBuffAddr = reinterpret_cast<uintptr_t>(buff);
  h->mBuffSize = uint32_t(size);
  h->mSlistOffset = uint32_t(hdrSize);
  h->mTotSlistSize = h->mFreeSlistSize = uint32_t(roundUp4(data));
  h->mCurOffset = uint32_t(hdrSize);
  h->mNumOfPtr = uint32_t(numOfPtr);
  h->mNumOfUsedPtr = 0;
  h->mIsValid = 1;
  return 1;
}

// Has no room for offsets, so gSAddOffset refuses every call on such a buffer.
int genSlistInit(void* buff, int size) { return genSlistInit(buff, size, 0); }

// Registers a pointer field by its offset from the start of the data area, not of the buffer. Only
// the position is recorded; the field itself is neither read nor written.
int gSAddOffset(void* buff, int offset) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for gSAddOffset()\n");
    return 0;
  }
  GenSlistHdr* h = hdrOf(buff);
  if (h->mNumOfUsedPtr >= h->mNumOfPtr) {
    genErrSet("Invalid NumOfPtr(%d/%d)\n", int(h->mNumOfPtr), int(h->mNumOfUsedPtr));
    return 0;
  }
  if (offset < 0 || offset % 4 != 0 || int64_t(offset) > int64_t(h->mTotSlistSize) - GEN_SLIST_PTR_SIZE) {
    genErrSet("Invalid offset(%d/%d/%d)\n", offset, int(h->mTotSlistSize), int(GEN_SLIST_PTR_SIZE));
    return 0;
  }
  offsetTable(h)[h->mNumOfUsedPtr++] = uint32_t(offset);
  return 1;
}

// Takes a part and registers the field at `offset`, which the caller fills in. With `unique` set,
// a field already registered is not entered again and uses up no table entry.
void* genSlistNextPtr(void* buff, int size, int offset, int unique) {
  // Checked before the offset is registered, so a part that does not fit leaves no entry behind.
  int64_t rounded = alignedPartSize(buff, size);
  if (rounded < 0) return nullptr;
  if (!(unique && offset >= 0 && isRegistered(hdrOf(buff), uint32_t(offset))) && !gSAddOffset(buff, offset))
    return nullptr;
  return takePart(buff, uint32_t(rounded));
}

void* gSNextPtr(void* buff, int size) {
  int64_t rounded = alignedPartSize(buff, size);
  return rounded < 0 ? nullptr : takePart(buff, uint32_t(rounded));
}

// Does not round: size 5 moves mCurOffset by 5, so the next part may start off a 4-byte boundary.
void* gSNextPtrNoChkAlign(void* buff, int size) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for gSNextPtrNoChkAlign()\n");
    return nullptr;
  }
  GenSlistHdr* h = hdrOf(buff);
  if (size < 0 || uint32_t(size) > h->mFreeSlistSize) {
    genErrSet("Invalid size(%d/%d) for gSNextPtrNoChkAlign()\n", size, int(h->mFreeSlistSize));
    return nullptr;
  }
  return takePart(buff, uint32_t(size));
}

// Forgets the offset registered last; the part and the field stay as they are.
int genSlistDelOffset(void* buff) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for genSlistDelOffset()\n");
    return 0;
  }
  GenSlistHdr* h = hdrOf(buff);
  if (h->mNumOfUsedPtr == 0) {
    genErrSet("Invalid NumOfUsedPtr(%d)\n", int(h->mNumOfUsedPtr));
    return 0;
  }
  --h->mNumOfUsedPtr;
  return 1;
}

void* genSlistModifyOffset(void* buff, int newSize, int check) {
  (void)check;  // fields outside the buffer are skipped and reported either way
  if (buff == nullptr) {
    genErrSet("Invalid NULL for genSlistModifyOffset()\n");
    return nullptr;
  }
  GenSlistHdr* h = hdrOf(buff);
  if (!h->mIsValid || h->mBuffAddr == 0) {
    genErrSet("Invalid buff, mIsValid(%d), mBuffAddr(%p)\n", int(h->mIsValid), reinterpret_cast<void*>(h->mBuffAddr));
    return nullptr;
  }
  // mCurOffset counts from the buffer start, so this demands that everything handed out still fits
  // the new size.
  if (newSize < 0 || h->mCurOffset > uint32_t(newSize)) {
    genErrSet("Invalid size(%d/%d) for gSModifyOffset()\n", int(h->mCurOffset), newSize);
    return nullptr;
  }
  int64_t data = dataSizeFor(newSize, h->mSlistOffset);
  if (data <= 0) {
    genErrSet("Invalid size(%d/%d/%d) for genSlistModifyOffset()\n", int(data), newSize, int(h->mSlistOffset));
    return nullptr;
  }
  uintptr_t here = reinterpret_cast<uintptr_t>(buff);
  // Taken before mBuffAddr is replaced. A copy from 0x1000 to 0x1800 gives 0x800; a second call at
  // the same place gives 0 and changes no pointer.
  uintptr_t distance = here - h->mBuffAddr;
  // Has to be worked out from the old total, before that is overwritten, to carry the used amount
  // over to the new size.
  uint32_t handedOut = h->mTotSlistSize - h->mFreeSlistSize;
  h->mBuffAddr = here;
  h->mBuffSize = uint32_t(newSize);
  h->mTotSlistSize = uint32_t(roundUp4(data));
  h->mFreeSlistSize = h->mTotSlistSize - handedOut;
  // Runs after mBuffSize is updated, since the bounds test uses it. Skipped fields do not make the
  // call fail; they only leave a reason.
  rebaseFields(buff, distance);
  return bytesOf(buff) + h->mSlistOffset;
}

// Frees all parts and forgets the registered offsets, but keeps the table's capacity and the data
// bytes.
void* genSlistClean(void* buff) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for genSlistClean()\n");
    return nullptr;
  }
  GenSlistHdr* h = hdrOf(buff);
  h->mFreeSlistSize = h->mTotSlistSize;
  h->mCurOffset = h->mSlistOffset;
  h->mNumOfUsedPtr = 0;
  return buff;
}

// Counts from the data area, like gSAddOffset, and does not check the offset against its size.
void* genSlistGetDataPtr(void* buff, int offset) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for genSlistGetDataPtr()\n");
    return nullptr;
  }
  return bytesOf(buff) + hdrOf(buff)->mSlistOffset + offset;
}

// Offset at which the next part will start; read it before taking a part whose fields are to be
// registered.
int genSlistGetOffset(void* buff) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for genSlistGetOffset()\n");
    return 0;
  }
  return int(hdrOf(buff)->mCurOffset - hdrOf(buff)->mSlistOffset);
}

int genSlistGetHdrSize(void* buff) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for genSlistGetHdrSize()\n");
    return 0;
  }
  // Counts the table's full capacity, not just the entries in use.
  return int(genSlistHdrSize(hdrOf(buff)->mNumOfPtr));
}

int genSlistGetUsedSize(void* buff) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for genSlistGetUsedSize()\n");
    return 0;
  }
  // Includes header and table, so it is also the smallest new size that genSlistModifyOffset lets
  // past its first size test.
  return int(hdrOf(buff)->mCurOffset);
}

int genSlistGetDataSize(void* buff) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for genSlistGetDataSize()\n");
    return 0;
  }
  return int(hdrOf(buff)->mCurOffset) - int(genSlistHdrSize(hdrOf(buff)->mNumOfPtr));
}

// Puts the dump into genErrText, replacing an earlier reason, and returns its length.
int genSlistDebug(void* buff, const char* title) {
  if (buff == nullptr) {
    genErrSet("Invalid NULL for genSlistDebug()\n");
    return 0;
  }
  const GenSlistHdr* h = hdrOf(buff);
  genErrSet(
      "\n==============================================================\n[%s]\nmBuffAddr(0x%p) mBuffSize(%d)\n"
      "mSlistOffset(%d) mTotSlistSize(%d) mFreeSlistSize(%d)\n"
      "mCurOffset(%d)\tmNumOfPtr(%d) mNumOfUsedPtr(%d) mIsValid(%d)\n"
      "==============================================================\n",
      title ? title : "Debug", reinterpret_cast<void*>(h->mBuffAddr), int(h->mBuffSize), int(h->mSlistOffset),
      int(h->mTotSlistSize), int(h->mFreeSlistSize), int(h->mCurOffset), int(h->mNumOfPtr),
      int(h->mNumOfUsedPtr), int(h->mIsValid));
  return int(strlen(genErrText));
}

int genSlistChkValidity(void* buff, const void* addr) {
  if (buff == nullptr || addr == nullptr) {
    genErrSet("Invalid NULL(0x%p,0x%p) for genSlistChkValidity()\n", buff, addr);
    return 0;
  }
  const GenSlistHdr* h = hdrOf(buff);
  // Compares with the recorded mBuffAddr, not with buff: in a fresh copy, addresses of the old
  // place pass until genSlistModifyOffset has run. A whole pointer field has to fit at the
  // address.
  if (!fieldInside(h, h->mBuffAddr, h->mBuffSize, reinterpret_cast<uintptr_t>(addr))) {
    genErrSet("Invalid pData(0x%p) for mBuffAddr(0x%p), mSlistOffset(%d), mBuffSize(%d)", addr,
              reinterpret_cast<void*>(h->mBuffAddr), int(h->mSlistOffset), int(h->mBuffSize));
    return 0;
  }
  return 1;
}
