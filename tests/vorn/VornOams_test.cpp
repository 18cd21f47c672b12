// What the line-card program answers its supervisor.
#include "VornUnit.h"

using namespace vorntest;

namespace {

// The line-card program is started with the test connected as its supervisor, and each request is
// checked by the answer's message id, body and, where it matters, the log. The log settings have
// to be written before the start, because the log level test needs a program that begins without
// DEB2 lines. Answers are awaited by id and by how many of that id have come, so a repeated
// request is not satisfied by the earlier answer.
class VornOamsTest : public VornUnitTest {
 protected:
  void SetUp() override {
    VornUnitTest::SetUp();
    writeUnit();
    // DEREZ without DEB2 lines at start.
    testWriteFile(sb_.path("/GW/config/QK_LOG_LEVEL.ini"),
                  "[DEREZ_0]\nloglevel: LOG_CRIT LOG_MAJ LOG_MIN LOG_INFO LOG_DEB0\ndestmask: FILE\n"
                  "destfile: /GW/log/DEREZ.log\nprocmask: APP\n");
    startVorn();
    connectSupervisor();
  }
};

}  // namespace

TEST_F(VornOamsTest, HeartbeatAndSoftwareVersion) {
  sendToVorn(OAMS_rqHeartbeat, "");
  const Received* hb = awaitRx(OAMS_rqHeartbeat);
  ASSERT_NE(nullptr, hb);
  EXPECT_EQ(0u, hb->head.bodyLen);
  sendToVorn(OAMS_rqHeartbeat, words({1}));
  hb = awaitRx(OAMS_rqHeartbeat, 2);
  ASSERT_NE(nullptr, hb);
  EXPECT_EQ(words({0}), hb->body);

  sendToVorn(OAMS_rqSwVer, words({5, 6}));
  const Received* ver = awaitRx(OAMS_rsSwVer);
  ASSERT_NE(nullptr, ver);
  // 520 is the 8 echoed bytes plus two text fields of 256: version at offset 8, build at 264.
  ASSERT_EQ(520u, ver->head.bodyLen);
  EXPECT_EQ(words({5, 6}), ver->body.substr(0, 8));
  std::string version = ver->body.substr(8, 256);
  EXPECT_EQ(std::string("@(#) 2.3.0.2"), version.c_str());
  // The version text takes 12 characters; the other 244 bytes must be zero, with no leftover data
  // behind the text.
  EXPECT_EQ(std::string(256 - 12, '\0'), version.substr(12));
  std::string build = ver->body.substr(264, 256);
  EXPECT_EQ(19u, strlen(build.c_str()));
  EXPECT_EQ('\0', build[255]);
  EXPECT_EQ(0u, ver->head.param1);
  EXPECT_EQ(0u, ver->head.param2);
  EXPECT_EQ(0u, ver->head.src);
}

TEST_F(VornOamsTest, LogLevelChangeTurnsOnDeb2Lines) {
  const std::string swVerLine = "[procSwVer] Send (@(#) 2.3.0.2)(";
  sendToVorn(OAMS_rqSwVer, words({1, 2}));
  ASSERT_NE(nullptr, awaitRx(OAMS_rsSwVer));
  // With none logged for the first request, the single line counted later must come from the level
  // change.
  EXPECT_EQ(0, vornLogCount(swVerLine));
  EXPECT_EQ(0, vornLogCount(" DB2 "));

  sendToVorn(OAMS_ctChgLogLev, std::string("+deb2") + '\0');
  sendToVorn(OAMS_rqSwVer, words({3, 4}));
  ASSERT_NE(nullptr, awaitRx(OAMS_rsSwVer, 2));
  // The answer may arrive before the line can be read from the log, so the count is polled.
  EXPECT_TRUE(runUntil([&] { return vornLogCount(swVerLine) == 1; }));

  // The level query reports the changed word.
  sendToVorn(OAMS_rqLogLevel, words({7, 8}));
  const Received* lev = awaitRx(OAMS_rsLogLevel);
  ASSERT_NE(nullptr, lev);
  uint32_t level = 0;
  // The level word follows the first 8 bytes of the body.
  memcpy(&level, lev->body.data() + 8, sizeof level);
  EXPECT_NE(0u, level & ULOG_DEB2);
}

TEST_F(VornOamsTest, UnknownMessageGetsOneLineAndNoAnswer) {
  sendToVorn(0x06990001, words({1}));
  // The heartbeat is sent behind the unknown message; once it is answered, a total of one received
  // message shows that the unknown one got no answer.
  sendToVorn(OAMS_rqHeartbeat, "");
  ASSERT_NE(nullptr, awaitRx(OAMS_rqHeartbeat));
  EXPECT_TRUE(runUntil([&] {
    return vornLogCount("<AvornMain::ceEntityHandleUnknownMsg()> Unknown Msg received [msgID = 0x6990001]") == 1;
  }));
  EXPECT_EQ(1u, ezuvRx.size());
}
