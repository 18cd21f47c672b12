// The keyword table of logLev and procMask, its lookups, and the keyword
// commands that change the two words at run time.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ulog/ULog.h"
#include "ulog/ULogCfg.h"

// Table order matters: lookups return the first match and uLogMaskToStr lists names in this order.
// New rows go before the empty name, where the scans stop. Rows may share bits, so one keyword can
// affect others: "STK -GEN" sets the group and then clears 0x8, which turns HASH and LIST off as
// well.
const ULogKeyword uLogKeywords[] = {
    {"INFO", ULOG_INFO, ULOG_KIND_LEV},
    {"WARN", ULOG_WARN, ULOG_KIND_LEV},
    {"MIN", ULOG_MIN, ULOG_KIND_LEV},
    {"MAJ", ULOG_MAJ, ULOG_KIND_LEV},
    {"CRIT", ULOG_CRIT, ULOG_KIND_LEV},
    {"DEB0", ULOG_DEB0, ULOG_KIND_LEV},
    {"DEB1", ULOG_DEB1, ULOG_KIND_LEV},
    {"DEB2", ULOG_DEB2, ULOG_KIND_LEV},
    {"DEB3", ULOG_DEB3, ULOG_KIND_LEV},
    {"MSGHD", ULOG_MSGHD, ULOG_KIND_LEV},
    {"MSGBD", ULOG_MSGBD, ULOG_KIND_LEV},
    {"SEQNO", ULOG_SEQNO, ULOG_KIND_LEV},
    {"YEAR", ULOG_YEAR, ULOG_KIND_LEV},
    {"DATE", ULOG_DATE, ULOG_KIND_LEV},
    {"ONCEOPEN", ULOG_ONCEOPEN, ULOG_KIND_LEV},
    {"FILE", ULOG_FILE, ULOG_KIND_LEV},
    {"NET", ULOG_NET, ULOG_KIND_LEV},
    {"TTY", ULOG_TTY, ULOG_KIND_LEV},
    {"APP", ULOG_CAT_APP, ULOG_KIND_MASK},
    // The 33 categories of the in-house libraries, in the order and with the
    // bits the settings files of the boards use (three share 0x8; together
    // they cover every bit but APP's).  The framework itself logs under CFG
    // (the ini reader), CE (block messaging) and SK (the event world).
    {"CFG", ULOG_CAT_CFG, ULOG_KIND_MASK},
    {"LOG", 0x4, ULOG_KIND_MASK},
    {"STR", 0x100, ULOG_KIND_MASK},
    {"CE", ULOG_CAT_CE, ULOG_KIND_MASK},
    {"SK", ULOG_CAT_SK, ULOG_KIND_MASK},
    {"TRS", 0x40000, ULOG_KIND_MASK},
    {"CM", 0x80000, ULOG_KIND_MASK},
    {"SEC", 0x100000, ULOG_KIND_MASK},
    {"HW", 0x200000, ULOG_KIND_MASK},
    {"DSP", 0x400000, ULOG_KIND_MASK},
    {"GEN", 0x8, ULOG_KIND_MASK},
    {"HASH", 0x8, ULOG_KIND_MASK},
    {"LIST", 0x8, ULOG_KIND_MASK},
    {"POOL", 0x10, ULOG_KIND_MASK},
    {"SHM", 0x20, ULOG_KIND_MASK},
    {"SEM", 0x40, ULOG_KIND_MASK},
    {"TRIE", 0x80, ULOG_KIND_MASK},
    {"TM", 0x200, ULOG_KIND_MASK},
    {"SIG", 0x400, ULOG_KIND_MASK},
    {"TCP", 0x800, ULOG_KIND_MASK},
    {"UDP", 0x1000, ULOG_KIND_MASK},
    {"SOCK", 0x2000, ULOG_KIND_MASK},
    {"ADDR", 0x4000, ULOG_KIND_MASK},
    {"NETLOG", 0x8000, ULOG_KIND_MASK},
    {"AES", 0x800000, ULOG_KIND_MASK},
    {"DES", 0x2000000, ULOG_KIND_MASK},
    {"B64", 0x4000000, ULOG_KIND_MASK},
    {"PEM", 0x8000000, ULOG_KIND_MASK},
    {"DIGEST", 0x10000000, ULOG_KIND_MASK},
    {"TZ", 0x20000000, ULOG_KIND_MASK},
    {"TIME", 0x40000000, ULOG_KIND_MASK},
    {"MSGQ", 0x1000000, ULOG_KIND_MASK},
    {"PG", 0x80000000, ULOG_KIND_MASK},
    // The group of sixteen library categories.
    {"STK", ULOG_CAT_STK, ULOG_KIND_MASK},
    {"", 0, 0},
};

