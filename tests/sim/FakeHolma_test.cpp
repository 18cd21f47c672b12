// The fake API-server block as a program: what it answers to each kind of
// command, its script and its record file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "apiserver/FakeHolma.h"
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
    start();
  }
  void start() {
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
      int status = endStatus();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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
  // How the program ended within a generous bound; -1 (and the program
  // killed) when it did not end.
  int endStatus() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return status;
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

// A closed terminal ends the fake as the other fakes and the blocks end,
// with its queues taken away as at any clean end.
TEST_F(FakeHolmaProgram, AHangUpEndsItCleanlyAsTerminationAndInterruptionDo) {
  for (int sig : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    if (pid_ < 0) start();
    ASSERT_EQ(0, kill(pid_, sig));
    int status = endStatus();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(-1, msgget(CMD_KEY, 0));
    EXPECT_EQ(-1, msgget(RSP_KEY, 0));
  }
}

// A block that stops reading leaves the response queue full, the fake
// waiting for room with an answer in hand: a termination still ends it.
TEST_F(FakeHolmaProgram, ATerminationEndsItWhileNobodyTakesItsAnswers) {
  struct msqid_ds ds;
  ASSERT_EQ(0, msgctl(rsp_, IPC_STAT, &ds));
  const msgqnum_t room = ds.msg_qbytes / DSP_RECORD_LEN;
  // With the script's indication, one answer more than the queue holds.
  for (msgqnum_t i = 0; i < room; ++i) send(4, 2, 0, 0x0200);
  auto full = [&] {
    struct msqid_ds cmd, rsp;
    return msgctl(cmd_, IPC_STAT, &cmd) == 0 && msgctl(rsp_, IPC_STAT, &rsp) == 0 && cmd.msg_qnum == 0 &&
           rsp.msg_qnum == room;
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!full()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the fake took not every command";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(0, kill(pid_, SIGTERM));
  int status = endStatus();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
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

// The record in memory of a fake with a bound keeps the newest commands,
// the commands to channels not created as well.
TEST(FakeHolmaRecordBound, KeepsTheLastCommandsOfALongRun) {
  FakeHolma fake(CMD_KEY, RSP_KEY);  // no queues: the answers go nowhere
  fake.keepMedia(0);
  fake.seenLimit(FAKE_HOLMA_SEEN_STANDALONE);
  DspCmdMsg cmd;
  memset(&cmd, 0, sizeof cmd);
  cmd.cmdCls = 2;
  cmd.length = 10;
  for (uint32_t i = 0; i < 100000; ++i) {
    cmd.chnId = uint16_t(i % 2 == 0 ? 0xffff : 9);  // channel 9 was never created
    cmd.ausParam[1] = uint16_t(i);
    fake.serve(cmd);
  }
  auto seen = fake.seen();
  ASSERT_EQ(FAKE_HOLMA_SEEN_STANDALONE, seen.size());
  EXPECT_EQ(uint16_t(99999), seen.back().rec.ausParam[1]);
  EXPECT_EQ(uint16_t(100000 - FAKE_HOLMA_SEEN_STANDALONE), seen.front().rec.ausParam[1]);
  EXPECT_EQ(FAKE_HOLMA_SEEN_STANDALONE, fake.uncreated().size());
  fake.seenLimit(0);  // every one from now on
  for (int i = 0; i < 10; ++i) fake.serve(cmd);
  EXPECT_EQ(FAKE_HOLMA_SEEN_STANDALONE + 10, fake.seen().size());
}

// The program's memory does not grow with the commands it serves, unless
// told to keep every one.
class FakeHolmaRecordBoundProgram : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateIpc(&why)) GTEST_SKIP() << why;
    script_ = sb_.path("/holma.script");
    testWriteFile(script_, "drop 0x0999\n");  // no answers to drain
    // A queue another test left behind would be refused.
    for (int key : {CMD_KEY, RSP_KEY}) {
      int id = msgget(key, 0);
      if (id >= 0) msgctl(id, IPC_RMID, nullptr);
    }
  }
  void TearDown() override { stop(); }
  void start(bool all) {
    pid_ = fork();
    if (pid_ == 0) {
      // Under AddressSanitizer freed memory would stay resident in its
      // quarantine and look like a growing record.
      std::string asan = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
      setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "quarantine_size_mb=0").c_str(), 1);
      execl(KVR_FAKEHOLMA_BIN, "FAKEHOLMA", "--cmd-key", "0x7801", "--rsp-key", "0x7901", "--script",
            script_.c_str(), all ? "--record-all" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
      _exit(127);
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((cmd_ = msgget(CMD_KEY, 0)) < 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the fake made no queues";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Sends n commands and waits until the fake has taken them all.
  void serve(int n) {
    DspCmdMsg r;
    memset(&r, 0, sizeof r);
    r.chnId = 0xffff;
    r.length = 10;
    r.cmdCls = 6;
    r.usFCode = 0x0999;
    uint8_t wire[DSP_RECORD_LEN];
    dspRecordEncode(r, wire);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int i = 0; i < n;) {
      if (oalMsgSend(cmd_, DSP_ACOM_MSG_TYPE, wire, DSP_RECORD_LEN, IPC_NOWAIT) == 0) {
        ++i;
        continue;
      }
      ASSERT_EQ(EAGAIN, errno);  // full: the fake is behind
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the fake stopped taking commands";
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    struct msqid_ds ds;
    while (msgctl(cmd_, IPC_STAT, &ds) == 0 && ds.msg_qnum != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the last one served
  }
  long rssKb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, 6, "VmRSS:") == 0) return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
  }
  // The growth of the resident set over 100,000 commands after a warm-up.
  long growthKb(bool all) {
    start(all);
    serve(2 * int(FAKE_HOLMA_SEEN_STANDALONE));
    long before = rssKb();
    serve(100000);
    long after = rssKb();
    if (HasFatalFailure()) return -1;
    stop();
    return after - before;
  }
  TestSandbox sb_;
  std::string script_;
  pid_t pid_ = -1;
  int cmd_ = -1;
};

