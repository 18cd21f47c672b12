// The process log: the log state, the line writers and their file helpers.
//
// A call site tests its level bit in logLev and its category bit in
// procMask and only then calls the writer (the ULOG macro does both); the
// writer itself tests neither and hands the line to every destination on.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstdio>

// Level bits of logLev.
constexpr uint32_t ULOG_INFO = 0x100;
constexpr uint32_t ULOG_WARN = 0x200;
constexpr uint32_t ULOG_MIN = 0x400;
constexpr uint32_t ULOG_MAJ = 0x800;
constexpr uint32_t ULOG_CRIT = 0x1000;
constexpr uint32_t ULOG_DEB0 = 0x10000;
constexpr uint32_t ULOG_DEB1 = 0x20000;
constexpr uint32_t ULOG_DEB2 = 0x40000;
constexpr uint32_t ULOG_DEB3 = 0x80000;
constexpr uint32_t ULOG_MSGHD = 0x100000;
constexpr uint32_t ULOG_MSGBD = 0x200000;

// Destinations and line-format flags in the same word.
constexpr uint32_t ULOG_FILE = 0x1;
constexpr uint32_t ULOG_NET = 0x2;
constexpr uint32_t ULOG_TTY = 0x4;
constexpr uint32_t ULOG_SEQNO = 0x10;
constexpr uint32_t ULOG_YEAR = 0x20;
constexpr uint32_t ULOG_DATE = 0x40;
constexpr uint32_t ULOG_ONCEOPEN = 0x80;

// Category bits of procMask used by the framework's own call sites.
constexpr uint32_t ULOG_CAT_APP = 0x1;
constexpr uint32_t ULOG_CAT_CFG = 0x2;
constexpr uint32_t ULOG_CAT_CE = 0x10000;
constexpr uint32_t ULOG_CAT_SK = 0x20000;

constexpr int ULOG_PATH_SIZE = 128;
constexpr int ULOG_NAME_SIZE = 256;
constexpr int ULOG_LINE_SIZE = 100000;  // one line buffer, per call
constexpr int ULOG_NAME_FIELD = 80;     // datagram name field ahead of the line
constexpr int ULOG_LINE_END = 99997;    // a line (with the name field) never reaches past this
constexpr int ULOG_PIECE_MAX = 100;     // compressed pieces that force the archive step
constexpr int ULOG_OLD_COUNT_MAX = 1000;  // numbered old files and archives kept at most
constexpr int ULOG_HISTORY_TAIL = 40000;  // bytes of the previous log kept in the history

// The process-wide log state.  Paths are board paths: an absolute one is
// resolved under KVR_ROOT (genBoardPath), a relative one is used as it is.
// netSock is -1 while there is no collector socket (0 is a valid descriptor).
// The writer takes the directory and name of its pieces from destFile
// itself; logDir and logBase are kept for the settings.
struct ULogCtx {
  uint32_t logLev;
  uint32_t procMask;
  int logFd;
  int logSize;
  int gzBudget;
  char destFile[ULOG_PATH_SIZE];
  char destAddr[ULOG_PATH_SIZE];
  int destPort;
  char archivePath[ULOG_PATH_SIZE];
  char logDir[ULOG_PATH_SIZE];
  char logBase[ULOG_PATH_SIZE];
  int oldCount;
  char blkName[ULOG_NAME_SIZE];
  int instId;
  int netSock;
  int seqNo;
  int netSeqNo;
  char historyPath[ULOG_NAME_SIZE];
  // destFile was named through an environment variable ("$QK_HOME/..."):
  // a path of the machine, not a board path (uLogPlaceDest).
  int destNamed;
};

extern ULogCtx uLogCtx;

#define ULOG_ON(lev, cat) ((uLogCtx.logLev & (lev)) != 0 && (uLogCtx.procMask & (cat)) != 0)

// The call-site test and the writer call in one.
#define ULOG(lev, cat, ...)                                                \
  do {                                                                     \
    if (ULOG_ON((lev), (cat))) uLogGen((lev), __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

// The writers.  uLogGen returns 1 when the line was handed out, 0 when a
// rotation step failed (the line is then still written to the current file).
// Safe for concurrent callers: the file stage, the rotation and the sequence
// numbers are serialised; every call builds its line on its own stack.
int uLogGen(uint32_t level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int uLogGenNoTime(uint32_t level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
int uLogRaw(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int uLogFmtPrefix(const char* name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The level tag of a line ("???" for a level that is not one known bit).
const char* uLogLevelTag(uint32_t level);

// The writer's clock; tests fix it to check the prefix.  Null restores
// gettimeofday.
using ULogClockFn = void (*)(struct timeval* now);
void uLogSetClock(ULogClockFn clock);

// The file a destFile value names: a board path is placed under the
// sandbox root; a path named through a variable (destNamed) stays where it
// is when it lies in the root already (genRootedPath).  buf, or null (the
// reason in genErrText) when it does not fit cap.
const char* uLogPlaceDest(const char* dest, int named, char* buf, size_t cap);

// Closes the descriptor kept under ONCEOPEN (logFd becomes -1) under the
// writer's lock, so no line is being written to it meanwhile; the next line
// opens the file again.
void uLogCloseFd();

// File utilities of the writer family.  Their paths are board paths too; the
// stream is opened in append mode and the caller closes it.
FILE* uLogFileOpen(const char* path, int maxBytes);
FILE* uLogFileOpenNum(const char* path, int maxBytes, int count, int* isNew);
void uLogFileClose(FILE* stream);
int uLogFnHistory(const char* logPath);
