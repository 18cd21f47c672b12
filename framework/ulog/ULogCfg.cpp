// The log settings file: one section per block instance, read once when the
// block program starts, sets the log words, the file, the sizes and the
// collector.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gen/GenBoardPath.h"
#include "gen/GenErr.h"
#include "ucfg/UCfg.h"
#include "ulog/ULog.h"
#include "ulog/ULogCfg.h"
#include "ulog/ULogNet.h"
#include "ulog/ULogPriv.h"

namespace {

constexpr char DEFAULT_CFG_FILE[] = "GW/config/QK_LOG_LEVEL.ini";
constexpr int CFG_PATH_SIZE = 4096;
constexpr int SECTION_NAME_SIZE = ULOG_NAME_SIZE + 16;  // name, "_" and the instance
constexpr long LOG_BUDGET_DEFAULT = 2000000;
constexpr long LOG_BUDGET_MAX = 100000000;
constexpr long GZ_BUDGET_PERCENT = 20;

// What the lines of one section add up to.
struct OpenState {
  uint32_t newLev = 0;
  bool fallback = false;  // the "<blk>_0" section serves this instance
  bool create = false;
};

int levelValue(const char* name) {
  return uNameToValue(name, "LOG_INFO", ULOG_INFO, "LOG_WARN", ULOG_WARN, "LOG_MIN", ULOG_MIN, "LOG_MAJ", ULOG_MAJ,
                      "LOG_CRIT", ULOG_CRIT, "LOG_DEB0", ULOG_DEB0, "LOG_DEB1", ULOG_DEB1, "LOG_DEB2", ULOG_DEB2,
                      "LOG_DEB3", ULOG_DEB3, "LOG_MSGHD", ULOG_MSGHD, "LOG_MSGBD", ULOG_MSGBD,
                      static_cast<const char*>(nullptr));
}

int formatValue(const char* name) {
  return uNameToValue(name, "SEQNO", ULOG_SEQNO, "YEAR", ULOG_YEAR, "DATE", ULOG_DATE, "ONCEOPEN", ULOG_ONCEOPEN,
                      static_cast<const char*>(nullptr));
}

int destValue(const char* name) {
  return uNameToValue(name, "TTY", ULOG_TTY, "NET", ULOG_NET, "FILE", ULOG_FILE, static_cast<const char*>(nullptr));
}

// The category rows of the keyword table, so that procmask: and the
// run-time commands know the same names with the same bits.
int categoryValue(const char* name) {
  const ULogKeyword* row = uLogTableFind(name);
  if (row == nullptr || row->kind != ULOG_KIND_MASK) return -1;
  return static_cast<int>(row->bit);
}

using NameLookup = int (*)(const char* name);

// ORs the value of every known value name of the line into *acc; unknown
// names are reported one by one and the others still count.
void orNames(const UCfgLine& line, NameLookup lookup, const char* unknownFmt, uint32_t* acc) {
  for (int i = 1; i < line.mTokenNum; ++i) {
    int value = lookup(line.mTokens[i]);
    if (value == -1)
      uLogGen(ULOG_MIN, __FILE__, __LINE__, unknownFmt, line.mTokens[i]);
    else
      *acc |= static_cast<uint32_t>(value);
  }
}

// A decimal number as "%d" reads it (blanks, a sign, digits, anything
// behind), brought into the range of int; false when there is none.
bool readDecimal(const char* text, int* out) {
  char* end = nullptr;
  long value = strtol(text, &end, 10);
  if (end == text) return false;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  *out = static_cast<int>(value);
  return true;
}

// A negative budget would make every line rotate the file, so it is refused
// like one that is not a number.
void setLogSize(const char* text) {
  int value = 0;
  if (!readDecimal(text, &value) || value < 0) {
    uLogGen(ULOG_MIN, __FILE__, __LINE__, "invalid logsize");
    return;
  }
  long budget = value;
  if (budget == 0) budget = LOG_BUDGET_DEFAULT;
  if (budget > LOG_BUDGET_MAX) budget = LOG_BUDGET_MAX;
  long gz = budget * GZ_BUDGET_PERCENT / 100;
  uLogCtx.gzBudget = static_cast<int>(gz);
  uLogCtx.logSize = static_cast<int>(budget - gz);
}

bool refuseDestFile(const char* value, const char* why) {
  uLogGen(ULOG_MIN, __FILE__, __LINE__, "destfile: (%s) %s, destFile stays %s", value, why, uLogCtx.destFile);
  return false;
}

// "$NAME/rest" or "$(NAME)/rest" with the variable's value in front of
// "/rest"; any other value as it stands.
bool expandDestFile(const char* value, char* out) {
  if (value[0] != '$') {
    if (snprintf(out, ULOG_PATH_SIZE, "%s", value) >= ULOG_PATH_SIZE) return refuseDestFile(value, "too long");
    return true;
  }
  const char* slash = strchr(value, '/');
  if (slash == nullptr) return refuseDestFile(value, "has no \"/\" behind the variable");
  char name[ULOG_NAME_SIZE];
  size_t len = 0;
  for (const char* p = value; p < slash; ++p) {
    if (*p == '$' || *p == '(' || *p == ')') continue;
    if (len + 1 >= sizeof name) return refuseDestFile(value, "names too long a variable");
    name[len++] = *p;
  }
  name[len] = '\0';
  const char* env = getenv(name);
  if (env == nullptr) return refuseDestFile(value, "names a variable that is not set");
  if (snprintf(out, ULOG_PATH_SIZE, "%s/%s", env, slash + 1) >= ULOG_PATH_SIZE)
    return refuseDestFile(value, "too long");
  return true;
}

// Under the shared "<blk>_0" section every instance gets a file of its own
// in the configured directory.
bool nameForInstance(const char* value, char* path) {
  char* lastSlash = strrchr(path, '/');
  size_t dirLen = (lastSlash != nullptr) ? static_cast<size_t>(lastSlash - path) + 1 : 0;
  int n = snprintf(path + dirLen, ULOG_PATH_SIZE - dirLen, "%s_%d.log", uLogCtx.blkName, uLogCtx.instId);
  if (n < 0 || static_cast<size_t>(n) >= ULOG_PATH_SIZE - dirLen) return refuseDestFile(value, "too long");
  return true;
}

// Appends text to a field of ULOG_PATH_SIZE bytes; false when it does not
// fit, leaving the field as it was.
bool appendField(char* field, const char* text) {
  size_t used = strnlen(field, ULOG_PATH_SIZE);
  size_t add = strlen(text);
  if (used + add >= static_cast<size_t>(ULOG_PATH_SIZE)) return false;
  memcpy(field + used, text, add + 1);
  return true;
}

// logDir and logBase of a path, empty components skipped: /GW/log/x.log
// gives /GW/log/ and x.log.  A relative path keeps a relative directory
// ("./" when it has none).
void splitDestFile(const char* path, char* dir, char* base) {
  char work[ULOG_PATH_SIZE];
  snprintf(work, sizeof work, "%s", path);
  dir[0] = '\0';
  base[0] = '\0';
  if (path[0] == '/') appendField(dir, "/");
  char* save = nullptr;
  for (char* part = strtok_r(work, "/", &save); part != nullptr; part = strtok_r(nullptr, "/", &save)) {
    if (base[0] != '\0') {
      appendField(dir, base);
      appendField(dir, "/");
    }
    snprintf(base, ULOG_PATH_SIZE, "%s", part);
  }
  if (dir[0] == '\0') appendField(dir, "./");
}

void setDestFile(const char* value, const OpenState& st) {
  char path[ULOG_PATH_SIZE];
  if (!expandDestFile(value, path)) return;
  if (st.fallback && !nameForInstance(value, path)) return;
  memcpy(uLogCtx.destFile, path, sizeof path);
  uLogCtx.destNamed = value[0] == '$';
  splitDestFile(path, uLogCtx.logDir, uLogCtx.logBase);
  char stem[ULOG_NAME_SIZE + 32];
  snprintf(stem, sizeof stem, "%s%d.log", uLogCtx.blkName, uLogCtx.instId);
  if (!appendField(uLogCtx.archivePath, stem))
    uLogGen(ULOG_MIN, __FILE__, __LINE__, "destfile: archive path %s%s too long, archivePath stays %s",
            uLogCtx.archivePath, stem, uLogCtx.archivePath);
}

void setDestAddr(const char* value) {
  const char* colon = strchr(value, ':');
  int port = 0;
  if (colon == nullptr || !readDecimal(colon + 1, &port)) {
    uLogGen(ULOG_MIN, __FILE__, __LINE__, "destaddr: (%s) is not host:port, destAddr stays %s:%d", value,
            uLogCtx.destAddr, uLogCtx.destPort);
    return;
  }
  size_t hostLen = static_cast<size_t>(colon - value);
  if (hostLen >= static_cast<size_t>(ULOG_PATH_SIZE)) {
    uLogGen(ULOG_MIN, __FILE__, __LINE__, "destaddr: (%s) host too long, destAddr stays %s:%d", value,
            uLogCtx.destAddr, uLogCtx.destPort);
    return;
  }
  memcpy(uLogCtx.destAddr, value, hostLen);
  uLogCtx.destAddr[hostLen] = '\0';
  uLogCtx.destPort = port;
}

void setOldCount(const char* text) {
  int count = 0;
  if (!readDecimal(text, &count) || count < 1) count = 1;
  uLogCtx.oldCount = count;
}

void setProcMask(const UCfgLine& line) {
  uint32_t acc = 0;
  orNames(line, categoryValue, "unknown loglevel (%s)", &acc);
  if (acc != 0) __atomic_store_n(&uLogCtx.procMask, acc, __ATOMIC_RELAXED);
}

bool keyIs(const UCfgLine& line, const char* key) { return strcasecmp(line.mTokens[0], key) == 0; }

void applyLine(const UCfgLine& line, OpenState* st) {
  if (line.mTokenNum < 2) return;  // a key without a value changes nothing
  const char* value = line.mTokens[1];
  if (keyIs(line, "loglevel:"))
    orNames(line, levelValue, "unknown loglevel(=%s)", &st->newLev);
  else if (keyIs(line, "logformat:"))
    orNames(line, formatValue, "unknown loglevel(=%s)", &st->newLev);
  else if (keyIs(line, "destmask:"))
    orNames(line, destValue, "unknown loglevel(=%s)", &st->newLev);
  else if (keyIs(line, "logsize:"))
    setLogSize(value);
  else if (keyIs(line, "destfile:"))
    setDestFile(value, *st);
  else if (keyIs(line, "destaddr:"))
    setDestAddr(value);
  else if (keyIs(line, "oldcount:"))
    setOldCount(value);
  else if (keyIs(line, "fileflag:"))
    st->create = (strcasecmp(value, "CREATE") == 0);
  else if (keyIs(line, "procmask:"))
    setProcMask(line);
}

// The instance's own section, else the shared "<blk>_0" one.
bool readSection(const char* path, UCfgLineList* lines, OpenState* st) {
  char section[SECTION_NAME_SIZE];
  snprintf(section, sizeof section, "%s_%d", uLogCtx.blkName, uLogCtx.instId);
  if (uCfgGetSection(path, section, lines)) return true;
  lines->mDestroy();
  st->fallback = true;
  snprintf(section, sizeof section, "%s_0", uLogCtx.blkName);
  if (uCfgGetSection(path, section, lines)) return true;
  lines->mDestroy();
  uLogGen(ULOG_WARN, __FILE__, __LINE__, "uLogOpen()::uCfgGetSection(%s) fail ==> Open Fail", path);
  return false;
}

// A socket of an earlier opening is closed once the new one is in place.
void openCollector() {
  int old = uLogCtx.netSock;
  int sock = uLogNetEstablishClient(uLogCtx.destAddr, uLogCtx.destPort);
  __atomic_store_n(&uLogCtx.netSock, sock, __ATOMIC_RELAXED);
  if (old >= 0 && old != sock) close(old);
}

void writeOpenLine(const char* path) {
  uLogGen(ULOG_INFO, __FILE__, __LINE__,
          "uLogOpen(blkName=%s, instId=%d)\n\tcfgFile=%s\n\tlogLev=0x%08x, procMask=0x%08x, destFile=%s,\n\t"
          "destAddr=%s, logSize=%d bytes",
          uLogCtx.blkName, uLogCtx.instId, path, uLogCtx.logLev, uLogCtx.procMask, uLogCtx.destFile,
          uLogCtx.destAddr, uLogCtx.logSize);
}

// The old log's tail is in the history file by now; the new log starts
// empty with the opening line.
void startNewFile(const char* path) {
  uLogCloseFd();
  char file[ULOG_NAME_SIZE];
  if (uLogPlaceDest(uLogCtx.destFile, uLogCtx.destNamed, file, sizeof file) != nullptr && unlink(file) != 0 &&
      errno != ENOENT)
    uLogGen(ULOG_MIN, __FILE__, __LINE__, "uLogOpen() unlink(%s) fail: %s", uLogCtx.destFile, strerror(errno));
  writeOpenLine(path);
}

}  // namespace

