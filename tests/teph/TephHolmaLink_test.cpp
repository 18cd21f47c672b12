// The standalone fake API server delivering its answers and indications to
// the media-gateway block as the framework message GTEPH_rqMsg_FromHOLMA:
// the test process is the block (its entity, listeners and handler table
// from the sample unit's layout), the fake program connects to it.
#include <signal.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "TephFixture.h"
#include "apiserver/FakeHolmaLink.h"
#include "teph/GtephIpc.h"
#include "teph/adapt/os_queue.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/dspctrl/dsp_record.h"

using namespace tephtest;

namespace {

constexpr int LINK_CMD_KEY = 0x7802;
constexpr int LINK_RSP_KEY = 0x7902;

std::mutex linkRecordsLock;
std::vector<DspCmdMsg> linkRecords;

void linkSink(const uint8_t* wire, uint32_t len) {
  if (len != DSP_RECORD_LEN) return;
  std::lock_guard<std::mutex> lock(linkRecordsLock);
  linkRecords.emplace_back();
  dspRecordDecode(wire, &linkRecords.back());
}

class TephHolmaLink : public TephInProcIpc {
 protected:
  void SetUp() override {
    TephInProcIpc::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    linkRecords.clear();
    qevYarlRecordSink.store(&linkSink);
    script_ = sb_.path("/holma.script");
    testWriteFile(script_, "deliver message\n");
    pid_ = fork();
    if (pid_ == 0) {
      execl(KVR_FAKEHOLMA_BIN, "FAKEHOLMA", "--cmd-key", "0x7802", "--rsp-key", "0x7902", "--script",
            script_.c_str(), "--deliver-to", "ETEPH", static_cast<char*>(nullptr));
      _exit(127);
    }
    fakeId_ = (swcOwnEntityID & 0xFF0000FFu) | (FAKE_HOLMA_LINK_BLK_ID << 8);
    ASSERT_TRUE(runUntil([&] { return cmBlk.entity->findConnected(fakeId_) != nullptr; }, 10000))
        << "the fake did not connect";
    cmd_ = msgget(LINK_CMD_KEY, 0);
    rsp_ = msgget(LINK_RSP_KEY, 0);
    ASSERT_GE(cmd_, 0);
    ASSERT_GE(rsp_, 0);
  }
  void TearDown() override {
    qevYarlRecordSink.store(nullptr);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      // The block's side of the connection ends before the block does.
      EXPECT_TRUE(runUntil([&] { return cmBlk.entity->findConn(fakeId_) == nullptr; }));
      settle();
    }
    TephInProc::TearDown();
  }
  void command(uint16_t fcode) {
    DspCmdMsg r;
    memset(&r, 0, sizeof r);
    r.chnId = DSP_SUPVSR_CHNL;
    r.length = 10;
    r.cmdCls = 6;
    r.usFCode = fcode;
    r.waitAck = 1;
    uint8_t wire[DSP_RECORD_LEN];
    dspRecordEncode(r, wire);
    ASSERT_EQ(0, oalMsgSend(cmd_, DSP_ACOM_MSG_TYPE, wire, DSP_RECORD_LEN, 0));
  }
  size_t received() {
    std::lock_guard<std::mutex> lock(linkRecordsLock);
    return linkRecords.size();
  }
  DspCmdMsg at(size_t i) {
    std::lock_guard<std::mutex> lock(linkRecordsLock);
    return linkRecords.at(i);
  }
  std::string script_;
  pid_t pid_ = -1;
  uint32_t fakeId_ = 0;
  int cmd_ = -1, rsp_ = -1;
};

}  // namespace

TEST_F(TephHolmaLink, AnswersAndIndicationsArriveAsBlockMessages) {
  command(0x0100);
  ASSERT_TRUE(runUntil([&] { return received() == 1; }));
  DspCmdMsg a = at(0);
  EXPECT_EQ(DSP_SUPVSR_CHNL, a.chnId);
  EXPECT_EQ(0x0100, a.usFCode);
  EXPECT_EQ(2, a.cmdType);  // the supervisor command's response
  uint8_t wire[DSP_RECORD_LEN];
  EXPECT_EQ(-1, oalMsgReceive(rsp_, DSP_ACOM_MSG_TYPE, wire, sizeof wire, IPC_NOWAIT));  // not on the queue

  // A script read again: an indication by message, then back to the queue.
  testWriteFile(script_, "deliver message\nindicate 0xffff 3 0xD4 0 0x77\ndeliver queue\n");
  kill(pid_, SIGUSR1);
  ASSERT_TRUE(runUntil([&] { return received() == 2; }));
  EXPECT_EQ(0xD4, at(1).cmdType);
  EXPECT_EQ(0x77, at(1).ausParam[1]);
  command(0x0101);
  bool onQueue = runUntil([&] { return oalMsgReceive(rsp_, DSP_ACOM_MSG_TYPE, wire, sizeof wire, IPC_NOWAIT) > 0; });
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(2u, received());
}

// The block goes away and comes back (a restart): the fake connects again
// and the path carries on.
TEST_F(TephHolmaLink, ConnectsAgainAfterTheBlockDropsIt) {
  CeConn* conn = cmBlk.entity->findConnected(fakeId_);
  ASSERT_NE(nullptr, conn);
  ceConnDispose(conn);  // as the block drops a connection: freed after the pass
  ASSERT_TRUE(runUntil([&] { return cmBlk.entity->findConnected(fakeId_) == nullptr; }));
  ASSERT_TRUE(runUntil([&] { return cmBlk.entity->findConnected(fakeId_) != nullptr; }, 10000));
  command(0x0102);
  ASSERT_TRUE(runUntil([&] { return received() == 1; }));
  EXPECT_EQ(0x0102, at(0).usFCode);
}
