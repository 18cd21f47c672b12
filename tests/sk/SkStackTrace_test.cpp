/*
 * Runs the stack trace dumper against shell scripts that stand in for gdb and dbx, and checks the
 * log it leaves behind. The fixture points PATH at a directory of its own, so a debugger is found
 * only if the test has put a stub there. A stub prints the arguments and commands it was given;
 * the dumper copies that output into the log, where the tests compare it with the expected command
 * lists. The object shared by the whole process is formed by the first call, so its cases run in
 * forked children.
 */
#include "sk/SkStackTrace.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sk/SkTestLog.h"

namespace {

// Absolute, so create() keeps it unchanged. It is passed around as text and the stubs do not run
// it, so no such program has to exist.
constexpr const char* EXE = "/opt/kvr/bin/VORN";

// Stub debuggers: they answer the presence probe, then print what they were
// given, each input line with a prefix so it cannot be mistaken for the
// framework's own lines.
constexpr const char* GDB_STUB =
    "#!/bin/sh\n"
    "[ \"$1\" = \"-help\" ] && exit 0\n"
    "echo \"GDBARGS:$*\"\n"
    "echo \"GDBMODE:$(/bin/stat -c %a \"$3\")\"\n"
    "/bin/sed 's/^/GDBIN:/' \"$3\"\n";

// The commands come on standard input here, so sed gets no file name, and the probe is -c where
// gdb's is -help. The tools in the stubs have full paths because PATH holds nothing but the stub
// directory.
constexpr const char* DBX_STUB =
    "#!/bin/sh\n"
    "[ \"$1\" = \"-c\" ] && exit 0\n"
    "echo \"DBXARGS:$*\"\n"
    "/bin/sed 's/^/DBXIN:/'\n";

// Writes to both output streams before it exits with 3, so a test can see that stderr is captured
// too and that a failed run still has its output copied.
constexpr const char* FAILING_GDB_STUB =
    "#!/bin/sh\n"
    "[ \"$1\" = \"-help\" ] && exit 0\n"
    "echo 'partial listing'\n"
    "echo 'oops' >&2\n"
    "exit 3\n";

// Writes the core file that the batch file asks for, appending, so a file
// left at that path would show.
constexpr const char* CORE_GDB_STUB =
    "#!/bin/sh\n"
    "[ \"$1\" = \"-help\" ] && exit 0\n"
    "core=$(/bin/sed -n 's/^generate-core-file //p' \"$3\")\n"
    "echo core >> \"$core\"\n";

class SkStackTraceTest : public SkLogTest {
 protected:
  void SetUp() override {
    SkLogTest::SetUp();
    const char* path = getenv("PATH");
    // An unset PATH is not the same as an empty one, so this is remembered apart from the text;
    // TearDown then unsets the variable instead of leaving it empty.
    hadPath_ = path != nullptr;
    if (hadPath_) savedPath_ = path;
    binDir_ = box_.makeDir("/bin");
    // Must come before any lookup of a debugger: from here on a gdb installed on the machine
    // cannot be picked up in place of a stub.
    setenv("PATH", binDir_.c_str(), 1);
    char* argv[] = {const_cast<char*>(EXE), nullptr};
    trace_.reset(SkStackTrace::create(1, argv));
    ASSERT_NE(nullptr, trace_);
    // create() logs a line when it succeeds. Left in place, it would upset the tests that compare
    // the exact number of lines.
    clearLog();
  }

  void TearDown() override {
    if (hadPath_)
      setenv("PATH", savedPath_.c_str(), 1);
    else
      unsetenv("PATH");
    SkLogTest::TearDown();
  }

  // The execute bits are needed for the lookup through PATH to accept the file. A failed assertion
  // returns from this helper alone; the test itself runs on with the failure recorded.
  void stub(const char* name, const char* script) const {
    std::string file = binDir_ + "/" + name;
    testWriteFile(file, script);
    ASSERT_EQ(0, chmod(file.c_str(), 0755));
  }

