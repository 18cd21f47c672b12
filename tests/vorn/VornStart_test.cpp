// How the line-card program ends when it cannot start.
#include <sys/socket.h>

#include <algorithm>

#include "VornUnit.h"

using namespace vorntest;

namespace {

// Runs the line-card program as a child process on a unit tree written for the test and checks how
// it ends. Each start-up case rebuilds the tree, breaks one thing or passes other arguments, then
// compares the exit status, the printed text, the failure log and DEREZ.log. The tree has to be
// written before it is broken, since writing it again would undo the damage.
class VornStartTest : public VornUnitTest {};

}  // namespace

TEST_F(VornStartTest, StartUpFailures) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> breakUnit;  // null: the unit as it is
    std::string stdoutPart;           // what the program prints
    const char* failLog;              // board path of the failure log, or null for none
    std::string failText;
    const char* logLine;              // a line of DEREZ.log, or null
  };
  // Shared by the port case, which opens the socket, and the loop, which closes it; -1 means none
  // is held.
  int held = -1;
  const Case cases[] = {
      {"-Ver", {"-Ver"}, nullptr, "@(#) 2.3.0.2\n", "/GW/fail/_FAIL.log", "[.exe] Loading Version Infomation Fail\n",
       nullptr},
      {"-Ver and more", {"-Ver", "0"}, nullptr, "@(#) 2.3.0.2\n", "/GW/fail/_FAIL.log",
       "[.exe] Loading Version Infomation Fail\n", nullptr},
      {"no argument", {}, nullptr, "[Usage : " + sb_.path("/bin/VORN") + " <InstanceID>\n", nullptr, "", nullptr},
      {"two arguments", {"0", "1"}, nullptr, "[Usage : ", nullptr, "", nullptr},
      {"no log settings", {"0"}, [&] { unlink(sb_.path("/GW/config/QK_LOG_LEVEL.ini").c_str()); },
       "DEREZ Main::uLogOpen() >> Log Open Fail\n", "/GW/fail/_FAIL.log", "[.exe] Log Open Fail\n", nullptr},
      {"no DSP block in the tables", {"0"},
       [&] {
         // Works on a copy, so the cases after this one still write the full unit.
         SampleUnit without = unit_;
         std::vector<SampleBlock>& blocks = without.blocks();
         blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [](const SampleBlock& b) { return b.name == "EYOSK"; }),
                      blocks.end());
         std::string why;
         ASSERT_EQ(1, without.write(sb_.root(), "", KVR_VORN_BIN, KVR_FAKEPEER_BIN, &why)) << why;
       },
       "", "/GW/fail/DEREZ_FAIL.log", "[DEREZ.exe] Init System Block Infomation Fail\n",
       "AvornMain::initSysBlkInfo() >> Error"},
      {"no unit-type file", {"0"}, [&] { unlink(sb_.path("/GW/config/ecu_info").c_str()); }, "",
       "/GW/fail/DEREZ_FAIL.log", "[DEREZ.exe] Get Link Type Fail\n",
       "VornMain >> cmUtilGetLinkType() Error [SysID : 3][LinkType : -2]"},
      {"port taken", {"0"},
       [&] {
         held = socket(AF_INET, SOCK_STREAM, 0);
         struct sockaddr_in a = {};
         a.sin_family = AF_INET;
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         a.sin_port = htons(portOf("DEREZ"));
         // A failed ASSERT leaves only this lambda; the test is marked failed but the loop carries
         // on.
         ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a));
         ASSERT_EQ(0, listen(held, 1));
       },
       "", "/GW/fail/DEREZ_FAIL.log", "[DEREZ.exe] init Entity Fail\n", "VornMain >> initEntity() Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears logs left by the case before, which could otherwise satisfy this one.
    testRemoveTree(sb_.root() + "/GW");
    writeUnit();
    if (c.breakUnit) c.breakUnit();
    std::string out;
    int status = testRunStdout(sb_.path("/bin/VORN"), c.args, sb_.root(), &out);
    // The exit status has a meaning only after a normal exit, not after a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_NE(std::string::npos, out.find(c.stdoutPart)) << out;
    if (c.failLog != nullptr) {
      // Compares the whole file, so a second line in the failure log would fail the case.
      EXPECT_EQ(c.failText, testReadFile(sb_.path(c.failLog)));
    } else {
      EXPECT_EQ(0, system(("test -z \"$(ls -A " + sb_.path("/GW/fail") + ")\"").c_str()));
    }
    if (c.logLine != nullptr) {
      EXPECT_EQ(1, vornLogCount(c.logLine)) << testReadFile(sb_.path("/GW/log/DEREZ.log"));
    }
    // The port stays taken until the program has ended. Resetting to -1 keeps a later round from
    // closing the descriptor again.
    if (held >= 0) {
      close(held);
      held = -1;
    }
  }
}

TEST_F(VornStartTest, VersionLinesAreTheVersionAndTheBuildStamp) {
  writeUnit();
  std::string out;
  testRunStdout(sb_.path("/bin/VORN"), {"-Ver"}, sb_.root(), &out);
  // "Apr 25 201815:02:17": date and time joined without a blank.
  std::istringstream lines(out);
  std::string version, build;
  std::getline(lines, version);
  std::getline(lines, build);
  EXPECT_EQ("@(#) 2.3.0.2", version);
  // The date takes 11 characters and the time 8, which makes 19. The colons then fall at 11 + 2 =
  // 13 and 11 + 5 = 16, and the ASSERT keeps those indexes in range.
  ASSERT_EQ(19u, build.size()) << build;
  EXPECT_EQ(':', build[13]);
  EXPECT_EQ(':', build[16]);
}
