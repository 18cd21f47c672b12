// Lines about messages that a peer can repeat without end - an unknown id,
// a message from a peer that is not its sender - go out once per kind,
// sender and message id, then only count: the count goes out with the
// key's next line an hour later, or from the loop's sweep once the hour is
// over.  Each level has its own table, and a kind never seen before gets
// its first line even when its table is full (ULogLimit).  Locked: a
// thread of a block may write such a line while the loop sweeps.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "ce/CeEntity.h"
#include "sk/SkTime.h"
#include "ulog/ULog.h"

namespace {

constexpr int64_t CE_MSG_NOTE_PERIOD_SEC = 3600;
constexpr size_t CE_MSG_NOTE_KEYS = 256;

struct CeMsgNotes {
  std::mutex lock;
  ULogLimit* limit = nullptr;
  std::atomic<int> counted{0};  // a repeat was counted since the loop last looked
};

ULogLimit* ceMsgNotesNew() {
  ULogLimit* notes = new ULogLimit(CE_MSG_NOTE_PERIOD_SEC, CE_MSG_NOTE_KEYS);
  notes->setHeldFn(uLogLimitHeldLine, nullptr);
  return notes;
}

// Never destroyed: a thread may still write a line while the process ends.
CeMsgNotes& ceMsgNotes() {
  static CeMsgNotes* notes = [] {
    CeMsgNotes* made = new CeMsgNotes;
    made->limit = ceMsgNotesNew();
    return made;
  }();
  return *notes;
}

int64_t ceMsgNoteNowSec() {
  struct timeval now;
  skTimeNow(&now);
  return int64_t(now.tv_sec);
}

// pass() on the notes under their lock, the tail made from its result.
int ceMsgNotePass(const char* keyText, uint32_t level, size_t kindLen, char* tail, size_t tailCap) {
  if (tail != nullptr && tailCap != 0) tail[0] = '\0';
  const char* key = keyText;
  uint32_t held = 0;
  int64_t now = ceMsgNoteNowSec();
  CeMsgNotes& notes = ceMsgNotes();
  std::lock_guard<std::mutex> guard(notes.lock);
  if (!notes.limit->pass(&key, now, &held, level, kindLen)) {
    notes.counted.store(1);
    return 0;
  }
  if (tail != nullptr && tailCap != 0) {
    if (key != keyText)
      snprintf(tail, tailCap, " (counted with other senders)");
    else if (held != 0)
      snprintf(tail, tailCap, " (%u more since the last line)", held);
  }
  return 1;
}

}  // namespace

int ceMsgNoteOnce(const char* kind, uint32_t sender, uint32_t msgId, char* tail, size_t tailCap) {
  if (kind == nullptr) kind = "";
  char keyText[160];
  // A key cut at the buffer still has its kind first.
  snprintf(keyText, sizeof keyText, "%s %x %x", kind, sender, msgId);
  return ceMsgNotePass(keyText, 0, strlen(kind), tail, tailCap);
}

int ceLineOnce(uint32_t lev, uint32_t cat, const char* kind, const char* who, uint32_t sender, char* tail,
               size_t tailCap) {
  if (tail != nullptr && tailCap != 0) tail[0] = '\0';
  if (!ULOG_ON(lev, cat)) return 0;
  char level[32];
  snprintf(level, sizeof level, "@%u.%u ", unsigned(lev), unsigned(cat));
  std::string key = level + std::string(kind != nullptr ? kind : "");
  size_t kindLen = key.size();
  key += (who != nullptr && *who != '\0' ? " " : "") + std::string(who != nullptr ? who : "");
  char ids[32];
  snprintf(ids, sizeof ids, " %x 0", sender);
  key += ids;
  return ceMsgNotePass(key.c_str(), lev, kindLen, tail, tailCap);
}

int ceMsgNoteSweep() {
  int64_t now = ceMsgNoteNowSec();
  CeMsgNotes& notes = ceMsgNotes();
  std::lock_guard<std::mutex> guard(notes.lock);
  notes.limit->sweep(now, uLogLimitHeldLine, nullptr);
  return notes.limit->holding() ? 1 : 0;
}

int ceMsgNoteTakeCounted() { return ceMsgNotes().counted.exchange(0); }

void ceMsgNoteReset() {
  CeMsgNotes& notes = ceMsgNotes();
  std::lock_guard<std::mutex> guard(notes.lock);
  delete notes.limit;
  notes.limit = ceMsgNotesNew();
}

void ceMsgSenderRefused(const CeConn* conn, uint32_t msgId, const char* msgName, const char* sender) {
  uint32_t remote = conn != nullptr ? conn->remoteEntId : 0;
  char tail[64] = "";
  if (!ceMsgNoteOnce("sender", remote, msgId, tail, sizeof tail)) return;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:%s(%x) from entId(%x) at %s ignored: only %s sends it%s",
       msgName != nullptr ? msgName : "message", msgId, remote, conn != nullptr ? conn->hostName : "", sender, tail);
}