  // The list is empty both when the directory has no entries and when it cannot be opened. Names
  // come in readdir() order, which is unspecified, so compare the result directly with a list of
  // one name at most.
  std::vector<std::string> tmpFiles() const {
    std::vector<std::string> names;
    DIR* dir = opendir(box_.path("/tmp").c_str());
    if (dir == nullptr) return names;
    while (struct dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(dir);
    return names;
  }

  // The input lines a stub echoed back with the prefix, in order.
  std::vector<std::string> echoed(const std::string& prefix) const {
    std::vector<std::string> out;
    // The lines handed back begin at the prefix, so cutting its length leaves the stub's input:
    // "GDBIN:up" becomes "up".
    for (const std::string& line : linesFrom(prefix)) out.push_back(line.substr(prefix.size()));
    return out;
  }

  // Each text appears in a line after the line of the one before it.
  void expectInOrder(const std::vector<std::string>& parts) const {
    std::vector<std::string> lines = logLines();
    size_t from = 0;
    for (const std::string& part : parts) {
      size_t i = from;
      while (i < lines.size() && lines[i].find(part) == std::string::npos) ++i;
      EXPECT_LT(i, lines.size()) << "\"" << part << "\" missing or out of order";
      // Starting after the match keeps one line from serving two parts. If a part is missing, i
      // stops at the end and from goes past it, so the parts that follow are reported as well.
      from = i + 1;
    }
  }

  std::string binDir_;
  std::unique_ptr<SkStackTrace> trace_;

 private:
  std::string savedPath_;
  bool hadPath_ = false;
};

// Three ups come before the first listing, then 12 frames are listed with an up between
// neighbours, which makes 3 + 11 = 14 ups. In all there are 5 + 11 + 24 + 3 = 43 lines, and the
// order counts.
std::vector<std::string> expectedGdbCommands() {
  std::vector<std::string> c = {"where", "info threads", "up", "up", "up"};
  for (int i = 0; i < 12; ++i) {
    if (i > 0) c.push_back("up");
    c.push_back("info args");
    c.push_back("info locals");
  }
  c.push_back("detach");
  c.push_back("quit");
  // A last line holding the single character of value 4. The stub's sed echoes it like the others,
  // so it takes part in the comparison.
  c.push_back("\x04");
  return c;
}

// The same walk as for gdb with 14 ups, but it closes with two lines instead of three: 5 + 11 + 24
// + 2 = 42.
std::vector<std::string> expectedDbxCommands() {
  std::vector<std::string> c = {"whereami", "where", "up", "up", "up"};
  for (int i = 0; i < 12; ++i) {
    if (i > 0) c.push_back("up");
    c.push_back("frame");
    c.push_back("dump");
  }
  c.push_back("detach");
  c.push_back("exit");
  return c;
}

// These are compared with a part or the end of a log line, so whatever the log puts in front of
// the text does not matter.
const std::string BAR = "================================================================";
const std::string GDB_START = "=============== START STACK TRACE WITH GDB =====================";
const std::string GDB_END = "================ END STACK TRACE WITH GDB ======================";
const std::string DBX_START = "=============== START STACK TRACE WITH DBX =====================";
const std::string DBX_END = "================ END STACK TRACE WITH DBX ======================";

TEST_F(SkStackTraceTest, CreateFormsTheExecutablePath) {
  char cwd[SK_STACK_PATH_SIZE];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  // The second case passes argc 2 although argv holds one name and a null: the path is formed from
  // argv[0]. A relative name is joined to the working directory with a slash.
  struct Case {
    int argc;
    const char* arg0;
    std::string path;  // empty: no object
  } cases[] = {
      {1, EXE, EXE},
      {2, "bin/VORN", std::string(cwd) + "/bin/VORN"},
      {0, EXE, ""},
      {1, "", ""},
      {1, nullptr, ""},
  };
  for (const Case& c : cases) {
    char* argv[] = {const_cast<char*>(c.arg0), nullptr};
    std::unique_ptr<SkStackTrace> t(SkStackTrace::create(c.argc, argv));
    if (c.path.empty()) {
      EXPECT_EQ(nullptr, t) << (c.arg0 ? c.arg0 : "null");
    } else {
      ASSERT_NE(nullptr, t);
      EXPECT_EQ(c.path, t->exeFile());
      EXPECT_EQ(1, countEnding("SkStackTrace::create: initialize OK! exec[" + c.path + "]"));
    }
  }
  EXPECT_EQ(nullptr, SkStackTrace::create(1, nullptr));
}

TEST_F(SkStackTraceTest, PathsThatDoNotFitAreRefused) {
  // A slash, 254 letters and the terminating null fill the 256 bytes exactly. One more letter
  // gives the 256 and 255 in the message below.
  std::string fits = "/" + std::string(SK_STACK_PATH_SIZE - 2, 'a');
  std::string tooLong = fits + "b";
  char* argv[] = {&fits[0], nullptr};
  std::unique_ptr<SkStackTrace> t(SkStackTrace::create(1, argv));
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(fits, t->exeFile());
  argv[0] = &tooLong[0];
  EXPECT_EQ(nullptr, SkStackTrace::create(1, argv));
  EXPECT_EQ(1, countEnding("SkStackTrace::create: exec path of 256 characters does not fit 255"));

  // A relative name whose join with the working directory does not fit.
  std::string name(SK_STACK_PATH_SIZE, 'n');
  argv[0] = &name[0];
  EXPECT_EQ(nullptr, SkStackTrace::create(1, argv));
  // The log is not cleared in between, so the 2 covers this refusal and the one above.
  EXPECT_EQ(2, countContaining("SkStackTrace::create: exec path of "));

  // A working directory longer than the buffer.
  char saved[4096];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  // Built from names of 40 letters, because a single name this long would break the file system's
  // own limit. Each turn adds 41 characters until the path has at least 266, more than getcwd()
  // can put into 256 bytes.
  std::string deep = box_.root();
  while (deep.size() < SK_STACK_PATH_SIZE + 10) deep += "/" + std::string(40, 'd');
  testMakeDirs(deep);
  ASSERT_EQ(0, chdir(deep.c_str()));
  char rel[] = "VORN";
  argv[0] = rel;
  EXPECT_EQ(nullptr, SkStackTrace::create(1, argv));
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked; other tests here call getcwd() with the small buffer.
  ASSERT_EQ(0, chdir(saved));
  EXPECT_EQ(1, countContaining("SkStackTrace::create: getcwd fail. err="));
}

// The process's object is formed once; each case runs in a child so that
// its first call is the process's first.
int inChild(void (*body)()) {
  // Assertions made in the child reach the parent only through the exit status. The raw status is
  // returned, so death by a signal is nonzero too, and the initial -1 covers a failed waitpid(). A
  // failure recorded before the fork is copied along and also gives 1. body is a plain function
  // pointer, so the lambdas passed in cannot capture anything.
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(SkStackTraceTest, FirstCallDecidesForTheProcess) {
  EXPECT_EQ(0, inChild([] {
    EXPECT_EQ(nullptr, skStackTrace(0, nullptr));
    char* argv[] = {const_cast<char*>(EXE), nullptr};
    EXPECT_EQ(nullptr, skStackTrace(1, argv));  // too late
  }));
  // One line for each call: the second is refused although its arguments are good, because the
  // null result of the first one stands.
  EXPECT_EQ(2, countEnding("skStackTrace: argc & argv should be given at first time"));

  clearLog();
  EXPECT_EQ(0, inChild([] {
    char* argv[] = {const_cast<char*>(EXE), nullptr};
    SkStackTrace* first = skStackTrace(1, argv);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ(EXE, first->exeFile());
    EXPECT_EQ(first, skStackTrace(0, nullptr));
  }));
  EXPECT_EQ(2, countContaining("skStackTrace: stkTrc&=0x"));
  EXPECT_EQ(0, countContaining("should be given"));
}

TEST_F(SkStackTraceTest, DumpCopiesBothListingsBetweenBars) {
  stub("gdb", GDB_STUB);
  stub("dbx", DBX_STUB);
  EXPECT_EQ(1, trace_->dump());

  std::string pid = std::to_string(getpid());
  std::string tmp = box_.path("/tmp");
  // One pass over the whole log, so gdb's section has to be closed before the one for dbx starts.
  expectInOrder({BAR, GDB_START, std::string("dumpLogWtGDB: start exefile=") + EXE, "dumpLogFromLogFile: start dump logfile=",
                 "dumpLogFromLogFile: end dump logfile=", GDB_END, DBX_START,
                 std::string("dumpLogWtDBX: start exefile=") + EXE, "dumpLogWtDBX: dbx", "dumpLogFromLogFile: start dump logfile=",
                 DBX_END});
  // The command line as logged, with the temporary files named by the pid.
  std::vector<std::string> run = linesFrom("executeGDB: gdb -batch -x ");
  ASSERT_EQ(1u, run.size());
  // The file names go on after the pid with a part that is not known here, so the comparison stops
  // at the dot.
  EXPECT_EQ(0u, run[0].find("executeGDB: gdb -batch -x " + tmp + "/skgdbcmd." + pid + "."));
  EXPECT_NE(std::string::npos, run[0].find(std::string(" -q ") + EXE + " " + pid + " > " + tmp + "/skgdblog." + pid + "."));

  // gdb got an argument vector, a batch file of mode 0600 and the commands.
  std::vector<std::string> args = echoed("GDBARGS:");
  ASSERT_EQ(1u, args.size());
  EXPECT_EQ(0u, args[0].find("-batch -x " + tmp + "/skgdbcmd." + pid + "."));
  // Ending with the pid shows that the redirection seen in the logged command line is not among
  // gdb's arguments.
  EXPECT_TRUE(testEndsWith(args[0], std::string(" -q ") + EXE + " " + pid)) << args[0];
  // The stub reads the mode of its third argument, the file after -batch and -x, while it runs.
  // Afterwards it would be too late, as dump() leaves no temporary file.
  EXPECT_EQ(std::vector<std::string>{"600"}, echoed("GDBMODE:"));
  EXPECT_EQ(expectedGdbCommands(), echoed("GDBIN:"));

  EXPECT_EQ(std::vector<std::string>{std::string("-q ") + EXE + " " + pid}, echoed("DBXARGS:"));
  EXPECT_EQ(expectedDbxCommands(), echoed("DBXIN:"));

  EXPECT_EQ(0, countContaining("fail"));
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(SkStackTraceTest, WithoutDebuggersOnlyTheBarsAndNotFound) {
  EXPECT_EQ(0, trace_->dump());
  // The empty entry holds the place of one line between the two sections; any line ends with an
  // empty string, so its text is not compared.
  std::vector<std::string> want = {BAR,
                                   GDB_START,
                                   std::string("dumpLogWtGDB: start exefile=") + EXE,
                                   "dumpLogWtGDB: gdb not found",
                                   GDB_END,
                                   "",
                                   DBX_START,
                                   std::string("dumpLogWtDBX: start exefile=") + EXE,
                                   "dumpLogWtDBX: dbx not found",
                                   DBX_END};
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(want.size(), lines.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(testEndsWith(lines[i], want[i])) << lines[i];
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(SkStackTraceTest, FailingGdbStillCopiesItsOutputAndCleansUp) {
  stub("gdb", FAILING_GDB_STUB);
  EXPECT_EQ(0, trace_->dumpLogWtGDB());
  // The failure is logged before the copy starts, so the 0 returned above reflects gdb's exit and
  // not the copy, which runs to its end line.
  expectInOrder({"executeGDB: gdb: fail. err=", "dumpLogFromLogFile: start dump logfile=", "partial listing", "oops",
                 "dumpLogFromLogFile: end dump logfile="});
  EXPECT_TRUE(tmpFiles().empty());
}

TEST_F(SkStackTraceTest, CoreFileReplacesAnOldOneWithOwnerOnlyMode) {
  stub("gdb", CORE_GDB_STUB);
  std::string core = box_.path("/tmp/VORN.core");
  testWriteFile(core, "old\n");
  EXPECT_EQ(1, trace_->dumpCoreFile("/tmp/VORN.core"));
  // The stub appends, so a file left in place would read "old" and then "core".
  EXPECT_EQ("core\n", testReadFile(core));
  struct stat st;
  ASSERT_EQ(0, stat(core.c_str(), &st));
  // The mask drops the file type and keeps the permission bits. A shell creates files with 0666
  // less the umask, 0644 under 022, so the stub's own redirection does not explain 0600.
  EXPECT_EQ(0600u, st.st_mode & 07777);
  EXPECT_EQ(1, countContaining("executeGDB: start batchcomand[generate-core-file " + core));
  std::vector<std::string> left = tmpFiles();
  EXPECT_EQ(std::vector<std::string>{"VORN.core"}, left);
}

TEST_F(SkStackTraceTest, CoreFileNamesThatAreRefused) {
  stub("gdb", CORE_GDB_STUB);
  // A line break inside the name would end the generate-core-file command and make the rest a
  // command of its own in the batch file.
  const char* bad[] = {nullptr, "", "/tmp/a\nshell touch /tmp/x", "/tmp/a\rb"};
  for (const char* name : bad) EXPECT_EQ(0, trace_->dumpCoreFile(name));
  EXPECT_EQ(4, countEnding("dumpCoreFile: invalid core file name"));
  EXPECT_EQ(0, countContaining("executeGDB"));

  // With the stub gone a good name gets past the check and fails at the lookup. The message
  // carries the name dumpLogWtGDB although dumpCoreFile() was called.
  unlink((binDir_ + "/gdb").c_str());
  EXPECT_EQ(0, trace_->dumpCoreFile("/tmp/VORN.core"));
  EXPECT_EQ(1, countEnding("dumpLogWtGDB: gdb not found"));
}

TEST_F(SkStackTraceTest, LogFileCopyInPieces) {
  std::string file = box_.path("/tmp/listing");
  // A piece holds up to 1023 characters, so 2500 of them come out as 1023 + 1023 + 454. With the
  // two short lines and the start and end lines that makes 7.
  testWriteFile(file, std::string(2500, 'x') + "\nshort\nlast without newline");
  EXPECT_EQ(1, trace_->dumpLogFromLogFile(file.c_str()));
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(7u, lines.size());
  EXPECT_TRUE(testEndsWith(lines[0], "dumpLogFromLogFile: start dump logfile=" + file +
                                           " ===================================="));
  // The leading space belongs to the log's own line prefix; including it proves that the piece is
  // no longer than 1023.
  EXPECT_TRUE(testEndsWith(lines[1], " " + std::string(1023, 'x')));
  EXPECT_TRUE(testEndsWith(lines[2], " " + std::string(1023, 'x')));
  EXPECT_TRUE(testEndsWith(lines[3], " " + std::string(454, 'x')));
  EXPECT_TRUE(testEndsWith(lines[4], " short"));
  EXPECT_TRUE(testEndsWith(lines[5], " last without newline"));
  EXPECT_TRUE(testEndsWith(lines[6], "dumpLogFromLogFile: end dump logfile=" + file +
                                           " ===================================="));

  clearLog();
  std::string missing = box_.path("/tmp/none");
  EXPECT_EQ(0, trace_->dumpLogFromLogFile(missing.c_str()));
  EXPECT_EQ(1, countEnding("dumpLogWtGDB: fopen: log file(" + missing + ") fail. err=2(No such file or directory)"));
}

TEST_F(SkStackTraceTest, FileHelpers) {
  std::string file = box_.path("/tmp/f");
  testWriteFile(file, "x");
  EXPECT_EQ(1, trace_->chmodFile(file.c_str(), 0640));
  EXPECT_EQ(1, trace_->deleteFile(file.c_str()));
  EXPECT_FALSE(testFileExists(file));
  EXPECT_EQ(1, trace_->deleteFile(file.c_str()));  // already gone: as rm -f
  EXPECT_EQ(0, trace_->deleteFile(nullptr));
  // The file was deleted above, and that is what makes chmod fail with error 2 here.
  EXPECT_EQ(0, trace_->chmodFile(file.c_str(), 0600));
  EXPECT_EQ(1, countEnding("chmodFile: chmod file(" + file + ") fail. err=2(No such file or directory)"));
  // A directory is not removed.
  std::string dir = box_.makeDir("/tmp/d");
  EXPECT_EQ(0, trace_->deleteFile(dir.c_str()));
  EXPECT_EQ(1, countContaining("deleteFile: rm: file(" + dir + ") fail. err="));
}

TEST_F(SkStackTraceTest, NoTemporaryDirectory) {
  stub("gdb", GDB_STUB);
  // rmdir() takes an empty directory only, which works because the stub lives in /bin of the box.
  ASSERT_EQ(0, rmdir(box_.path("/tmp").c_str()));
  EXPECT_EQ(0, trace_->executeGDB("where\n"));
  // The batch file comes first, so failing to open it ends the call before gdb is started.
  EXPECT_EQ(1, countContaining("executeGDB: fopen: batch file(" + box_.path("/tmp/skgdbcmd.")));
  EXPECT_EQ(0, countContaining("GDBARGS"));
}

}  // namespace
