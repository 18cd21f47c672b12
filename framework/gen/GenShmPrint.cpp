/*
 * Writes change records as indented text into a caller's buffer. Each print checks the buffer,
 * writes a title, then adds one line per field through PrintText, which tracks the length used so
 * far. GenShmChgInfo passes the unused rest of its buffer to the nested GenShmChgdVal prints and
 * skips ahead by the length each returns. Text already in genErrText at the call keeps the reason
 * for a line that does not fit from being recorded.
 */
#include "gen/GenShmPrint.h"

#include <cstdarg>
#include <cstdio>

#include "gen/GenErr.h"

namespace {

constexpr int INDENT = 5;

void firstReason(const char* fmt, int buffLen) {
  if (genErrText[0] == '\0') genErrSet(fmt, buffLen);
}

// Builds one print: the header without a length check, then lines that
// are written only while indent + text so far + the line's reserve stays
// below the buffer length.
class PrintText {
 public:
  PrintText(char* buff, int buffLen, int depth) : buff_(buff), len_(buffLen), depth_(depth < 0 ? 0 : depth) {}

  void header(const char* name) {
    used_ = 0;
    buff_[0] = '\0';
    add(depth_ * INDENT, "%s\n", name);
  }

  // false (with the reason) when the line does not fit.
  template <typename... A>
  bool line(int reserve, const char* reason, const char* fmt, A... args) {
    int indent = (depth_ + 1) * INDENT;
    // At depth 0 the 24 characters of the GenShmChgdVal title, an indent of 5 and a reserve of 35
    // make 64, so the mOffset line needs a buffer of at least 65.
    if (indent + used_ + reserve >= len_) {
      firstReason(reason, len_);
      return false;
    }
    add(indent, fmt, args...);
    return true;
  }

  char* rest() { return buff_ + used_; }
  int restLen() const { return len_ - used_; }
  // Steps over text that a nested print wrote at rest(); without it the next line would overwrite
  // that text.
  void took(int n) { used_ += n; }
  int depth() const { return depth_; }
  int used() const { return used_; }

 private:
  // snprintf returns the length it wanted to write, so on truncation used_ stops at room - 1, on
  // the terminating zero. That keeps used_ below len_ and the text terminated.
  void add(int indent, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    int room = len_ - used_;
    if (room <= 0) return;
    int n = snprintf(buff_ + used_, size_t(room), "%*s", indent, "");
    used_ += n < room ? n : room - 1;
    room = len_ - used_;
    va_list ap;
    va_start(ap, fmt);
    n = vsnprintf(buff_ + used_, size_t(room), fmt, ap);
    va_end(ap);
    if (n > 0) used_ += n < room ? n : room - 1;
  }

  char* buff_;
  int len_;
  int depth_;
  int used_ = 0;
};

bool badBuff(const char* buff, int buffLen, const char* reason) {
  if (buff != nullptr && buffLen > 0) return false;
  genErrSet("%s", reason);
  return true;
}

}  // namespace

int GenShmChgdVal::mPrint(char* buff, int buffLen, int depth) const {
  if (badBuff(buff, buffLen, "<GenShmChgdVal::mPrint> buff is NULL")) return 0;
  PrintText p(buff, buffLen, depth);
  p.header("<GenShmChgdVal::mPrint>");
  if (!p.line(35, "<mPrint> Exceed buffLen(%d) at mOffset", "mOffset = 0x%X(%d)\n", unsigned(mOffset), mOffset))
    return 0;
  if (!p.line(33, "<mPrint> Exceed buffLen(%d) at mSize", "mSize = 0x%X(%d)\n", unsigned(mSize), mSize)) return 0;
  return p.used();
}

int GenShmChgInfo::mPrint(char* buff, int buffLen, int depth) const {
  if (badBuff(buff, buffLen, "<GenShmChgInfo::mPrint> buff is NULL")) return 0;
  PrintText p(buff, buffLen, depth);
  p.header("<GenShmChgInfo::mPrint>");
  if (!p.line(34, "<mPrint> Exceed buffLen(%d) at mTable", "mTable = 0x%X(%d)\n", unsigned(mTable), mTable))
    return 0;
  if (!p.line(36, "<mPrint> Exceed buffLen(%d) at mChgdNum", "mChgdNum = 0x%X(%d)\n", unsigned(mChgdNum),
              mChgdNum))
    return 0;
  // Lists all CHGD_NUM entries, whatever mChgdNum says, so the buffer has to hold 17 nested
  // prints.
  for (int i = 0; i < CHGD_NUM; ++i) {
    if (!p.line(25, "<mPrint> Exceed buffLen(%d) at mChgdInfo", "mChgdInfo Index = %4d\n", i)) return 0;
    int n = mChgdInfo[i].mPrint(p.rest(), p.restLen(), p.depth() + 1);
    if (n == 0) {
      // The nested print normally left its own reason, which is more exact than this one.
      if (genErrText[0] == '\0') genErrSet("<mChgdInfo[printLoopIdx]::mPrint> Error");
      return 0;
    }
    p.took(n);
  }
  return p.used();
}

int GenBaseObj::mPrint(char* buff, int buffLen, int depth) const {
  if (badBuff(buff, buffLen, "<GenBaseObj::mPrint> buff is NULL")) return 0;
  PrintText p(buff, buffLen, depth);
  p.header("<GenBaseObj::mPrint>");
  if (!p.line(21, "<mPrint> Exceed buffLen(%d) at basePtr", "basePtr = %p\n", basePtr)) return 0;
  if (!p.line(35, "<mPrint> Exceed buffLen(%d) at baseInt", "baseInt = 0x%X(%d)\n", unsigned(baseInt), baseInt))
    return 0;
  if (!p.line(36, "<mPrint> Exceed buffLen(%d) at priority", "priority = 0x%X(%d)\n", unsigned(priority),
              priority))
    return 0;
  return p.used();
}