const char* uGetEnv(const char* name) {
  const char* value = (name != nullptr) ? getenv(name) : nullptr;
  return (value != nullptr) ? value : ".";
}

int uLogOpen(const char* blkName, int instId, const char* cfgPath) {
  if (blkName == nullptr) {
    uLogGen(ULOG_WARN, __FILE__, __LINE__, "uLogOpen() Invalid NULL Input ==> Open Fail");
    return 0;
  }
  // A root too long for the log's file names would leave the block running
  // with every line lost: it does not start.
  if (!genRootFits()) {
    uLogGen(ULOG_WARN, __FILE__, __LINE__, "uLogOpen() %s ==> Open Fail", genErrText);
    return 0;
  }
  snprintf(uLogCtx.blkName, sizeof uLogCtx.blkName, "%s", blkName);
  uLogCtx.instId = instId;
  char defaultPath[CFG_PATH_SIZE];
  if (cfgPath == nullptr) {
    if (snprintf(defaultPath, sizeof defaultPath, "%s/%s", uGetEnv("QK_HOME"), DEFAULT_CFG_FILE) >= CFG_PATH_SIZE) {
      uLogGen(ULOG_WARN, __FILE__, __LINE__, "uLogOpen() settings path under QK_HOME too long ==> Open Fail");
      return 0;
    }
    cfgPath = defaultPath;
  }
  OpenState st;
  UCfgLineList lines;
  if (!readSection(cfgPath, &lines, &st)) return 0;
  for (auto* node = lines.mHead; node != nullptr; node = node->mNext) applyLine(*node->mVal, &st);
  if (st.newLev != 0) __atomic_store_n(&uLogCtx.logLev, st.newLev, __ATOMIC_RELAXED);
  if (st.newLev & ULOG_NET) openCollector();
  writeOpenLine(cfgPath);
  if (uLogCtx.logLev & ULOG_ONCEOPEN) uLogGen(ULOG_INFO, __FILE__, __LINE__, "ONCEOPEN detected");
  uLogHistoryOf(uLogCtx.destFile, uLogCtx.destNamed);
  if (st.create) startNewFile(cfgPath);
  return 1;
}

int uLogClose() {
  uLogGen(ULOG_INFO, __FILE__, __LINE__, "uLogClose");
  return 1;
}
