/*
 * Makes the running process list its own stack, or write its own core, by starting a debugger as a
 * child that attaches to the parent's pid. skStackTrace keeps one object holding the executable
 * path, and dump runs the gdb listing and then the dbx one. Both go through runProgram, which
 * forks, redirects and waits; the output lands in a temporary file that dumpLogFromLogFile copies
 * into the log line by line. executeGDB serves both the gdb listing and dumpCoreFile, which differ
 * only in their command text. The debugger is probed for before any command or output file is
 * made, and a missing one gives 0 with a log line.
 */
#include "sk/SkStackTrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

namespace {

const char* const BAR = "================================================================";

// Commands fed to gdb: the stack, then the arguments and locals of twelve
// frames, then let the process go.  gdb stops reading at the final 0x04.
std::string gdbStackCommands() {
  // The process is waiting inside runProgram when gdb attaches, so the innermost frames belong to
  // this code. Three steps up select frame 3, and the loop's eleven further steps end at frame 14.
  std::string text = "where\ninfo threads\nup\nup\nup\n";
  for (int frame = 0; frame < 12; ++frame) {
    if (frame > 0) text += "up\n";
    text += "info args\ninfo locals\n";
  }
  return text + "detach\nquit\n\x04";
}

// Takes the same walk up the stack as the gdb text. It needs no closing 0x04, because dbx reads
// from a pipe and meets end of file after the last command.
std::string dbxStackCommands() {
  std::string text = "whereami\nwhere\nup\nup\nup\n";
  for (int frame = 0; frame < 12; ++frame) {
    if (frame > 0) text += "up\n";
    text += "frame\ndump\n";
  }
  return text + "detach\nexit\n";
}

// A program's file through PATH (the sandbox's stubs come first in tests).
bool findInPath(const char* name, char* out, size_t cap) {
  const char* path = getenv("PATH");
  std::string dirs = (path != nullptr && path[0] != '\0') ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    int n = snprintf(out, cap, "%s/%s", dir.c_str(), name);
    struct stat st;
    // A candidate cut by snprintf is skipped, since its shortened name could match a different
    // file. After a false return, out holds just the last candidate tried.
    if (n > 0 && size_t(n) < cap && stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

// Runs the program argv[0] (found through PATH) with standard input from
// inFd and standard output and error into outFd (-1: /dev/null).  Returns
// its exit status, or -1 when it could not be run or did not exit.
int runProgram(const char* const argv[], int inFd, int outFd) {
  char file[SK_STACK_PATH_SIZE * 2];
  // The search allocates memory, so it is done before the fork. In a process with several threads
  // the child may only make async-signal-safe calls until execv, and dup2, execv and _exit are
  // such calls.
  if (!findInPath(argv[0], file, sizeof file)) {
    errno = ENOENT;
    return -1;
  }
  int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd < 0) return -1;
  int in = inFd >= 0 ? inFd : nullFd;
  int out = outFd >= 0 ? outFd : nullFd;
  pid_t pid = fork();
  if (pid == 0) {
    // The child leaves by _exit, so it neither runs the parent's exit handlers nor flushes its
    // copied stdio buffers. The parent sees 127 as an ordinary nonzero status.
    if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(127);
    execv(file, const_cast<char* const*>(argv));
    _exit(127);
  }
  // close may change errno, and the caller should get the reason fork failed.
  int saved = errno;
  close(nullFd);
  if (pid < 0) {
    errno = saved;
    return -1;
  }
  int status = 0;
  // A signal can interrupt the wait; returning then would leave the debugger running while the
  // caller removes its files.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A fresh temporary file "<board path>.XXXXXX" (mode 0600); fd or -1.
int makeTempFile(const char* boardPrefix, char* path, size_t cap) {
  char board[SK_STACK_PATH_SIZE];
  // For pid 1234 the name is "/tmp/skgdbcmd.1234.XXXXXX" before the board path is resolved;
  // mkostemp then replaces the X's in path, so the caller reads the real name there.
  snprintf(board, sizeof board, "%s.%d.XXXXXX", boardPrefix, static_cast<int>(getpid()));
  if (genBoardPath(board, path, cap) == nullptr) {
    // The caller prints path in its error line, so it is filled on this failure too.
    snprintf(path, cap, "%s", board);
    errno = ENAMETOOLONG;
    return -1;
  }
  return mkostemp(path, O_CLOEXEC);
}

bool writeAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    len -= size_t(n);
  }
  return true;
}

// A program that is missing, is killed by a signal or exits with a nonzero status counts as
// absent.
bool probe(const char* const argv[]) { return runProgram(argv, -1, -1) == 0; }

bool gdbPresent() {
  const char* const argv[] = {"gdb", "-help", nullptr};
  return probe(argv);
}

// A core path goes into gdb's command text: no line breaks or other
// control characters, which would add commands of their own.
bool plainPath(const char* path) {
  // The bytes are read as unsigned, so UTF-8 bytes from 0x80 up pass; as negative chars they would
  // fall below 0x20.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p != '\0'; ++p)
    if (*p < 0x20 || *p == 0x7f) return false;
  return true;
}

}  // namespace

