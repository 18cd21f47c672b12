// The fake API-server block as a program: what it answers to each kind of
// command, its script and its record file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "support/PrivateIpc.h"
#include "support/Sandbox.h"
#include "teph/adapt/os_queue.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/dspctrl/dsp_record.h"

namespace {

constexpr int CMD_KEY = 0x7801;
constexpr int RSP_KEY = 0x7901;

class FakeHolmaProgram : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    script_ = sb_.path("/holma.script");
    record_ = sb_.path("/holma.jsonl");
    testWriteFile(script_,
                  "# rules\nfail 0x0417 7\ndrop 0x0500\nfail 0x0200 9 5\ndrop 0x0201 6\n"
                  "indicate 0xffff 3 0xD4 0 0x55\n");
    pid_ = fork();
    if (pid_ == 0) {
      execl(KVR_FAKEHOLMA_BIN, "FAKEHOLMA", "--cmd-key", "0x7801", "--rsp-key", "0x7901", "--record",
            record_.c_str(), "--script", script_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((cmd_ = msgget(CMD_KEY, 0)) < 0 || (rsp_ = msgget(RSP_KEY, 0)) < 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the fake made no queues";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  void send(uint16_t chn, uint8_t cls, uint8_t type, uint16_t fcode, uint16_t p2 = 0) {
    DspCmdMsg r;
    memset(&r, 0, sizeof r);
    r.chnId = chn;
    r.length = 12;
    r.cmdCls = cls;
    r.cmdType = type;
    r.usFCode = fcode;
    r.waitAck = 1;
    r.ausParam[2] = p2;
    uint8_t wire[DSP_RECORD_LEN];
    dspRecordEncode(r, wire);
    ASSERT_EQ(0, oalMsgSend(cmd_, DSP_ACOM_MSG_TYPE, wire, DSP_RECORD_LEN, 0));
  }
  // The next answer within a second; false when none came.
  bool answer(DspCmdMsg* r) {
    uint8_t wire[DSP_RECORD_LEN];
    for (int i = 0; i < 200; ++i) {
      if (oalMsgReceive(rsp_, DSP_ACOM_MSG_TYPE, wire, sizeof wire, IPC_NOWAIT) == ssize_t(DSP_RECORD_LEN)) {
        dspRecordDecode(wire, r);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  TestSandbox sb_;
  std::string script_, record_;
  pid_t pid_ = -1;
  int cmd_ = -1, rsp_ = -1;
};

TEST_F(FakeHolmaProgram, AnswersEachCommandKindAndKeepsARecord) {
  struct msqid_ds ds;
  ASSERT_EQ(0, msgctl(cmd_, IPC_STAT, &ds));
  EXPECT_EQ(0777u, ds.msg_perm.mode & 0777);  // the mode peers of another user expect
  DspCmdMsg a;
  ASSERT_TRUE(answer(&a));  // the script's indication comes first
  EXPECT_EQ(3, a.cmdCls);
  EXPECT_EQ(0xD4, a.cmdType);
  EXPECT_EQ(0x55, a.ausParam[1]);
  struct Case {
    uint16_t chn;
    uint8_t cls, type;
    uint16_t fcode, p2;
    uint8_t wantCls, wantType;
    uint16_t result, channel;
  } cases[] = {
      {0xffff, 6, 0, 0x0100, 0, 6, 2, 0, 0},    // supervisor command -> response
      {0xffff, 6, 1, 0x0031, 0, 6, 4, 0, 0},    // supervisor query -> query answer
      {0xffff, 6, 0, 0x0010, 5, 6, 2, 0, 5},    // create channel -> the channel asked for
      {0xffff, 6, 0, 0x0417, 0, 6, 2, 7, 0},    // scripted failure
      {4, 2, 0, 0x0200, 0, 2, 2, 0, 0},         // channel command -> response
      {5, 2, 0, 0x0200, 0, 2, 2, 9, 0},         // scripted failure on this channel only
      {5, 6, 0, 0x0424, 0, 2, 2, 0, 0},         // device class on a voice channel -> channel response
      {7, 2, 0, 0x0201, 0, 2, 2, 0, 0},         // dropped on another channel only
      {4, 1, 9, 0x0009, 0, 1, 9, 0, 0},         // statistics request -> class 1
      {0xffff, 0xC2, 0, 0x0004, 0, 0xC2, 0x79, 0, 0},
  };
  for (const Case& c : cases) {
    send(c.chn, c.cls, c.type, c.fcode, c.p2);
    ASSERT_TRUE(answer(&a)) << std::hex << c.fcode;
    EXPECT_EQ(c.chn, a.chnId);
    EXPECT_EQ(c.wantCls, a.cmdCls) << std::hex << c.fcode;
    EXPECT_EQ(c.wantType, a.cmdType) << std::hex << c.fcode;
    EXPECT_EQ(c.fcode, a.usFCode);
    EXPECT_EQ(c.result, a.ausParam[1]) << std::hex << c.fcode;
    if (c.fcode == 0x0010) {
      EXPECT_EQ(c.channel, a.ausParam[2]);
    }
  }
  send(0xffff, 6, 0, 0x0500);
  EXPECT_FALSE(answer(&a));  // dropped
  send(6, 2, 0, 0x0201);
  EXPECT_FALSE(answer(&a));  // dropped on this channel
  std::string rec = testReadFile(record_);
  EXPECT_NE(std::string::npos, rec.find("\"ms\":"));
  EXPECT_NE(std::string::npos, rec.find("\"fcode\":1280"));  // the dropped one is recorded too
  EXPECT_NE(std::string::npos, rec.find("\"chnId\":65535,\"cls\":6,\"type\":0,\"fcode\":16,"));
}

// A queue another program made, whatever its mode, is the peer's as much
// as the fake's: it is used, and left in place at the end.
TEST_F(FakeHolmaProgram, UsesAQueueAnotherProgramMadeAndLeavesIt) {
  TearDown();
  msgctl(cmd_, IPC_RMID, nullptr);
  msgctl(rsp_, IPC_RMID, nullptr);
  cmd_ = msgget(CMD_KEY, IPC_CREAT | 0622);
  ASSERT_GE(cmd_, 0);
  pid_ = fork();
  if (pid_ == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl(KVR_FAKEHOLMA_BIN, "FAKEHOLMA", "--cmd-key", "0x7801", "--rsp-key", "0x7901", static_cast<char*>(nullptr));
    _exit(127);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((rsp_ = msgget(RSP_KEY, 0)) < 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the fake made no answer queue";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  send(0xffff, 6, 0, 0x0303);
  DspCmdMsg a;
  ASSERT_TRUE(answer(&a));
  EXPECT_EQ(0x0303, a.usFCode);
  TearDown();
  pid_ = -1;
  EXPECT_EQ(cmd_, msgget(CMD_KEY, 0));
  EXPECT_EQ(-1, msgget(RSP_KEY, 0));
  msgctl(cmd_, IPC_RMID, nullptr);
}

}  // namespace