namespace {

// Result buffer of uLogMaskToStr, filled by appendNames; one copy serves the whole process.
char maskText[ULOG_MASK_TEXT_SIZE];

// The words may be read by other threads while a command changes them.
void changeBits(uint32_t* word, uint32_t bits, bool set) {
  // Each access is atomic, so a reader sees either the old or the new word, never a mix. Relaxed
  // order promises nothing about other data. For example, clearing 0x4 in 0x5 stores 0x1.
  uint32_t now = __atomic_load_n(word, __ATOMIC_RELAXED);
  __atomic_store_n(word, set ? (now | bits) : (now & ~bits), __ATOMIC_RELAXED);
}

uint32_t readWord(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_RELAXED); }

// One token of a command: its sign dropped, the row it names (or null).
struct CmdWord {
  // Points into the caller's token, past the sign, so it is valid only as long as the work buffer.
  const char* name;
  bool set;
  const ULogKeyword* row;
};

// Only one sign is dropped: "-FILE" clears FILE, but "--FILE" looks up "-FILE" and finds no row. A
// lone "-" leaves an empty name, which is unknown too.
CmdWord parseWord(const char* token) {
  CmdWord w = {token, true, nullptr};
  if (*w.name == '-') {
    w.set = false;
    ++w.name;
  } else if (*w.name == '+') {
    ++w.name;
  }
  w.row = uLogTableFind(w.name);
  return w;
}

// w.row must not be null, so callers test it first. The kind of the row picks the word, which is
// why one command can mix levels and categories.
void applyWord(const CmdWord& w, uint32_t* lev, uint32_t* mask) {
  changeBits(w.row->kind == ULOG_KIND_LEV ? lev : mask, w.row->bit, w.set);
}

// strtok_r treats a run of these as one separator, so "FILE, NET" gives two tokens and no empty
// one.
constexpr char CMD_DELIMS[] = " ,\t\n";

// The command in a work buffer of ULOG_SET_CMD_SIZE bytes; a longer one is
// cut, and said so.
void copyCommand(const char* cmd, char* work, const char* who) {
  // The length is taken from the full command because the copy no longer shows it. 511 characters
  // fit; with 600 the last 89 are dropped, and a keyword split by the cut is looked up in its
  // shortened form.
  size_t len = strlen(cmd);
  snprintf(work, ULOG_SET_CMD_SIZE, "%s", cmd);
  if (len >= static_cast<size_t>(ULOG_SET_CMD_SIZE))
    uLogGen(ULOG_WARN, __FILE__, __LINE__, "%s cmd cut to %d of %zu characters", who, ULOG_SET_CMD_SIZE - 1, len);
}

// pos is the end of the text so far and is carried from one call to the next, so the second kind
// continues after the first.
void appendNames(uint32_t bits, uint32_t kind, size_t* pos) {
  for (const ULogKeyword* row = uLogKeywords; row->name[0] != '\0'; ++row) {
    // One common bit is enough, so a group row is named even when only part of it is set: mask 0x8
    // lists GEN, HASH, LIST and also STK.
    if (row->kind != kind || (row->bit & bits) == 0) continue;
    size_t room = sizeof maskText - *pos;
    int n = snprintf(maskText + *pos, room, "%s ", row->name);
    // A name that does not fit is taken back whole by restoring the terminator, so the text never
    // ends in half a keyword.
    if (n < 0 || static_cast<size_t>(n) >= room) {
      maskText[*pos] = '\0';
      return;
    }
    *pos += static_cast<size_t>(n);
  }
}

}  // namespace

const ULogKeyword* uLogTableFind(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  for (const ULogKeyword* row = uLogKeywords; row->name[0] != '\0'; ++row)
    if (strcasecmp(row->name, name) == 0) return row;
  return nullptr;
}

