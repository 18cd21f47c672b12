// File helpers of the writer family: names, renames, the size-limited
// streams with their ".old" files, and the history of earlier logs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "gen/GenBoardPath.h"
#include "gen/GenFileMode.h"
#include "ulog/ULog.h"
#include "ulog/ULogPriv.h"

namespace {

// Size of the stack buffer that uLogHistoryOf copies through. The history file is opened anew for
// each piece, so its size limit is tested at least once per 1024 bytes copied.
constexpr int HISTORY_PIECE = 1024;
const char HISTORY_MARKER[] =
    "\nSTART A NEW LOG SESSION ------------------------------------------\n\n";

// The stream of P, moved to its ".old" name first when larger than maxBytes.
FILE* openWithOld(const char* path, int maxBytes, int named) {
  // The size is tested before the caller writes anything, and only a size above maxBytes triggers
  // a move: with a limit of 1000, a file of 1000 bytes is kept and one of 1001 becomes ".old".
  char file[ULOG_NAME_SIZE];
  char old[ULOG_NAME_SIZE];
  if (!uLogResolvePath(path, ULOG_NAME_SIZE, file, "uLogFileOpen", named)) return nullptr;
  // One move at most: with a negative limit the fresh file would still be
  // "too large" and the caller would never get its stream.
  for (bool moved = false;; moved = true) {
    // Append mode creates a missing file and leaves existing content alone, so the same open
    // serves the first try and the one after the move.
    FILE* stream = genFopen(file, "ae");
    if (stream == nullptr) {
      uLogTty("[uLogFileOpen] fopen()::err=%s\n", strerror(errno));
      return nullptr;
    }
    struct stat st;
    // If the size cannot be read the stream is still handed out: logging goes on without the
    // limit.
    if (moved || fstat(fileno(stream), &st) != 0 || st.st_size <= maxBytes) return stream;
    fclose(stream);
    if (!uLogMakeName(old, "uLogFileOpen", "%s.old", file)) return nullptr;
    // Only one old generation is kept, so the previous ".old" is dropped here.
    unlink(old);
    if (!uLogRenameOrReport(file, old, "[uLogFileOpen] rename(%s, %s)::err=%s\n")) return nullptr;
  }
}

// P.old.01, P.old.02, ... of uLogFileOpenNum, k = 0 being P itself.
int numberedName(char* buf, const char* file, int k) {
  // Two digits at least: k = 2 gives "P.old.02".
  if (k == 0) return uLogMakeName(buf, "uLogFileOpenNum", "%s", file);
  return uLogMakeName(buf, "uLogFileOpenNum", "%s.old.%02d", file, k);
}

// Opening and closing per piece lets the history move to ".old" in the middle of a copy. *open
// tells the caller whether to go on.
void appendToHistory(const char* data, size_t len, int maxBytes, int named, bool* open) {
  FILE* history = openWithOld(uLogCtx.historyPath, maxBytes, named);
  *open = (history != nullptr);
  if (history == nullptr) return;
  fwrite(data, 1, len, history);
  uLogFileClose(history);
}

}  // namespace

// Prints nothing when standard output is not a terminal, so failure texts sent here are then lost
// and only the return values tell.
void uLogTty(const char* fmt, ...) {
  if (!isatty(STDOUT_FILENO)) return;
  ULogNoCancel wholeLine;
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
}

// buf must hold ULOG_NAME_SIZE bytes. A result of exactly that length is refused too, since the
// terminator needs a place, and buf is emptied so that no cut name gets used.
int uLogMakeName(char* buf, const char* who, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, ULOG_NAME_SIZE, fmt, ap);
  va_end(ap);
  if (n >= 0 && n < ULOG_NAME_SIZE) return 1;
  uLogTty("[%s] name too long: %.200s...\n", who, buf);
  buf[0] = '\0';
  return 0;
}

const char* uLogPlaceDest(const char* dest, int named, char* buf, size_t cap) {
  return named ? genRootedPath(dest, buf, cap) : genBoardPath(dest, buf, cap);
}

// field is the size of the array the path comes from: strnlen stops there, so a text without
// terminator is refused and not read past its end. After any failure buf is empty.
int uLogResolvePath(const char* path, size_t field, char* buf, const char* who, int named) {
  if (path == nullptr || strnlen(path, field) >= field) {
    uLogTty("[%s] invalid path\n", who);
    buf[0] = '\0';
    return 0;
  }
  if (uLogPlaceDest(path, named, buf, ULOG_NAME_SIZE) == nullptr) {
    uLogTty("[%s] name too long: %s\n", who, path);
    buf[0] = '\0';
    return 0;
  }
  return 1;
}