SkStackTrace* SkStackTrace::create(int argc, char** argv) {
  if (argc <= 0 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return nullptr;
  SkStackTrace* trace = new SkStackTrace();
  const char* arg0 = argv[0];
  int n;
  if (arg0[0] == '/') {
    n = snprintf(trace->mExeFile, sizeof trace->mExeFile, "%s", arg0);
  } else {
    char cwd[SK_STACK_PATH_SIZE];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
      int err = errno;
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "SkStackTrace::create: getcwd fail. err=%d(%s)", err, strerror(err));
      delete trace;
      return nullptr;
    }
    // With working directory "/opt/app", "bin/ctl" becomes "/opt/app/bin/ctl". The directory is
    // the one at the time of this call, so a chdir before it changes the result.
    n = snprintf(trace->mExeFile, sizeof trace->mExeFile, "%s/%s", cwd, arg0);
  }
  // snprintf returns the length it needed, so 255 characters still fit and 256 are refused.
  if (n < 0 || size_t(n) >= sizeof trace->mExeFile) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "SkStackTrace::create: exec path of %d characters does not fit %d", n,
         static_cast<int>(sizeof trace->mExeFile - 1));
    delete trace;
    return nullptr;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "SkStackTrace::create: initialize OK! exec[%s]", trace->mExeFile);
  return trace;
}

SkStackTrace* skStackTrace(int argc, char** argv) {
  // The initializer runs once, even with several threads calling. A null result is kept as well,
  // so a failed first call is not tried again.
  static SkStackTrace* stkTrc = SkStackTrace::create(argc, argv);
  if (stkTrc != nullptr) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "skStackTrace: stkTrc&=0x%08lx stkTrc=0x%08lx",
         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&stkTrc)),
         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(stkTrc)));
    return stkTrc;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "skStackTrace: argc & argv should be given at first time");
  return nullptr;
}

int SkStackTrace::dump() {
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s", BAR);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "=============== START STACK TRACE WITH GDB =====================");
  // gdb has exited before dbx starts, which matters because a process can have only one tracer at
  // a time.
  int rc = dumpLogWtGDB();
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "================ END STACK TRACE WITH GDB ======================");
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s", "");
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "=============== START STACK TRACE WITH DBX =====================");
  dumpLogWtDBX();
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "================ END STACK TRACE WITH DBX ======================");
  return rc;
}

int SkStackTrace::dumpLogWtGDB() {
  if (mExeFile[0] == '\0') {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtGDB: no exefile");
    return 0;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtGDB: start exefile=%s", mExeFile);
  if (!gdbPresent()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtGDB: gdb not found");
    return 0;
  }
  return executeGDB(gdbStackCommands().c_str());
}

int SkStackTrace::executeGDB(const char* batchCommand) {
  if (batchCommand == nullptr) batchCommand = "";
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "executeGDB: start batchcomand[%s]", batchCommand);
  char cmdPath[SK_STACK_PATH_SIZE * 2], logPath[SK_STACK_PATH_SIZE * 2];
  int cmdFd = makeTempFile("/tmp/skgdbcmd", cmdPath, sizeof cmdPath);
  if (cmdFd < 0 || !writeAll(cmdFd, batchCommand, strlen(batchCommand))) {
    int err = errno;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "executeGDB: fopen: batch file(%s) fail. err=%d(%s)", cmdPath, err, strerror(err));
    if (cmdFd >= 0) {
      close(cmdFd);
      deleteFile(cmdPath);
    }
    return 0;
  }
  // The commands must be complete in the file before gdb opens it by name.
  close(cmdFd);
  int logFd = makeTempFile("/tmp/skgdblog", logPath, sizeof logPath);
  if (logFd < 0) {
    int err = errno;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "executeGDB: fopen: log file(%s) fail. err=%d(%s)", logPath, err, strerror(err));
    deleteFile(cmdPath);
    return 0;
  }
  char pidText[16];
  snprintf(pidText, sizeof pidText, "%d", static_cast<int>(getpid()));
  // This line is for the reader of the log. No shell runs it; runProgram does the redirection with
  // dup2.
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "executeGDB: gdb -batch -x %s -q %s %s > %s 2>&1", cmdPath, mExeFile, pidText,
       logPath);
  const char* const argv[] = {"gdb", "-batch", "-x", cmdPath, "-q", mExeFile, pidText, nullptr};
  // Output goes to a file because gdb stops this process while attached, so it could not drain a
  // pipe and both sides might wait forever.
  int status = runProgram(argv, -1, logFd);
  if (status != 0) {
    int err = errno;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "executeGDB: gdb: fail. err=%d(%s)", err, strerror(err));
  }
  close(logFd);
  // Copied after a failure too, as gdb's own messages are in the file.
  dumpLogFromLogFile(logPath);
  deleteFile(logPath);
  deleteFile(cmdPath);
  return status == 0 ? 1 : 0;
}

