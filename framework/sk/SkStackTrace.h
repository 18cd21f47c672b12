// Stack listings of the running process in its own log, by gdb and dbx in
// batch mode, and core files of the running process by gdb.
//
// The debuggers are found through PATH and run with an argument vector (no
// shell); their output goes into a temporary file under the board's /tmp
// (mkstemp, mode 0600) that is copied into the log between bar lines and
// then removed.  Log lines are CRIT (APP).
#pragma once

#include <sys/types.h>

#include <cstddef>

constexpr size_t SK_STACK_PATH_SIZE = 256;

class SkStackTrace {
 public:
  // The executable path from argv[0]: itself when absolute, else joined to
  // the working directory.  Null when no path can be formed (no argument,
  // or a path that does not fit SK_STACK_PATH_SIZE with its terminator).
  static SkStackTrace* create(int argc, char** argv);

  // Both listings between bars; 1 when the gdb listing succeeded.
  int dump();
  int dumpLogWtGDB();
  int dumpLogWtDBX();
  // gdb writes a core file of this process at the board path corePath
  // (an existing file there is replaced); 1 on success.
  int dumpCoreFile(const char* corePath);

  // Runs gdb on this process with the batch command text and copies its
  // output into the log; 1 when gdb exited with status 0.
  int executeGDB(const char* batchCommand);
  // The helpers below take real (already resolved) paths.
  int dumpLogFromLogFile(const char* path);
  int chmodFile(const char* path, mode_t mode);
  int deleteFile(const char* path);  // a missing file is no failure

  const char* exeFile() const { return mExeFile; }

 private:
  SkStackTrace() = default;
  int runDbx(int logFd);

  char mExeFile[SK_STACK_PATH_SIZE] = {};
};

// The process's object: the first call creates it from argc and argv; later
// calls return it and ignore their arguments.  Null (with a log line) when
// the first call could not form a path.
SkStackTrace* skStackTrace(int argc, char** argv);
