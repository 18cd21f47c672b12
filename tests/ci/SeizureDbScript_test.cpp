// The seizure utility's throw-away database server (scripts/seizure-db.sh):
// a start that fails once its server runs stops that server again.  The
// script runs the server's tools through setpriv as root; a stub setpriv
// first in PATH runs them for real but fails the loading of the sample rows.
// A root whose way another user makes first (in a sticky directory, as
// /tmp) is refused with nothing written there, as is a root the utility
// cannot take or that would mix with the checkout; the line a start prints
// to paste runs nothing.
#include <gtest/gtest.h>
#include <glob.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/LoopTest.h"
#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether the process runs (a zombie does not).
bool running(pid_t pid) {
  if (kill(pid, 0) != 0) return false;
  const std::string stat = testReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t end = stat.rfind(") ");
  return end != std::string::npos && stat.compare(end + 2, 1, "Z") != 0;
}

class SeizureDbScript : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the script runs the server's tools through setpriv only as root";
    glob_t found;
    const bool pg = glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0;
    globfree(&found);
    if (!pg) GTEST_SKIP() << "no PostgreSQL server under /usr/lib/postgresql (scripts/setup-deps.sh installs it)";
    for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
      if (access(p, X_OK) == 0) setpriv_ = p;
    ASSERT_NE("", setpriv_) << "no setpriv";
    stubs_ = sb_.makeDir("/stubs");
  }

  // A server the script left (its postmaster.pid) ends at once, and its
  // directory goes.
  void TearDown() override {
    if (srv_.empty()) return;
    const pid_t pid = atoi(testReadFile(srv_ + "/data/postmaster.pid").c_str());
    if (pid > 0 && kill(pid, SIGQUIT) == 0) {
      for (int n = 0; n < 100 && running(pid); ++n) usleep(100 * 1000);
    }
    testRemoveTree(srv_);
  }

  TestSandbox sb_;
  std::string setpriv_, stubs_, srv_;
};

