// Parameter re-sends that pass a failing channel and try it again, the
// media threads' bounded wait for a channel's parameters, DTMF pacing on
// the channel's own thread, and the FoIP ring's drain.
#include <pthread.h>
#include <sys/msg.h>

#include <chrono>
#include <thread>

#include "TephDspFixture.h"
#include "adapt/os_adpt.h"
#include "adapt/voip_start.h"
#include "teph/foip_ring.h"
#include "teph/ipc_mail.h"
#include "teph/mgcpmgr/mgcp_params.h"
#include "teph/teph_dtmf_pace.h"
#include "teph/teph_seq.h"

using namespace dsptest;

namespace {

class SetParams : public DspLive {
 protected:
  int seenOn(uint16_t chn, uint16_t fcode) {
    int n = 0;
    for (const FakeHolmaSeen& s : fake_.seen()) n += s.rec.chnId == chn && s.rec.usFCode == fcode;
    return n;
  }
  void SetUp() override {
    DspLive::SetUp();
    for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) call_info[ch].chn_id = ch;
  }
};

// While it lives, every taskDelay of the thread that made it sleeps ten
// times what it asks for, as on a badly loaded machine, and the other
// threads' sleep as asked.  A timer slack cannot promise that: a busy CPU's
// timer ticks end the slack early.
class PollsOversleep {
 public:
  static constexpr int FACTOR = 10;
  PollsOversleep() {
    sleeper_ = pthread_self();
    taskDelaySetSleep(sleep);
  }
  ~PollsOversleep() { taskDelaySetSleep(nullptr); }

 private:
  static void sleep(int ms) {
    int factor = pthread_equal(pthread_self(), sleeper_) ? FACTOR : 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms * factor));
  }
  static inline pthread_t sleeper_;
};

// Mailbox queues of the channels, no media threads: the test takes the
// records itself.
class PaceTest : public SetParams {
 protected:
  void SetUp() override {
    SetParams::SetUp();
    if (IsSkipped()) return;
    dspDtmfPaceReset();
    qevFoipReset();
    oalQueueKey = OAL_QUEUE_KEY_FIRST;
    for (int ch : {3, 7}) MGCPQ[ch] = OAL_queue_create();
  }
  void TearDown() override {
    for (auto& q : MGCPQ) {
      int id = q.exchange(-1);
      if (id >= 0) OAL_queue_delete(id);
    }
    dspDtmfPaceReset();
    SetParams::TearDown();
  }
  static std::string mail(int ch) {
    char buf[OAL_QUEUE_DATA_MAX];
    int n = OAL_queue_receive(MGCPQ[ch].load(), buf, sizeof buf, IPC_NOWAIT);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
  }
  int sentOn(uint16_t chn) {
    int n = 0;
    for (const FakeHolmaSeen& s : fake_.seen()) n += s.rec.chnId == chn;
    return n;
  }
};

}  // namespace

TEST_F(SetParams, FailingChannelIsPassedAndTriedAgain) {
  fake_.failFCodeOn(2, 0x8006, 1);
  EXPECT_EQ(-1, SetParameters());
  EXPECT_EQ(0, mgcpParamsReadyGet(2));
  for (int ch : {0, 1, 3, 63}) EXPECT_EQ(1, mgcpParamsReadyGet(ch)) << ch;
  EXPECT_EQ(1 + MGCP_PARAMS_RETRIES, seenOn(2, 0x8006));
  EXPECT_EQ(1, seenOn(63, 0x8006));
  EXPECT_TRUE(log_.mentions("(02) SetParameters(): no parameters after 3 tries"));
}

// A channel that fails once gets its parameters in the next round.
TEST_F(SetParams, ChannelRecoversOnRetry) {
  fake_.failFCodeOn(9, 0x8091, 1);
  std::thread healer([this] {
    waitFor([this] { return seenOn(9, 0x8091) >= 1; });
    fake_.clearRules();
  });
  EXPECT_EQ(0, SetParameters());
  healer.join();
  EXPECT_EQ(1, mgcpParamsReadyGet(9));
  EXPECT_EQ(2, seenOn(9, 0x8091));
}