TEST_F(FakeHolmaRecordBoundProgram, StaysFlatOver100000Commands) {
  long bounded = growthKb(false);
  EXPECT_LT(bounded, 4 * 1024) << "kB";
  // Each kept command costs about 270 bytes: every one kept shows.
  long all = growthKb(true);
  EXPECT_GT(all, 16 * 1024) << "kB";
}

}  // namespace

namespace {

int keepAnswer(void* user, const uint8_t* wire, uint32_t len) {
  if (len != DSP_RECORD_LEN) return 0;
  dspRecordDecode(wire, static_cast<DspCmdMsg*>(user));
  return 1;
}

}  // namespace

// The address command registers a client; another address is refused with
// "a client is still registered" (0x0B04) while the first stays, the same
// address is accepted again.  The device's channels come up with the first
// client, also one the script says registered before the fake started.
TEST(FakeHolmaClient, RegistersOneAddressAndRefusesAnother) {
  FakeHolma fake(CMD_KEY, RSP_KEY);  // no queues: answers go by the message path
  fake.keepMedia(0);
  DspCmdMsg answer;
  fake.setMessagePath(keepAnswer, &answer);
  ASSERT_EQ(1, fake.deliverByMessage(1));
  auto address = [&fake, &answer](uint32_t ip) {
    DspCmdMsg cmd;
    memset(&cmd, 0, sizeof cmd);
    cmd.chnId = 0xffff;
    cmd.length = 12;
    cmd.cmdCls = 6;
    cmd.usFCode = 0x0303;
    dspParamPutIpv4(&cmd, 1, ip);
    memset(&answer, 0xAA, sizeof answer);
    fake.serve(cmd);
    return answer.ausParam[1];
  };
  EXPECT_EQ(0, fake.created(5));
  EXPECT_EQ(0, address(0x0A000105));
  EXPECT_EQ(0x0A000105u, fake.registered());
  EXPECT_EQ(1, fake.created(5));
  EXPECT_EQ(1, fake.created(63));
  EXPECT_EQ(0, fake.created(64));
  EXPECT_EQ(0x0B04, address(0x0A000106));
  EXPECT_EQ(0x0A000105u, fake.registered());
  EXPECT_EQ(0, address(0x0A000105));

  FakeHolma later(CMD_KEY, RSP_KEY);
  later.keepMedia(0);
  later.setMessagePath(keepAnswer, &answer);
  ASSERT_EQ(1, later.deliverByMessage(1));
  EXPECT_EQ(1, later.scriptLine("registered 10.0.1.153"));
  EXPECT_EQ(0x0A000199u, later.registered());
  EXPECT_EQ(1, later.created(7));
  EXPECT_EQ(0, later.scriptLine("registered 10.0.1"));
  EXPECT_EQ(1, later.scriptLine("registered none"));
  EXPECT_EQ(0u, later.registered());
}
