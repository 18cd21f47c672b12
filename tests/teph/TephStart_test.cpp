// How the media-gateway program ends when it cannot start: its version,
// usage and log-open lines go to a log that is not open yet, so it prints
// none of them; the exit status and the start-up failure log tell what
// happened.
#include <sys/socket.h>

#include <algorithm>

#include "TephFixture.h"

using namespace tephtest;

TEST_F(TephUnitTest, StartUpFailures) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::function<void()> breakUnit;  // null: the unit as it is
    const char* failLog;              // board path of the failure log, or null for none
    std::string failText;
    const char* logLine;  // a line of ETEPH.log, or null
  };
  int held = -1;
  const Case cases[] = {
      {"-Ver", {"-Ver"}, nullptr, "/GW/fail/_FAIL.log", "[.exe] Loading Version Infomation Fail\n", nullptr},
      {"-Ver before an instance", {"-Ver", "0"}, nullptr, "/GW/fail/_FAIL.log",
       "[.exe] Loading Version Infomation Fail\n", nullptr},
      {"no argument", {}, nullptr, nullptr, "", nullptr},
      {"two arguments", {"0", "1"}, nullptr, nullptr, "", nullptr},
      {"no log settings", {"0"}, [&] { unlink(sb_.path("/GW/config/QK_LOG_LEVEL.ini").c_str()); },
       "/GW/fail/_FAIL.log", "[.exe] Log Open Fail\n", nullptr},
      {"no DSP block in the tables", {"0"},
       [&] {
         SampleUnit without = unit_;
         std::vector<SampleBlock>& blocks = without.blocks();
         blocks.erase(std::remove_if(blocks.begin(), blocks.end(), [](const SampleBlock& b) { return b.name == "EYOSK"; }),
                      blocks.end());
         std::string why;
         ASSERT_EQ(1, without.write(sb_.root(), "", "", KVR_TEPH_BIN, "", &why)) << why;
       },
       "/GW/fail/ETEPH_FAIL.log", "[ETEPH.exe] Init System Block Infomation Fail\n",
       "TephMain::initSysBlkInfo() >> Error"},
      {"port taken", {"0"},
       [&] {
         held = socket(AF_INET, SOCK_STREAM, 0);
         struct sockaddr_in a = {};
         a.sin_family = AF_INET;
         a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         a.sin_port = htons(portOf("ETEPH"));
         ASSERT_EQ(0, bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a));
         ASSERT_EQ(0, listen(held, 1));
       },
       "/GW/fail/ETEPH_FAIL.log", "[ETEPH.exe] init Entity Fail\n", "TephMain >> initEntity() Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testRemoveTree(sb_.root() + "/GW");
    writeUnit();
    if (c.breakUnit) c.breakUnit();
    std::string out;
    int status = testRunStdout(sb_.path("/bin/TEPH"), c.args, sb_.root(), &out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    for (const char* line : {"@(#)", "[Usage", "Log Open Fail"}) EXPECT_EQ(std::string::npos, out.find(line)) << out;
    if (c.failLog != nullptr) {
      EXPECT_EQ(c.failText, testReadFile(sb_.path(c.failLog)));
    } else {
      EXPECT_EQ(0, system(("test -z \"$(ls -A " + sb_.path("/GW/fail") + ")\"").c_str()));
    }
    if (c.logLine != nullptr) {
      EXPECT_EQ(1, tephLogCount(c.logLine)) << testReadFile(sb_.path("/GW/log/ETEPH.log"));
    }
    if (held >= 0) {
      close(held);
      held = -1;
    }
  }
}