int SkStackTrace::dumpLogWtDBX() {
  if (mExeFile[0] == '\0') {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtDBX: no exefile");
    return 0;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtDBX: start exefile=%s", mExeFile);
  const char* const probeArgv[] = {"dbx", "-c", "quit", nullptr};
  if (!probe(probeArgv)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtDBX: dbx not found");
    return 0;
  }
  char logPath[SK_STACK_PATH_SIZE * 2];
  int logFd = makeTempFile("/tmp/skdbxlog", logPath, sizeof logPath);
  if (logFd < 0) {
    int err = errno;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtDBX: fopen: log file(%s) fail. err=%d(%s)", logPath, err, strerror(err));
    return 0;
  }
  // runDbx leaves logFd open; it is closed here whatever the result.
  int rc = runDbx(logFd);
  close(logFd);
  dumpLogFromLogFile(logPath);
  deleteFile(logPath);
  return rc;
}

// The commands reach dbx on its standard input through a pipe that holds
// them whole before dbx starts, so writing never blocks or meets a closed
// reader.
int SkStackTrace::runDbx(int logFd) {
  // The text is 201 bytes: 24 to start, 132 for twelve frames, 33 for eleven steps up and 12 to
  // finish. A much longer text could fill the pipe and block the write, as nobody reads yet.
  std::string commands = dbxStackCommands();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0 || !writeAll(fds[1], commands.data(), commands.size())) {
    int err = errno;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtDBX: gdb: fail. err=%d(%s)", err, strerror(err));
    return 0;
  }
  // Closed before the fork, so no writing end is left open and dbx can see end of file.
  close(fds[1]);
  char pidText[16];
  snprintf(pidText, sizeof pidText, "%d", static_cast<int>(getpid()));
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtDBX: dbx");
  const char* const argv[] = {"dbx", "-q", mExeFile, pidText, nullptr};
  int status = runProgram(argv, fds[0], logFd);
  if (status != 0) {
    int err = errno;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtDBX: gdb: fail. err=%d(%s)", err, strerror(err));
  }
  close(fds[0]);
  return status == 0 ? 1 : 0;
}

int SkStackTrace::dumpCoreFile(const char* corePath) {
  if (corePath == nullptr || corePath[0] == '\0' || !plainPath(corePath)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpCoreFile: invalid core file name");
    return 0;
  }
  // Probed before the old core is deleted, so a missing gdb leaves that file in place.
  if (!gdbPresent()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtGDB: gdb not found");
    return 0;
  }
  char path[SK_STACK_PATH_SIZE * 2];
  if (genBoardPath(corePath, path, sizeof path) == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpCoreFile: invalid core file name");
    return 0;
  }
  deleteFile(path);
  std::string commands = std::string("generate-core-file ") + path + "\ndetach\nquit\n\x04";
  int rc = executeGDB(commands.c_str());
  // A core holds the memory of the process, so only its owner may read it. The result returned is
  // gdb's alone; chmodFile logs its own failure.
  chmodFile(path, 0600);
  return rc;
}

int SkStackTrace::dumpLogFromLogFile(const char* path) {
  FILE* file = path != nullptr ? fopen(path, "r") : nullptr;
  if (file == nullptr) {
    int err = path != nullptr ? errno : EINVAL;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogWtGDB: fopen: log file(%s) fail. err=%d(%s)", path ? path : "", err,
         strerror(err));
    return 0;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogFromLogFile: start dump logfile=%s ====================================", path);
  // Longer lines are split: 2500 characters give log lines of 1023, 1023 and 454. A line of
  // exactly 1023 is followed by an empty one, because its newline arrives as a piece of its own.
  char piece[1024];
  while (fgets(piece, sizeof piece, file) != nullptr) {
    size_t len = strlen(piece);
    if (len > 0 && piece[len - 1] == '\n') piece[len - 1] = '\0';
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s", piece);
  }
  fclose(file);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "dumpLogFromLogFile: end dump logfile=%s ====================================", path);
  return 1;
}

int SkStackTrace::chmodFile(const char* path, mode_t mode) {
  if (path == nullptr || chmod(path, mode) != 0) {
    int err = path != nullptr ? errno : EINVAL;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "chmodFile: chmod file(%s) fail. err=%d(%s)", path ? path : "", err,
         strerror(err));
    return 0;
  }
  return 1;
}

int SkStackTrace::deleteFile(const char* path) {
  if (path == nullptr) return 0;
  // ENOENT counts as success, so dumpCoreFile can clear its target without first checking that it
  // exists.
  if (unlink(path) != 0 && errno != ENOENT) {
    int err = errno;
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "deleteFile: rm: file(%s) fail. err=%d(%s)", path, err, strerror(err));
    return 0;
  }
  return 1;
}