// The values must be passed as int and the end mark as a pointer, because va_arg reads them with
// exactly those types. A pair whose own value is -1 cannot be told from no match.
int uNameToValue(const char* name, ...) {
  va_list ap;
  va_start(ap, name);
  int found = -1;
  for (;;) {
    const char* pairName = va_arg(ap, const char*);
    // Tested before the value is read, since no value follows the end mark.
    if (pairName == nullptr) break;
    int value = va_arg(ap, int);
    if (name != nullptr && strcasecmp(pairName, name) == 0) {
      found = value;
      break;
    }
  }
  va_end(ap);
  return found;
}

int uLogSet(const char* cmd, char* errBuf) {
  if (cmd == nullptr) {
    uLogGen(ULOG_WARN, __FILE__, __LINE__, "uLogSet() fail  :: Invalid NULL Input");
    if (errBuf != nullptr) snprintf(errBuf, ULOG_SET_ERR_SIZE, "%s", "NULL COMMAND");
    return 0;
  }
  // Both words are saved before the first keyword is applied, for the OLD line at the end.
  uint32_t oldLev = readWord(&uLogCtx.logLev);
  uint32_t oldMask = readWord(&uLogCtx.procMask);
  char work[ULOG_SET_CMD_SIZE];
  copyCommand(cmd, work, "uLogSet()");
  // Must come before the loop: strtok_r writes terminators into work, and the text would then end
  // after its first keyword.
  uLogGen(ULOG_WARN, __FILE__, __LINE__, "uLogSet() cmd   :: %s", work);
  char* save = nullptr;
  for (char* tok = strtok_r(work, CMD_DELIMS, &save); tok != nullptr; tok = strtok_r(nullptr, CMD_DELIMS, &save)) {
    CmdWord w = parseWord(tok);
    if (w.row != nullptr) {
      // Keywords take effect at once and from left to right, so in "FILE -FILE" the later one
      // wins.
      applyWord(w, &uLogCtx.logLev, &uLogCtx.procMask);
      continue;
    }
    uLogGen(ULOG_WARN, __FILE__, __LINE__, "uLogSet() fail  :: unknown %s", w.name);
    if (errBuf != nullptr) {
      // The name is given without its sign: "-FOO" yields "'FOO' UNKNOWN PARAMETER". This return
      // also skips the OLD and NEW lines.
      snprintf(errBuf, ULOG_SET_ERR_SIZE, "'%s' UNKNOWN PARAMETER", w.name);
      return 0;
    }
  }
  uLogGen(ULOG_WARN, __FILE__, __LINE__, "uLogSet() done   : OLD logLev=0x%08x, procMask=0x%08x", oldLev, oldMask);
  uLogGen(ULOG_WARN, __FILE__, __LINE__, "uLogSet() done   : NEW logLev=0x%08x, procMask=0x%08x",
          readWord(&uLogCtx.logLev), readWord(&uLogCtx.procMask));
  return 1;
}

// Both words are required even if the command names only one kind. They are changed in place, and
// uLogCtx's words are touched only if the caller passes them.
int uLogSetMask(const char* cmd, uint32_t* lev, uint32_t* mask) {
  if (cmd == nullptr || lev == nullptr || mask == nullptr) {
    uLogGen(ULOG_INFO, __FILE__, __LINE__, "uLogSetMask() Invalid NULL Input");
    return 0;
  }
  uint32_t oldLev = *lev;
  uint32_t oldMask = *mask;
  char work[ULOG_SET_CMD_SIZE];
  copyCommand(cmd, work, "uLogSetMask()");
  char* save = nullptr;
  for (char* tok = strtok_r(work, CMD_DELIMS, &save); tok != nullptr; tok = strtok_r(nullptr, CMD_DELIMS, &save)) {
    CmdWord w = parseWord(tok);
    // Unknown words are dropped without a message, and the result is still 1.
    if (w.row != nullptr) applyWord(w, lev, mask);
  }
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "uLogSet() done   : OLD logLev=0x%08x, procMask=0x%08x", oldLev, oldMask);
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "uLogSet() done   : NEW logLev=0x%08x, procMask=0x%08x", *lev, *mask);
  return 1;
}

const char* uLogMaskToStr(uint32_t lev, uint32_t mask) {
  size_t pos = 0;
  // Needed when no row matches: appendNames then writes nothing, and the text of an earlier call
  // would show through.
  maskText[0] = '\0';
  appendNames(lev, ULOG_KIND_LEV, &pos);
  appendNames(mask, ULOG_KIND_MASK, &pos);
  return maskText;
}
