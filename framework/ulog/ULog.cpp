#include "ulog/ULog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "gen/GenFileMode.h"
#include "ulog/ULogNet.h"
#include "ulog/ULogPriv.h"

ULogCtx uLogCtx = {
    0,             // logLev: nothing is written before the log is opened
    0xFFFFFFFFu,   // procMask
    -1,            // logFd
    4000000,       // logSize
    1000000,       // gzBudget
    "./temp.log",  // destFile
    "",            // destAddr: no collector until the settings name one
    0,             // destPort
    "/GW/log/",    // archivePath
    "./",          // logDir
    "temp.log",    // logBase
    1,             // oldCount
    "",            // blkName
    0,             // instId
    -1,            // netSock
    0,             // seqNo
    0,             // netSeqNo
    "",            // historyPath
    0,             // destNamed
};

std::mutex uLogFileLock;

namespace {

std::atomic<ULogClockFn> lineClock{nullptr};
std::mutex netSetupLock;

// The settings may change on another thread between two lines; one line
// follows one reading of them.
uint32_t currentLev() { return __atomic_load_n(&uLogCtx.logLev, __ATOMIC_RELAXED); }
int currentSock() { return __atomic_load_n(&uLogCtx.netSock, __ATOMIC_RELAXED); }

struct LineTime {
  struct tm tm;
  char sub[5];  // units of 100 microseconds
};

void takeTime(LineTime* t) {
  struct timeval now = {};
  ULogClockFn clock = lineClock.load();
  if (clock != nullptr)
    clock(&now);
  else
    gettimeofday(&now, nullptr);
  time_t sec = now.tv_sec;
  if (localtime_r(&sec, &t->tm) == nullptr) memset(&t->tm, 0, sizeof t->tm);
  char micro[24];
  snprintf(micro, sizeof micro, "%06ld", static_cast<long>(now.tv_usec));
  memcpy(t->sub, micro, 4);
  t->sub[4] = '\0';
}

// Appends at *pos, keeping what fits before end (terminator included).
void appendV(char* line, int* pos, int end, const char* fmt, va_list ap) {
  int room = end - *pos;
  if (room <= 1 || fmt == nullptr) return;
  int n = vsnprintf(line + *pos, static_cast<size_t>(room), fmt, ap);
  if (n < 0) {
    line[*pos] = '\0';
    return;
  }
  *pos += (n < room) ? n : room - 1;
}

void appendF(char* line, int* pos, int end, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
void appendF(char* line, int* pos, int end, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  appendV(line, pos, end, fmt, ap);
  va_end(ap);
}

// The name field is sent whole, so the bytes behind its text are cleared
// rather than carrying old stack contents onto the network.
void putNameField(char* line, const char* name) {
  memset(line, 0, ULOG_NAME_FIELD);
  snprintf(line, ULOG_NAME_FIELD, "%s", name != nullptr ? name : "");
}

void putOwnNameField(char* line) {
  memset(line, 0, ULOG_NAME_FIELD);
  // A longer name is cut, byte 79 staying the terminator.
  int nameLen = static_cast<int>(strnlen(uLogCtx.blkName, sizeof uLogCtx.blkName - 1));
  snprintf(line, ULOG_NAME_FIELD, "log/%.*s%d.netlog", nameLen, uLogCtx.blkName, uLogCtx.instId);
}

void putPrefix(char* line, int* pos, uint32_t lev, uint32_t level, int seq) {
  LineTime t;
  takeTime(&t);
  if (lev & ULOG_SEQNO) appendF(line, pos, ULOG_LINE_END, "[%d] ", seq);
  if (lev & ULOG_YEAR) appendF(line, pos, ULOG_LINE_END, "%04d", t.tm.tm_year + 1900);
  if (lev & ULOG_DATE) appendF(line, pos, ULOG_LINE_END, "%02d%02d ", t.tm.tm_mon + 1, t.tm.tm_mday);
  appendF(line, pos, ULOG_LINE_END, "%02d:%02d:%02d.%s %3s ", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.sub,
          uLogLevelTag(level));
}

// The text and its newline; the newline always fits.
void putText(char* line, int* pos, uint32_t level, const char* fmt, va_list ap) {
  if (level == ULOG_MSGHD)
    appendF(line, pos, ULOG_LINE_END, "%s", "Msg header will be displayed !!");
  else if (level == ULOG_MSGBD)
    appendF(line, pos, ULOG_LINE_END, "%s", "Msg body will be displayed !!");
  else
    appendV(line, pos, ULOG_LINE_END, fmt, ap);
  line[(*pos)++] = '\n';
}

void writeAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

// The kept descriptor, closed and forgotten; fd is one already closed.
void forgetKeptFd(int fd) {
  if (uLogCtx.logFd >= 0 && uLogCtx.logFd != fd) close(uLogCtx.logFd);
  uLogCtx.logFd = -1;
}

int openLog(const char* path) { return genOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC); }

using RotateFn = int (*)(const char*);

// The descriptor for this line (or -1), rotating the file first when it has
// outgrown logSize.  One rotation at most: with a negative or tiny logSize
// the fresh file would still be "too large".  Lock held.
int fileStage(uint32_t lev, RotateFn rotate, int* result, bool* kept) {
  char path[ULOG_NAME_SIZE];
  if (!uLogResolvePath(uLogCtx.destFile, sizeof uLogCtx.destFile, path, "uLogGen", uLogCtx.destNamed)) return -1;
  bool once = (lev & ULOG_ONCEOPEN) != 0;
  for (bool rotated = false;; rotated = true) {
    int fd = once ? uLogCtx.logFd : -1;
    if (fd < 0) {
      fd = openLog(path);
      if (fd < 0) {
        int err = errno;
        uLogTty("[uLogGen] (%s, %d) open() fail::errno=%d(%s)\n", __FILE_NAME__, __LINE__, err, strerror(err));
        return -1;
      }
      if (once) uLogCtx.logFd = fd;
    }
    struct stat st;
    if (rotated || fstat(fd, &st) != 0 || st.st_size <= uLogCtx.logSize) {
      *kept = once;
      return fd;
    }
    close(fd);
    forgetKeptFd(fd);
    if (!rotate(path)) *result = 0;
  }
}

// chosen: the destinations of a report line; null: those of the settings.
int writeLine(const ULogDest* chosen, uint32_t level, bool withPrefix, const char* fmt, va_list ap) {
  ULogNoCancel wholeLine;
  uint32_t lev = currentLev();
  ULogDest dest = (chosen != nullptr) ? *chosen
                                      : ULogDest{(lev & ULOG_FILE) != 0, (lev & ULOG_TTY) != 0, currentSock()};
  char line[ULOG_LINE_SIZE];
  putOwnNameField(line);
  int pos = ULOG_NAME_FIELD;
  int result = 1;
  {
    std::lock_guard<std::mutex> hold(uLogFileLock);
    bool kept = false;
    int fd = dest.file ? fileStage(lev, withPrefix ? uLogRotatePieces : uLogRotateOld, &result, &kept) : -1;
    int seq = 0;
    if (lev & ULOG_SEQNO) {
      seq = static_cast<int>(static_cast<unsigned>(uLogCtx.seqNo) + 1u);
      uLogCtx.seqNo = seq;
    }
    if (withPrefix) putPrefix(line, &pos, lev, level, seq);
    putText(line, &pos, level, fmt, ap);
    size_t len = static_cast<size_t>(pos - ULOG_NAME_FIELD);
    if (dest.tty) fwrite(line + ULOG_NAME_FIELD, 1, len, stdout);
    if (fd >= 0) {
      writeAll(fd, line + ULOG_NAME_FIELD, len);
      if (!kept) close(fd);
    }
  }
  // Without the lock held: a failed send reports through the writer again.
  if (dest.sock >= 0) uLogNetSend(dest.sock, line, pos);
  return result;
}

// uLogRaw's stream, moved to F.old first when too large; null (result 0)
// when it cannot be opened.  Lock held.
FILE* openRawStream(int* result) {
  char path[ULOG_NAME_SIZE];
  char old[ULOG_NAME_SIZE];
  if (!uLogResolvePath(uLogCtx.destFile, sizeof uLogCtx.destFile, path, "uLogRaw", uLogCtx.destNamed))
    return nullptr;
  FILE* stream = genFopen(path, "ae");
  struct stat st;
  if (stream != nullptr && fstat(fileno(stream), &st) == 0 && st.st_size > uLogCtx.logSize) {
    fclose(stream);
    if (uLogMakeName(old, "uLogRaw", "%s.old", path)) {
      unlink(old);
      if (!uLogRenameOrReport(path, old, "[uLogRaw] rename(%s, %s)::err=%s")) *result = 0;
    } else {
      *result = 0;
    }
    stream = genFopen(path, "ae");
  }
  if (stream == nullptr) uLogTty("[uLogRaw] fopen()::err=%s", strerror(errno));
  return stream;
}

// uLogFmtPrefix makes the collector socket on first use.
int netSockForPrefixLines() {
  std::lock_guard<std::mutex> hold(netSetupLock);
  int sock = currentSock();
  if (sock >= 0) return sock;
  char host[ULOG_PATH_SIZE];
  snprintf(host, sizeof host, "%.127s", uLogCtx.destAddr);
  sock = uLogNetEstablishClient(host, uLogCtx.destPort);
  __atomic_store_n(&uLogCtx.netSock, sock, __ATOMIC_RELAXED);
  return sock;
}

}  // namespace

