// The sample unit of the run command, end to end: its supervisor DOWKE
// starts VORN and the fake peers from the load section; VORN answers the
// supervisor's heartbeats, and its card messages reach the fake
// configuration block through the fake relay.  SIGINT to DOWKE, what the
// run command's Ctrl-C sends, stops the unit.
//
// DOWKE runs detached here, as on a board, so that its log goes to its file
// at once; the test process adopts it as a child subreaper.
#include <sys/prctl.h>
#include <sys/wait.h>

#include "support/ChildRun.h"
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
