// Offset list: a caller's buffer turned into a small heap that hands out
// parts one after another and remembers where pointer fields lie in them,
// so that after the whole buffer has been copied elsewhere (another
// process's mapping, a larger buffer) one call re-bases every such pointer.
//
// The header sits at the buffer's start: the address the buffer had when it
// was set up (pointer sized, so the buffer has to be aligned for a pointer),
// eight 32-bit words and the table of registered offsets.  Registered
// offsets count from the start of the data area and name pointer-sized
// fields; parts are handed out on 4-byte boundaries, so those fields are
// read and written as byte copies.
#pragma once

#include <cstdint>

struct GenSlistHdr {
  uintptr_t mBuffAddr;
  uint32_t mBuffSize;
  uint32_t mSlistOffset;  // header size with the offset table; the data area starts here
  uint32_t mTotSlistSize;
  uint32_t mFreeSlistSize;
  uint32_t mCurOffset;
  uint32_t mNumOfPtr;
  uint32_t mNumOfUsedPtr;
  uint32_t mIsValid;
  // mNumOfPtr 32-bit offsets follow
};

// Header size for n offset slots.
constexpr uint32_t genSlistHdrSize(uint32_t numOfPtr) { return uint32_t(sizeof(GenSlistHdr)) + 4 * numOfPtr; }
// Width of a registered pointer field.
constexpr uint32_t GEN_SLIST_PTR_SIZE = sizeof(uintptr_t);

int genSlistInit(void* buff, int size, int numOfPtr);
int genSlistInit(void* buff, int size);
void* genSlistNextPtr(void* buff, int size, int offset, int unique);
void* gSNextPtr(void* buff, int size);
void* gSNextPtrNoChkAlign(void* buff, int size);
int gSAddOffset(void* buff, int offset);
int genSlistDelOffset(void* buff);
void* genSlistModifyOffset(void* buff, int newSize, int check);
void* genSlistClean(void* buff);
void* genSlistGetDataPtr(void* buff, int offset);
int genSlistGetOffset(void* buff);
int genSlistGetHdrSize(void* buff);
int genSlistGetUsedSize(void* buff);
int genSlistGetDataSize(void* buff);
int genSlistDebug(void* buff, const char* title);
int genSlistChkValidity(void* buff, const void* addr);