// The wait before a call command is bounded; then the parameters are
// applied once more on the waiting thread.
TEST_F(SetParams, ParamsWaitIsBounded) {
  mgcpParamsReadySet(5, 1);
  EXPECT_EQ(0, mgcpParamsReadyWait(5, 100));
  EXPECT_FALSE(log_.mentions("parameters not ready"));
  mgcpParamsReadySet(5, 0);
  // Each poll oversleeps ten times here: a bound or a line that counts
  // polls instead of time takes ten times the bound, every run.
  long took = 0;
  {
    PollsOversleep late;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(0, mgcpParamsReadyWait(5, 100));
    took = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  }
  // The bound given, not the default one, measured here: one overslept
  // poll past it (100 ms) and the machine's delays, well short of the ten
  // times that counted polls take.  The line says how long it waited: no
  // less than the bound, no more than the test measured.
  EXPECT_GE(took, 100);
  EXPECT_LT(took, 100 * PollsOversleep::FACTOR / 2);
  int ms = paramsWaitLoggedMs(log_, 5);
  EXPECT_GE(ms, 100) << log_.text();
  EXPECT_LE(ms, took + 1) << log_.text();  // whole milliseconds both
  EXPECT_EQ(1, mgcpParamsReadyGet(5));
  mgcpParamsReadySet(6, 0);
  fake_.failFCodeOn(6, 0x8091, 1);
  EXPECT_EQ(-1, mgcpParamsReadyWait(6, 50));
  EXPECT_EQ(0, mgcpParamsReadyGet(6));
  EXPECT_EQ(-1, mgcpParamsReadyWait(64, 50));
}

// Six digits after one tick of delay: four, then two once the first are
// confirmed, then the end (RTP off on a channel without a call).
TEST_F(PaceTest, DigitsGoFourAtATime) {
  QevCallInfo& ci = call_info[3];
  const uint8_t digits[] = {1, 2, 3, 4, 5, 6};
  memcpy(ci.dtmf_ring, digits, sizeof digits);
  ci.dtmf_wr = 6;
  ci.dtmf_send_req = 2;
  dspDtmfPaceStep(3);
  EXPECT_EQ(0, sentOn(3));
  dspDtmfPaceStep(3);
  EXPECT_EQ(1, sentOn(3));
  EXPECT_EQ(4, ci.dtmf_rd);
  EXPECT_EQ(1, ci.dtmf_busy);
  dspDtmfPaceStep(3);  // not confirmed yet
  EXPECT_EQ(1, sentOn(3));
  ci.dtmf_busy = 0;
  dspDtmfPaceStep(3);
  EXPECT_EQ(2, sentOn(3));
  EXPECT_EQ(6, ci.dtmf_rd);
  ci.dtmf_busy = 0;
  dspDtmfPaceStep(3);
  EXPECT_EQ(3, sentOn(3));
  EXPECT_EQ(0x8000, fake_.seen().back().rec.usFCode);
  EXPECT_EQ(0, ci.dtmf_send_req);
  EXPECT_EQ(0, dspDtmfPaceArmed(3));
}

// The send timer only posts: one pace record per armed channel until the
// media thread took it; records of another length or channel are refused.
TEST_F(PaceTest, SendTimerPostsToTheMediaThread) {
  call_info[3].dtmf_send_req = 3;
  dspDtmfPaceArm(3);
  dspDtmfSendSrv();
  dspDtmfSendSrv();
  std::string rec = mail(3);
  ASSERT_EQ(size_t(MGCP_DTMF_PACE_LEN), rec.size());
  EXPECT_EQ(MGCP_DTMF_PACE, uint8_t(rec[2]));
  EXPECT_EQ("", mail(3));
  EXPECT_EQ("", mail(7));
  const uint8_t* r = reinterpret_cast<const uint8_t*>(rec.data());
  EXPECT_EQ(-1, mgcpDtmfPaceServe(7, r, MGCP_DTMF_PACE_LEN));
  EXPECT_EQ(-1, mgcpDtmfPaceServe(3, r, MGCP_DTMF_PACE_LEN - 1));
  EXPECT_EQ(0, mgcpDtmfPaceServe(3, r, MGCP_DTMF_PACE_LEN));
  EXPECT_EQ(2, call_info[3].dtmf_send_req);
  dspDtmfSendSrv();
  EXPECT_EQ(size_t(MGCP_DTMF_PACE_LEN), mail(3).size());
}

// A delete-connection record waits in the ring for the fax mode only.
TEST_F(PaceTest, FoipDrainPassesFaxRecordsOnly) {
  uint8_t rec[QEV_FOIP_RECORD_LEN] = {};
  rec[0] = MGCP_SENDER_IPC;
  rec[6] = 7;
  for (uint8_t type : {MGCP_DLCX, MGCP_FAX_START, MGCP_DLCX, MGCP_CRCX}) {
    rec[2] = type;
    ASSERT_EQ(0, ipcFaxMsgSave(rec));
  }
  call_info[7].fax_flag = 0;
  dspFoipSrv();
  EXPECT_EQ("", mail(7));
  dspFoipSrv();
  EXPECT_EQ(MGCP_FAX_START, uint8_t(mail(7)[2]));
  call_info[7].fax_flag = 1;
  dspFoipSrv();
  EXPECT_EQ(MGCP_DLCX, uint8_t(mail(7)[2]));
  dspFoipSrv();
  EXPECT_EQ("", mail(7));
  EXPECT_EQ(0, qevFoipCount());
  EXPECT_TRUE(log_.mentions(" dspFoipSrv(): ch_no(7), msgId(1), foipInPtr(4), foipOutPtr(3)"));
}