const char* uLogLevelTag(uint32_t level) {
  switch (level) {
    case ULOG_INFO: return "INF";
    case ULOG_WARN: return "WAR";
    case ULOG_MIN: return "MIN";
    case ULOG_MAJ: return "MAJ";
    case ULOG_CRIT: return "CRI";
    case ULOG_DEB0: return "DB0";
    case ULOG_DEB1: return "DB1";
    case ULOG_DEB2: return "DB2";
    case ULOG_DEB3: return "DB3";
    case ULOG_MSGHD: return "MHD";
    case ULOG_MSGBD: return "MBD";
    default: return "???";
  }
}

void uLogSetClock(ULogClockFn clock) { lineClock.store(clock); }

void uLogCloseFd() {
  ULogNoCancel wholeClose;
  std::lock_guard<std::mutex> hold(uLogFileLock);
  forgetKeptFd(-1);
}

int uLogGenTo(const ULogDest& dest, uint32_t level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int result = writeLine(&dest, level, true, fmt, ap);
  va_end(ap);
  return result;
}

int uLogGen(uint32_t level, const char* file, int line, const char* fmt, ...) {
  (void)file;
  (void)line;
  va_list ap;
  va_start(ap, fmt);
  int result = writeLine(nullptr, level, true, fmt, ap);
  va_end(ap);
  return result;
}