// A missing source counts as success, so gaps in a numbered series do not stop a shift. failFmt
// must take three strings: from, to and the error text.
int uLogRenameOrReport(const char* from, const char* to, const char* failFmt) {
  if (rename(from, to) == 0 || errno == ENOENT) return 1;
  uLogTty(failFmt, from, to, strerror(errno));
  return 0;
}

const char ULOG_RENAME_FAIL[] = "rename(%s, %s):: err=%s\n";

// Works from the top down so that each target is already vacated. With first = 0 and top = 3,
// member 3 is deleted, then 2 becomes 3, 1 becomes 2 and 0 becomes 1, which leaves number 0 free
// for a new file.
int uLogShiftUp(const char* stem, int first, int top, ULogMemberNameFn name) {
  char from[ULOG_NAME_SIZE];
  char to[ULOG_NAME_SIZE];
  for (int k = top; k > first; --k) {
    if (!name(to, stem, k) || !name(from, stem, k - 1)) return 0;
    unlink(to);
    if (!uLogRenameOrReport(from, to, ULOG_RENAME_FAIL)) return 0;
  }
  return 1;
}

int uLogKeepCount(int count) {
  if (count < 1) return 1;
  return (count > ULOG_OLD_COUNT_MAX) ? ULOG_OLD_COUNT_MAX : count;
}

FILE* uLogFileOpen(const char* path, int maxBytes) { return openWithOld(path, maxBytes, 0); }

// *isNew is only ever set to 1, never cleared, so the caller must initialise it.
FILE* uLogFileOpenNum(const char* path, int maxBytes, int count, int* isNew) {
  char file[ULOG_NAME_SIZE];
  if (!uLogResolvePath(path, ULOG_NAME_SIZE, file, "uLogFileOpenNum")) return nullptr;
  for (bool shifted = false;; shifted = true) {
    FILE* stream = genFopen(file, "ae");
    if (stream == nullptr) {
      uLogTty("[uLogFileOpen] fopen()::err=%s\n", strerror(errno));
      return nullptr;
    }
    struct stat st;
    if (fstat(fileno(stream), &st) != 0) return stream;
    // An empty file counts as new whether it was just created, just shifted or already there with
    // no content.
    if (isNew != nullptr && st.st_size == 0) {
      *isNew = 1;
      return stream;
    }
    if (shifted || st.st_size <= maxBytes) return stream;
    fclose(stream);
    // A count below 1 would never make room; keep one old file instead.
    if (!uLogShiftUp(file, 0, uLogKeepCount(count), numberedName)) return nullptr;
  }
}

void uLogFileClose(FILE* stream) {
  if (stream != nullptr) fclose(stream);
}

int uLogFnHistory(const char* logPath) { return uLogHistoryOf(logPath, 0); }

// Copies the end of the log into the history file, then the marker. The result is 1 once the log
// could be opened, even if the history could not be written.
int uLogHistoryOf(const char* logPath, int named) {
  char file[ULOG_NAME_SIZE];
  if (logPath == nullptr ||
      !uLogMakeName(uLogCtx.historyPath, "uLogFnHistory", "%.255s.history", logPath) ||
      !uLogResolvePath(logPath, ULOG_NAME_SIZE, file, "uLogFnHistory", named))
    return 0;
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    uLogTty("%s open(%s) fail : %s\n", "[uLogFnHistory]", logPath, strerror(errno));
    return 0;
  }
  struct stat st;
  // Only the last ULOG_HISTORY_TAIL bytes are carried over; a shorter log is read from its start.
  if (fstat(fd, &st) == 0 && st.st_size > ULOG_HISTORY_TAIL) lseek(fd, st.st_size - ULOG_HISTORY_TAIL, SEEK_SET);
  int maxBytes = uLogCtx.logSize / 2;
  char piece[HISTORY_PIECE];
  bool open = true;
  for (;;) {
    ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    appendToHistory(piece, static_cast<size_t>(n), maxBytes, named, &open);
    if (!open) break;
  }
  // The marker is tried even when the log was empty or a piece could not be appended.
  appendToHistory(HISTORY_MARKER, sizeof HISTORY_MARKER - 1, maxBytes, named, &open);
  close(fd);
  return 1;
}