TEST_F(SeizureDbScript, AStartThatFailsOnceItsServerRunsStopsTheServer) {
  const struct {
    const char* what;
    const char* atLoad;  // what the stub does when the sample rows are loaded
    int status;          // the script's: its own, or 128 and the signal's number
    const char* says;
  } cases[] = {
      {"a failing command", "exit 3", 3, "seizure-db.sh: the start failed (status 3); its server is stopped"},
      // A signal the script has no trap for, sent to the script itself (the
      // stub's parent, or the subshell's parent it runs in).
      {"a signal without a trap",
       "p=$PPID; grep -q seizure-db /proc/$p/cmdline || p=$(ps -o ppid= -p $p); kill -USR1 $p; exit 3", 128 + 10,
       "seizure-db.sh: the start was ended by a signal; its server is stopped"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = sb_.makeDir("/" + std::to_string(++n)), record = dir + "/calls";
    const std::string stubs = sb_.makeDir("/" + std::to_string(n) + "/stubs");
    testWriteStub(stubs, "setpriv", record,
                  std::string("case \"$*\" in */bin/psql\\ *) ") + c.atLoad + " ;; esac\nexec " + setpriv_ + " \"$@\"");
    const std::string root = dir + "/unit";
    const std::string port = std::to_string(testFreePorts(1).at(0));
    TestScriptRun r = testRunScript({std::string(KVR_SCRIPTS_DIR) + "/seizure-db.sh", "start", root, port}, dir,
                                    stubs, {}, false);
    char target[4096];
    const ssize_t len = readlink((root + "/pg").c_str(), target, sizeof target - 1);
    ASSERT_GT(len, 0) << r.out << r.err;
    srv_.assign(target, size_t(len));
    ASSERT_EQ(0u, srv_.rfind("/tmp/kvr-seizure-pg-", 0)) << srv_;
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    const std::string calls = testReadFile(record);
    ASSERT_TRUE(has(calls, "/pg_ctl -D " + srv_ + "/data -l")) << "the server never started\n" << calls << r.err;
    EXPECT_TRUE(has(calls, "/pg_ctl -D " + srv_ + "/data -m fast -w stop")) << calls;
    // pg_ctl's stop waits until the server is gone, its pid file with it.
    EXPECT_FALSE(testFileExists(srv_ + "/data/postmaster.pid")) << "the server still runs";
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    TearDown();
    srv_.clear();
  }
}

// The root's parent, missing at the check, is made by uid 65534 just before
// the script makes it (a stub mkdir first in PATH, in a sandbox as
// writable as /tmp), and kept or removed again before the script looks:
// the start is refused as made meanwhile, and nothing of it lands in that
// directory, no server started.
TEST_F(SeizureDbScript, AWayMadeByAnotherUserMeanwhileIsRefused) {
  ASSERT_EQ(0, chmod(sb_.root().c_str(), 01777));
  testWriteStub(stubs_, "setpriv", sb_.root() + "/setpriv-calls", "exec " + setpriv_ + " \"$@\"");
  for (const bool goneAgain : {false, true}) {
    SCOPED_TRACE(goneAgain ? "gone again" : "kept");
    const std::string theirs = sb_.root() + (goneAgain ? "/gone" : "/kept"), root = theirs + "/unit";
    const std::string record = sb_.root() + "/calls";
    testWriteStub(stubs_, "mkdir", record,
                  "for a; do [ \"$a\" != '" + theirs + "' ] || " + setpriv_ +
                      " --reuid 65534 --regid 65534 --clear-groups /bin/mkdir -m 0777 -- \"$a\"; done\n"
                      "/bin/mkdir \"$@\"\nstatus=$?\n" +
                      (goneAgain ? "rmdir -- '" + theirs + "' 2>/dev/null\n" : "") + "exit $status");
    const std::string port = std::to_string(testFreePorts(1).at(0));
    TestScriptRun r = testRunScript({std::string(KVR_SCRIPTS_DIR) + "/seizure-db.sh", "start", root, port},
                                    sb_.root(), stubs_, {}, false);
    char target[4096];
    const ssize_t n = readlink((root + "/pg").c_str(), target, sizeof target - 1);
    if (n > 0) srv_.assign(target, size_t(n));
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "seizure-db.sh: the root " + root + " cannot be made: " + theirs +
                               " was made meanwhile, not by this start; nothing done"))
        << r.err;
    const std::string calls = testReadFile(record) + testReadFile(sb_.root() + "/setpriv-calls");
    EXPECT_FALSE(has(calls, "/bin/initdb")) << "a server was made\n" << calls;
    EXPECT_FALSE(has(calls, "/bin/pg_ctl")) << "a server was started\n" << calls;
    struct stat st {};
    if (goneAgain) {
      EXPECT_NE(0, lstat(theirs.c_str(), &st)) << "made again";
      continue;
    }
    ASSERT_EQ(0, lstat(theirs.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(0777u, st.st_mode & 07777);
    EXPECT_EQ(std::vector<std::string>{}, testDirNames(theirs)) << "written into uid 65534's directory";
  }
}

// A start that succeeds names the root in a line to paste: a root whose
// name holds shell syntax reads back, pasted, as that name and runs
// nothing.  The server is stopped by the script's stop.
TEST_F(SeizureDbScript, TheHintOfAStartNamesItsRootAsOneWordToPaste) {
  const std::string dir = sb_.makeDir("/paste"), root = dir + "/u $(id>ran) 'q'\\";
  const std::string port = std::to_string(testFreePorts(1).at(0));
  const std::string script = std::string(KVR_SCRIPTS_DIR) + "/seizure-db.sh";
  TestScriptRun r = testRunScript({script, "start", root, port}, dir, stubs_, {}, false);
  char target[4096];
  const ssize_t n = readlink((root + "/pg").c_str(), target, sizeof target - 1);
  if (n > 0) srv_.assign(target, size_t(n));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  const std::string before = "run the utility as KVR_ROOT=", after = " build/application/";
  const size_t from = r.out.find(before), to = r.out.find(after, from);
  ASSERT_NE(std::string::npos, to) << r.out;
  const std::string word = r.out.substr(from + before.size(), to - from - before.size());
  const TestScriptRun pasted = testRunScript({"/bin/bash", "-c", "printf '%s' " + word}, dir, stubs_, {}, false);
  EXPECT_EQ(root, pasted.out) << word << "\n" << pasted.err;
  EXPECT_FALSE(testFileExists(dir + "/ran")) << "pasting ran: " << word;
  const TestScriptRun stopped = testRunScript({script, "stop", root}, dir, stubs_, {}, false);
  EXPECT_EQ(0, stopped.status) << stopped.out << stopped.err;
  EXPECT_FALSE(testFileExists(srv_ + "/data/postmaster.pid")) << "the server still runs";
}

// With KVR_DWO_DB_PASSWORD_FILE set, the role the utility logs in as takes
// the password of that file (an SQL quote in it kept as it is), so a user
// of the machine who knows only the built-in one is refused on the
// loopback the server listens on.  A file the utility itself would refuse
// stops the start before anything is made.
TEST_F(SeizureDbScript, ThePasswordFileOfTheUtilityIsTheRolesPassword) {
  const std::string dir = sb_.makeDir("/pw"), script = std::string(KVR_SCRIPTS_DIR) + "/seizure-db.sh";
  const std::string file = dir + "/db.pass", secret = "it's a s3cret\\";
  // As the utility reads it: the line ends at the file's end dropped, then
  // the text cut at its first newline.
  testWriteFile(file, secret + "\nsecond line\r\n");
  ASSERT_EQ(0, chmod(file.c_str(), 0600));
  const std::string root = dir + "/unit", port = std::to_string(testFreePorts(1).at(0));
  const TestScriptRun r = testRunScript({script, "start", root, port}, dir, stubs_, {{"KVR_DWO_DB_PASSWORD_FILE", file}}, false);
  char target[4096];
  const ssize_t n = readlink((root + "/pg").c_str(), target, sizeof target - 1);
  if (n > 0) srv_.assign(target, size_t(n));
  ASSERT_EQ(0, r.status) << r.out << r.err;
  EXPECT_FALSE(has(r.out + r.err, "s3cret")) << "the password was shown";
  EXPECT_FALSE(has(testReadFile(srv_ + "/server.log"), "s3cret")) << "the password is in the server's log";
  const auto login = [&](const std::string& password) {
    return testRunScript({"/usr/bin/psql", "-X", "-h", "127.0.0.1", "-p", port, "-U", "root", "-d", "ip_dwo", "-tAc",
                          "select count(*) from DWO_EMAIL_INFO"},
                         dir, stubs_, {{"PGPASSWORD", password}}, false);
  };
  const TestScriptRun theirs = login(secret);
  EXPECT_EQ(0, theirs.status) << theirs.err;
  EXPECT_EQ("2\n", theirs.out);
  EXPECT_NE(0, login("pelican##owl").status) << "the built-in password still logs in";
  EXPECT_EQ(0, testRunScript({script, "stop", root}, dir, stubs_, {}, false).status);

  enum Kind { File, Link, Fifo };
  const struct {
    const char* what;
    Kind kind;
    mode_t mode;
    const char* says;
  } refused[] = {
      {"readable by others", File, 0644, "must be a regular file of yours that only you can read"},
      {"a link to a good file", Link, 0600, "is a symbolic link"},
      {"a FIFO, whose open would wait", Fifo, 0600, "must be a regular file of yours"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string named = dir + "/named", other = dir + "/fresh";
    testRemoveTree(named);
    if (c.kind == Link) {
      ASSERT_EQ(0, symlink(file.c_str(), named.c_str()));
    } else if (c.kind == Fifo) {
      ASSERT_EQ(0, mkfifo(named.c_str(), c.mode));
    } else {
      testWriteFile(named, "x\n");
      ASSERT_EQ(0, chmod(named.c_str(), c.mode));
    }
    const TestScriptRun bad = testRunScript({script, "start", other, port}, dir, stubs_,
                                            {{"KVR_DWO_DB_PASSWORD_FILE", named}}, false);
    EXPECT_EQ(1, bad.status) << bad.out << bad.err;
    EXPECT_TRUE(has(bad.err, c.says)) << bad.err;
    EXPECT_FALSE(testFileExists(other)) << "a root was made";
  }
}

// A root the utility cannot take as its KVR_ROOT (a ":" or a newline in
// it, too long), or one that would mix the server's files with the machine's
// or the checkout's, is refused before anything is made, named escaped.
// Run from a checkout in a sandbox; no server is needed: a stub for every
// program a start goes on to run records it.
TEST(SeizureDbRoots, ARootTheUtilityCannotTakeOrThatMixesWithTheCheckoutIsRefusedBeforeAnythingIsMade) {
  TestSandbox sb;
  // As the script finds them: resolved.
  char* real = realpath(sb.root().c_str(), nullptr);
  ASSERT_NE(nullptr, real);
  const std::string top = real;
  free(real);
  const std::string checkout = top + "/checkout", stubs = sb.makeDir("/stubs"), record = sb.root() + "/calls";
  testMakeDirs(checkout);
  testCopyTree(KVR_SCRIPTS_DIR, checkout + "/scripts");
  for (const char* prog : {"mkdir", "mktemp", "ln", "setpriv", "chown"}) testWriteStub(stubs, prog, record);
  const std::string tooLong = top + "/" + std::string(250, 'a');
  struct Case {
    const char* what;
    std::string root;
    std::string says;  // after "seizure-db.sh: ", before "; nothing done"
  };
  const Case cases[] = {
      {"a colon", top + "/a:b", "the root " + top + "/a:b holds \":\""},
      {"a newline", top + "/a\nb", "the root " + top + "/a\\x0ab holds a newline"},
      // The unit's programs take a root of at most 223 bytes.
      {"too long", tooLong,
       "the root " + tooLong + " is " + std::to_string(tooLong.size()) + " bytes long; the unit's programs take a root " +
           "of at most 223 bytes"},
      {"the machine's /", "/", "the root / is the machine's /"},
      {"the checkout", checkout, "the root " + checkout + " is inside the checkout " + checkout},
      {"a name of terminal bytes inside the checkout", checkout + "/" + TEST_ODD_NAME,
       "the root " + checkout + "/" + TEST_ODD_NAME_SHOWN + " is inside the checkout " + checkout},
      {"a directory holding the checkout", top, "the root " + top + " holds the checkout " + checkout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TestScriptRun r = testRunScript({checkout + "/scripts/seizure-db.sh", "start", c.root}, sb.root(), stubs,
                                          {}, false);
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_EQ("", r.out);
    const std::string said = "seizure-db.sh: " + c.says;
    EXPECT_EQ(0u, r.err.find(said)) << r.err;
    EXPECT_TRUE(has(r.err, "; nothing done\n")) << r.err;
    EXPECT_EQ("", testRawBytes(r.err)) << r.err;
    EXPECT_FALSE(testFileExists(record)) << "ran: " << testReadFile(record);
    testRemoveTree(record);
  }
  EXPECT_EQ((std::vector<std::string>{"checkout", "stubs"}), testDirNames(sb.root())) << "made a root";
  EXPECT_EQ((std::vector<std::string>{"scripts"}), testDirNames(checkout)) << "made a root in the checkout";
}

}  // namespace