int uLogGenNoTime(uint32_t level, const char* file, int line, const char* fmt, ...) {
  (void)file;
  (void)line;
  va_list ap;
  va_start(ap, fmt);
  int result = writeLine(nullptr, level, false, fmt, ap);
  va_end(ap);
  return result;
}

int uLogRaw(const char* name, const char* fmt, ...) {
  ULogNoCancel wholeLine;
  char line[ULOG_LINE_SIZE];
  putNameField(line, name);
  int pos = ULOG_NAME_FIELD;
  int result = 1;
  {
    std::lock_guard<std::mutex> hold(uLogFileLock);
    FILE* stream = nullptr;
    if (currentLev() & ULOG_FILE) {
      stream = openRawStream(&result);
      if (stream == nullptr) return 0;
    }
    va_list ap;
    va_start(ap, fmt);
    appendV(line, &pos, ULOG_LINE_SIZE, fmt, ap);
    va_end(ap);
    if (stream != nullptr) {
      fwrite(line + ULOG_NAME_FIELD, 1, static_cast<size_t>(pos - ULOG_NAME_FIELD), stream);
      fclose(stream);
    }
  }
  int sock = currentSock();
  if (sock >= 0) uLogNetSend(sock, line, pos);
  return result;
}

int uLogFmtPrefix(const char* name, const char* fmt, ...) {
  ULogNoCancel wholeLine;
  int sock = netSockForPrefixLines();
  char line[ULOG_LINE_SIZE];
  putNameField(line, name);
  int pos = ULOG_NAME_FIELD;
  LineTime t;
  takeTime(&t);
  unsigned seq = static_cast<unsigned>(__atomic_add_fetch(&uLogCtx.netSeqNo, 1, __ATOMIC_RELAXED));
  appendF(line, &pos, ULOG_LINE_END, "[%u] ", seq);
  appendF(line, &pos, ULOG_LINE_END, "%02d%02d ", t.tm.tm_mon + 1, t.tm.tm_mday);
  appendF(line, &pos, ULOG_LINE_END, "%02d:%02d:%02d.%s %3.255s %d ", t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec, t.sub,
          uLogCtx.blkName, uLogCtx.instId);
  va_list ap;
  va_start(ap, fmt);
  putText(line, &pos, 0, fmt, ap);
  va_end(ap);
  if (sock >= 0) uLogNetSend(sock, line, pos);
  return 1;
}
