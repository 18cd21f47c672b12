// The fatal-signal handler: a stack record in the critical-error file,
// then the signal's own default action.
//
// It runs inside the handler of a signal that may have interrupted the
// allocator, a stream or the log writer, so it uses async-signal-safe calls
// only: the stack tool is started with _Fork and execve and read through a
// pipe, texts are built in stack buffers, the record is written with
// write(2), and the signal is raised again with kill(2).  A tool that hangs
// is stopped after SK_STACK_TOOL_MS, so the process always ends.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "gen/GenFileMode.h"
#include "sk/SkSignal.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

extern char** environ;

namespace {

constexpr size_t SK_STACK_TEXT_SIZE = 2048;  // output beyond it is cut
constexpr size_t SK_STACK_PIECE = 255;       // a longer output line comes in pieces
constexpr const char* SK_STACK_INDENT = "         ";
constexpr long SK_STACK_TOOL_MS = 30000;
constexpr off_t SK_CRIT_LOG_MAX = 10000000;
constexpr size_t SK_CORE_LINE_SIZE = 1024;

std::atomic<int> skCoreRunning{0};

bool skCoreLogOn() { return ULOG_ON(ULOG_CRIT, ULOG_CAT_APP); }

// "SkWorld::sMakeCore <what>[<path>]<tail>"-shaped lines.
void skCoreLog(const char* head, const char* path, const char* tail) {
  if (!skCoreLogOn()) return;
  char line[SK_CORE_LINE_SIZE];
  SkSafeText text(line, sizeof line);
  text.add("SkWorld::sMakeCore ").add(head);
  if (path != nullptr) text.add("[").add(path).add("]");
  text.add(tail);
  skSafeLog(ULOG_CRIT, line);
}

void skCoreLogSignal(const char* head, const char* name, int sigNo) {
  if (!skCoreLogOn()) return;
  char line[SK_CORE_LINE_SIZE];
  SkSafeText text(line, sizeof line);
  text.add("SkWorld::sMakeCore ").add(head).add(name).add("=").addInt(sigNo);
  skSafeLog(ULOG_CRIT, line);
}

long skMonotonicMs() {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return long(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

pid_t skSafeFork() { return _Fork(); }

// In the child: the tool's output into the pipe, with the signal mask and
// the ignored SIGPIPE of the parent undone.
[[noreturn]] void skExecTool(const char* tool, const char* pidText, int outFd) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  if (dup2(outFd, STDOUT_FILENO) < 0) _exit(127);
  char* const argv[] = {const_cast<char*>(tool), const_cast<char*>(pidText), nullptr};
  execve(tool, argv, environ);
  _exit(127);
}

// Collects what the tool writes: each line behind nine blanks, a line
// longer than a piece as several pieces.  Reads to the end so the tool
// never blocks on a full pipe; stops the tool when it takes too long.
void skCollect(int fd, pid_t child, SkSafeText* stack) {
  long deadline = skMonotonicMs() + SK_STACK_TOOL_MS;
  bool pieceStart = true;
  size_t pieceLen = 0;
  char buf[512];
  for (;;) {
    long left = deadline - skMonotonicMs();
    if (left <= 0) {
      kill(child, SIGKILL);
      return;
    }
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) {
      if (pieceStart) {
        stack->add(SK_STACK_INDENT);
        pieceStart = false;
        pieceLen = 0;
      }
      stack->addChar(buf[i]);
      if (buf[i] == '\n' || ++pieceLen == SK_STACK_PIECE) pieceStart = true;
    }
  }
}

// Runs the tool on this process; 0 when it could not be started.
int skRunTool(const char* tool, const char* pidText, SkSafeText* stack) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return 0;
  pid_t child = skSafeFork();
  if (child == 0) skExecTool(tool, pidText, ends[1]);
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    return 0;
  }
  skCollect(ends[0], child, stack);
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 1;
}

// The critical-error file for appending, moved to its ".old" first when it
// has grown beyond SK_CRIT_LOG_MAX.  A symbolic link is not followed.
int skOpenCritLog(const SkSigFatalPaths* paths) {
  if (paths->critLog[0] == '\0') return -1;
  struct stat st;
  if (paths->critLogOld[0] != '\0' && lstat(paths->critLog, &st) == 0 && S_ISREG(st.st_mode) &&
      st.st_size > SK_CRIT_LOG_MAX)
    rename(paths->critLog, paths->critLogOld);
  return genOpen(paths->critLog, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
}

// "MMDD_hh:mm:ss.ffff", the stack text, an empty line.
void skWriteRecord(const SkSigFatalPaths* paths, const char* stackText) {
  SkSafeTime t;
  skSafeLocalTime(&t);
  char record[SK_STACK_TEXT_SIZE + 64];
  SkSafeText text(record, sizeof record);
  text.addInt(t.mon, 2).addInt(t.day, 2).add("_").addInt(t.hour, 2).add(":").addInt(t.min, 2).add(":");
  text.addInt(t.sec, 2).add(".").addInt(t.usec / 100, 4).add("\n").add(stackText).add("\n");
  int fd = skOpenCritLog(paths);
  if (fd < 0) {
    skCoreLog("file access error ", paths->critLog, "");
    return;
  }
  const char* data = text.text();
  size_t len = text.len();
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    len -= size_t(n);
  }
  close(fd);
}

// Steps up to the record; the caller then hands the signal back.
void skStackRecord(const char* pidText) {
  const SkSigFatalPaths* paths = skSigFatalPaths();
  if (paths == nullptr) return;
  const char* tool = paths->stackTool;
  if (access(tool, R_OK) != 0) {
    if (errno == ENOENT) {
      skCoreLog("", tool, " file not find");
    } else if (skCoreLogOn()) {
      char tail[32];
      SkSafeText code(tail, sizeof tail);
      code.add(" file access error ").addInt(errno);
      skCoreLog("", tool, tail);
    }
    return;
  }
  char command[SK_SIG_PATH_SIZE + 32];
  SkSafeText cmd(command, sizeof command);
  cmd.add(tool).add(" ").add(pidText);
  char stackBuf[SK_STACK_TEXT_SIZE];
  SkSafeText stack(stackBuf, sizeof stackBuf);
  if (!skRunTool(tool, pidText, &stack)) {
    skCoreLog("not available ", command, "");
    return;
  }
  skCoreLog("available ", command, "");
  if (skCoreLogOn()) {
    char line[SK_STACK_TEXT_SIZE + 8];
    SkSafeText text(line, sizeof line);
    text.add("\n").add(stack.text());
    skSafeLog(ULOG_CRIT, line);
  }
  skWriteRecord(paths, stack.text());
}

}  // namespace

void SkWorld::sMakeCore(int sigNo) {
  int savedErrno = errno;
  // One record per process: a second thread with a fatal signal waits for
  // the first to end the process.
  int idle = 0;
  if (!skCoreRunning.compare_exchange_strong(idle, 1)) {
    for (;;) pause();
  }
  const char* name = skSignalName(sigNo);
  skCoreLogSignal("Caught Signal ", name, sigNo);
  pid_t self = getpid();
  char pidText[24];
  SkSafeText(pidText, sizeof pidText).addInt(self);
  skStackRecord(pidText);
  skCoreLogSignal("set SIG_DFL for Signal ", name, sigNo);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigaction(sigNo, &dfl, nullptr);
  // Blocked while this handler runs: it takes effect as the handler returns.
  kill(self, sigNo);
  errno = savedErrno;
}
