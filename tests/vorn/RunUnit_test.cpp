// The sample unit of the run command, end to end: its supervisor DOWKE
// starts VORN and the fake peers from the load section; VORN answers the
// supervisor's heartbeats, and its card messages reach the fake
// configuration block through the fake relay.  SIGINT to DOWKE, what the
// run command's Ctrl-C sends, stops the unit.
//
// DOWKE runs detached here, as on a board, so that its log goes to its file
// at once; the test process adopts it as a child subreaper.
//
// The layout takes a root only when it is empty or laid out before: a
// root of someone's own files is refused, nothing in it written.
#include <sys/prctl.h>
#include <sys/wait.h>

#include "support/ChildRun.h"
#include "support/ScriptRun.h"
#include "VornUnit.h"

using namespace vorntest;

namespace {

class RunUnitTest : public VornUnitTest {
 protected:
  void TearDown() override {
    testKillChildren(dowke_);
    VornUnitTest::TearDown();
  }

  static std::vector<pid_t> children() { return testChildPids(); }

  // DOWKE detaches; the daemon half becomes this process's child.
  void startDowke(const std::string& bin) {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::string path = sb_.path("/bin") + ":" + (getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin");
    pid_t launcher = fork();
    if (launcher == 0) {
      setenv("PATH", path.c_str(), 1);
      execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    waitpid(launcher, nullptr, 0);
    runUntil([&] {
      for (pid_t p : children())
        if (testCommOf(p) == "DOWKE") dowke_ = p;
      return dowke_ != 0;
    });
  }

  int dowkeLines(const std::string& part) const {
    int n = 0;
    for (const std::string& l : fileLines("/GW/log/EZUV.log"))
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }

  pid_t dowke_ = 0;
};

}  // namespace

TEST_F(RunUnitTest, SupervisorStartsTheUnitAndCardMessagesReachWirl) {
#ifndef KVR_DOWKE_BIN
  GTEST_SKIP() << "DOWKE is not part of this build";
#else
  // The layout of the run command, on ports that are free.
  std::vector<std::string> args = {sb_.root(), KVR_DOWKE_BIN, KVR_VORN_BIN, KVR_TEPH_BIN, KVR_FAKEPEER_BIN};
  for (uint16_t p : ports_) args.push_back(std::to_string(p));
  std::string out;
  ASSERT_EQ(0, testRunStdout(KVR_SAMPLE_UNIT_BIN, args, sb_.root(), &out)) << out;
  startDowke(sb_.path("/bin/DOWKE"));
  ASSERT_NE(0, dowke_);

  // VORN answers the supervisor's heartbeats.
  EXPECT_TRUE(runUntil([&] { return dowkeLines("BLOCK[VORN 0 ] BlockStatus[4]") == 1; }, 30000));
  // The relay's script asks for the slot status as WIRL; WIRL sees VORN's
  // answer and its link checks, through the relay.
  EXPECT_TRUE(awaitRecord("WIRL", {"\"event\":\"rx\"", "\"name\":\"CfgMsgSlotStatusResp\"", "\"port\":\"0x0A40\""},
                          20000));
  EXPECT_TRUE(awaitRecord("WIRL", {"\"event\":\"rx\"", "\"name\":\"CfgMsgLinkCheck\"", "\"src\":\"0x30\""}, 10000));
  EXPECT_TRUE(runUntil([&] { return vornLogCount("[vornServicesStart]") == 1; }, 10000));

  // Stopping: DOWKE stops its blocks and ends; nothing restarts anything.
  kill(dowke_, SIGINT);
  EXPECT_NE(-1, reap(dowke_, 10000));
  EXPECT_TRUE(runUntil([&] { return children().empty(); }, 10000));
  EXPECT_FALSE(testFileExists(sb_.path("/sim/stub.calls"))) << testReadFile(sb_.path("/sim/stub.calls"));
  EXPECT_EQ(1, vornLogCount("SkWorld::sDoCleanUp Caught Signal INT=2"));
  dowke_ = 0;
#endif
}

// Roots the layout program must not take, each in a directory of its own:
// it refuses naming the root, and what was there stays byte for byte,
// nothing added.  An empty root is laid out, and laid out again; so is a
// root a layout older than the mark left (its copies of what it wrote
// under sim/layout, the run's logs and records), which gets the mark then.
TEST_F(RunUnitTest, TheLayoutTakesOnlyAnEmptyRootOrItsOwnAndWritesNothingInAnother) {
  const std::string markText = "laid out by kvr-sample-unit\n";
  using Files = std::vector<std::pair<std::string, std::string>>;  // under the root: its text, or "->target" for a link
  struct Case {
    const char* what;
    Files files;
  };
  const std::string version = "KVR-SIM 1.0.0\n", sysInfo = "[127.0.0.2]\nDOWKE 1 NORM DOWKE\n";
  const Case refused[] = {
      {"the caller's own files where the layout writes",
       {{"/bin/cli", "#!/bin/sh\necho the caller's own cli\n"},
        {"/bin/upgrade", "the caller's upgrade notes\n"},
        {"/etc/localtime", "the caller's zone\n"}}},
      {"anything at all", {{"/notes.txt", "mine\n"}}},
      {"a mark of other text", {{"/sim/sample-unit.mark", "laid out by someone else\n"}}},
      {"a mark that is a link to the mark's text", {{"/elsewhere", markText}, {"/sim/sample-unit.mark", "->../elsewhere"}}},
      {"a version copy of other text", {{"/sim/layout/version.ini", "my own version notes\n"}}},
      {"a version copy that is a link to the layout's text",
       {{"/elsewhere", version}, {"/sim/layout/version.ini", "->../../elsewhere"}}},
  };
  auto layout = [&](const std::string& root, std::string* err) {
    std::vector<std::string> args = {KVR_SAMPLE_UNIT_BIN, root, "/bin/true", "/bin/true", "/bin/true", "/bin/true"};
    TestScriptRun r = testRunScript(args, sb_.root(), "", {}, false);
    *err = r.err;
    return r.status;
  };
  auto lay = [&](const std::string& root, const Files& files) {
    for (const auto& f : files) {
      const std::string path = root + f.first;
      testMakeDirs(path.substr(0, path.rfind('/')));
      if (f.second.rfind("->", 0) == 0)
        ASSERT_EQ(0, symlink(f.second.substr(2).c_str(), path.c_str()));
      else
        testWriteFile(path, f.second);
    }
  };
  int n = 0;
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string root = sb_.path("/refused" + std::to_string(++n));
    ASSERT_NO_FATAL_FAILURE(lay(root, c.files));
    const std::vector<std::string> names = testDirNames(root);
    std::string err;
    EXPECT_EQ(1, layout(root, &err));
    EXPECT_EQ(0u, err.find(root + ": neither empty nor laid out before")) << err;
    for (const auto& f : c.files) {
      if (f.second.rfind("->", 0) != 0) {
        EXPECT_EQ(f.second, testReadFile(root + f.first)) << f.first;
      }
    }
    EXPECT_EQ(names, testDirNames(root)) << "written in a refused root";
    EXPECT_FALSE(testFileExists(root + "/GW")) << "laid out in a refused root";
  }
  const std::string fresh = sb_.path("/fresh"), empty = sb_.path("/empty"), earlier = sb_.path("/earlier");
  testMakeDirs(empty);
  const std::string log = "20261214 10:00:00.000 INF DOWKE started\n";
  ASSERT_NO_FATAL_FAILURE(lay(earlier, {{"/GW/config/SYS_INFO.ini", sysInfo},
                                        {"/GW/version.ini", version},
                                        {"/GW/log/EZUV.log", log},
                                        {"/sim/layout/SYS_INFO.ini", sysInfo},
                                        {"/sim/layout/version.ini", version},
                                        {"/sim/run-unit.begun", ""},
                                        {"/bin/cli", "#!/bin/sh\necho \"$0 $*\" >> \"${KVR_ROOT:-.}/sim/stub.calls\"\n"}}));
  for (const std::string& root : {fresh, empty, fresh, earlier}) {
    SCOPED_TRACE(root);
    std::string err;
    EXPECT_EQ(0, layout(root, &err)) << err;
    EXPECT_EQ(markText, testReadFile(root + "/sim/sample-unit.mark"));
  }
  EXPECT_EQ(log, testReadFile(earlier + "/GW/log/EZUV.log"));
}
