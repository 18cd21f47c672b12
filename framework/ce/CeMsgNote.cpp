// Lines about messages that a peer can repeat without end - an unknown id,
// a message from a peer that is not its sender - go out once per kind,
// sender and message id, then only count: the count goes out with the
// key's next line an hour later.
#include <cstdio>
#include <string>

#include "ce/CeEntity.h"
#include "sk/SkTime.h"
#include "ulog/ULog.h"

namespace {

constexpr int64_t CE_MSG_NOTE_PERIOD_SEC = 3600;
constexpr size_t CE_MSG_NOTE_KEYS = 256;

// A key freed to make room for another writes its count now, at its own
// level when its line had one ("@lev.cat " before the kind).
void ceMsgNoteHeld(const char* key, uint32_t held, void*) {
  unsigned lev = ULOG_MIN, cat = ULOG_CAT_APP;
  int used = 0;
  if (key[0] == '@' && sscanf(key, "@%u.%u %n", &lev, &cat, &used) == 2 && used > 0) key += used;
  if (ULOG_ON(lev, cat)) ULOG(lev, cat, "INFO:%u more lines of [%s] since its last one", held, key);
}

ULogLimit* ceMsgNotesNew() {
  ULogLimit* notes = new ULogLimit(CE_MSG_NOTE_PERIOD_SEC, CE_MSG_NOTE_KEYS);
  notes->setHeldFn(ceMsgNoteHeld, nullptr);
  return notes;
}

ULogLimit& ceMsgNotes() {
  static ULogLimit* notes = ceMsgNotesNew();
  return *notes;
}

ULogLimit*& ceMsgNotesNow() {
  static ULogLimit* now = &ceMsgNotes();
  return now;
}

}  // namespace

int ceMsgNoteOnce(const char* kind, uint32_t sender, uint32_t msgId, char* tail, size_t tailCap) {
  char keyText[160];
  snprintf(keyText, sizeof keyText, "%s %x %x", kind != nullptr ? kind : "", sender, msgId);
  const char* key = keyText;
  struct timeval now;
  skTimeNow(&now);
  uint32_t held = 0;
  if (!ceMsgNotesNow()->pass(&key, int64_t(now.tv_sec), &held)) return 0;
  if (tail != nullptr && tailCap != 0) {
    tail[0] = '\0';
    if (key != keyText)
      snprintf(tail, tailCap, " (counted with other senders)");
    else if (held != 0)
      snprintf(tail, tailCap, " (%u more since the last line)", held);
  }
  return 1;
}

int ceLineOnce(uint32_t lev, uint32_t cat, const char* kind, const char* who, uint32_t sender, char* tail,
               size_t tailCap) {
  if (tail != nullptr && tailCap != 0) tail[0] = '\0';
  if (!ULOG_ON(lev, cat)) return 0;
  char level[32];
  snprintf(level, sizeof level, "@%u.%u ", unsigned(lev), unsigned(cat));
  std::string key = level + std::string(kind != nullptr ? kind : "") + (who != nullptr && *who != '\0' ? " " : "") +
                    (who != nullptr ? who : "");
  return ceMsgNoteOnce(key.c_str(), sender, 0, tail, tailCap);
}

void ceMsgNoteReset() {
  static ULogLimit* fresh = nullptr;
  delete fresh;
  fresh = ceMsgNotesNew();
  ceMsgNotesNow() = fresh;
}

void ceMsgSenderRefused(const CeConn* conn, uint32_t msgId, const char* msgName, const char* sender) {
  uint32_t remote = conn != nullptr ? conn->remoteEntId : 0;
  char tail[64] = "";
  if (!ceMsgNoteOnce("sender", remote, msgId, tail, sizeof tail)) return;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "ERROR:%s(%x) from entId(%x) at %s ignored: only %s sends it%s",
       msgName != nullptr ? msgName : "message", msgId, remote, conn != nullptr ? conn->hostName : "", sender, tail);
}
