// Text prints of the records that describe changes of a shared table.  Each
// writes an indented listing (five blanks per depth level) into a caller's
// buffer and returns its length, or 0 when a line does not fit; the reason
// is written only when genErrText is still empty, so that the innermost
// reason of a nested print survives.
#pragma once

#include <cstddef>

struct GenShmChgdVal {
  int mOffset;
  int mSize;
  int mPrint(char* buff, int buffLen, int depth) const;
};

struct GenShmChgInfo {
  static constexpr int CHGD_NUM = 17;
  int mTable;
  int mChgdNum;
  GenShmChgdVal mChgdInfo[CHGD_NUM];
  int mPrint(char* buff, int buffLen, int depth) const;
};

struct GenBaseObj {
  char mReserved[1024];  // left out of the print
  void* basePtr;
  int baseInt;
  int priority;
  int mPrint(char* buff, int buffLen, int depth) const;
};
