// The media threads on their mailboxes: 64 channels at once, records that
// are not the channel's own, and the parameter wait.
#include "TephMediaFixture.h"
#include "teph/adapt/os_queue.h"
#include "teph/ipc_mail.h"
#include "teph/mail_backlog.h"
#include "teph/teph_dtmf_pace.h"

using namespace mediatest;
using dsptest::waitFor;

namespace {

class MediaThreads : public MediaOnThreads {};

TEST_F(MediaThreads, SixtyFourCallsAtOnceAllRunWithTheirOwnHistory) {
  startThreads(QEV_CHANNEL_MAX);
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch)
    post(ch, record(MGCP_CRCX, uint16_t(ch), PEER + 10 + uint32_t(ch), uint16_t(40000 + 2 * ch),
                    uint16_t(40001 + 2 * ch)));
  std::set<int32_t> entries;
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    ASSERT_TRUE(served(ch, 1)) << ch;
    EXPECT_EQ(QEV_CH_PRESENT, call_info[ch].dsp_audio_status) << ch;
    EXPECT_EQ(1, __atomic_load_n(&qevCallActive[ch], __ATOMIC_ACQUIRE)) << ch;
    entries.insert(call_info[ch].history_index);
    QevCallHistoryEntry e;
    ASSERT_EQ(1, callHistoryGet(call_info[ch].history_index, &e));
    EXPECT_EQ(ch, e.channel);
    EXPECT_EQ(PEER + 10 + uint32_t(ch), e.peerIp);
  }
  EXPECT_EQ(size_t(QEV_CHANNEL_MAX), entries.size());
  EXPECT_EQ(uint32_t(QEV_CHANNEL_MAX), callHistoryCount());
  // Every channel's commands went out on its own DSP channel.
  std::map<int, int> rtpOn;
  for (const auto& r : taken())
    if (r.usFCode == 0x8000 && r.ausParam[1] == 1) ++rtpOn[r.chnId];
  EXPECT_EQ(size_t(QEV_CHANNEL_MAX), rtpOn.size());

  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) post(ch, record(MGCP_DLCX, uint16_t(ch)));
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) {
    ASSERT_TRUE(served(ch, 2)) << ch;
    EXPECT_EQ(QEV_CH_NONE, call_info[ch].dsp_audio_status) << ch;
  }
}

TEST_F(MediaThreads, AChannelRefusesRecordsThatAreNotItsOwn) {
  startThreads(8);
  auto other = record(MGCP_CRCX, 7);
  post(3, other);
  auto shortOne = record(MGCP_CRCX, 3);
  shortOne.resize(MGCP_TONE_LEN);
  post(3, shortOne);
  auto stranger = record(MGCP_CRCX, 3);
  stranger[0] = 3;  // not a sender of connection records
  post(3, stranger);
  ASSERT_TRUE(served(3, 3));
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(QEV_CH_NONE, call_info[7].dsp_audio_status);
  EXPECT_EQ(QEV_CH_NONE, call_info[3].dsp_audio_status);
  EXPECT_EQ(0u, callHistoryCount());
  EXPECT_TRUE(log_.mentions("MGCPmgr_main(03): record for channel 7 refused"));
  EXPECT_TRUE(log_.mentions("Message sender ID from IPCR is ERROR!(msg=0x2, ret=12, num=0)"));
  EXPECT_TRUE(log_.mentions("Message sender ID from IPCR is ERROR!(msg=0x3"));
  // Its own record still works after them.
  post(3, record(MGCP_CRCX, 3));
  ASSERT_TRUE(served(3, 4));
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
}

// Digits to send as a mailbox record.
std::vector<uint8_t> digits(uint8_t ch, uint8_t count, uint8_t first) {
  std::vector<uint8_t> r(MGCP_MAIL_LEN);
  r[0] = MGCP_SENDER_IPC;
  r[2] = MGCP_DTMF;
  r[6] = ch;
  r[8] = count;
  for (int i = 0; i < count; ++i) r[size_t(9 + i)] = uint8_t(first + i);
  return r;
}

// One message with several records in 136-byte slots: each is handled, in
// order; a record from a wrong sender is skipped while the next one is
// still handled, and a remainder too short for a record gets the sender
// line with its place.
TEST_F(MediaThreads, EveryRecordOfAMessageIsHandledInOrder) {
  dspDtmfPaceReset();
  call_info[4].dsp_audio_status = QEV_CH_PRESENT;
  call_info[4].dtmf_wr = call_info[4].dtmf_rd = 0;
  startThreads(5);
  std::vector<uint8_t> msg(3 * MGCP_MAIL_SLOT + 20, 0);
  auto first = digits(4, 3, 1), stranger = digits(4, 5, 4), third = digits(4, 3, 7);
  stranger[0] = 3;
  std::copy(first.begin(), first.end(), msg.begin());
  std::copy(stranger.begin(), stranger.end(), msg.begin() + MGCP_MAIL_SLOT);
  std::copy(third.begin(), third.end(), msg.begin() + 2 * MGCP_MAIL_SLOT);
  msg[3 * MGCP_MAIL_SLOT] = MGCP_SENDER_IPC;
  msg[3 * MGCP_MAIL_SLOT + 2] = MGCP_DTMF;
  msg[3 * MGCP_MAIL_SLOT + 6] = 4;
  post(4, msg);
  ASSERT_TRUE(served(4, 1));
  ASSERT_EQ(6, call_info[4].dtmf_wr);
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 7, 8, 9}), std::vector<uint8_t>(call_info[4].dtmf_ring, call_info[4].dtmf_ring + 6));
  EXPECT_TRUE(log_.mentions("MGCPmgr_main(04): Message sender ID from IPCR is ERROR!(msg=0x3, ret=292, num=1)"));
  EXPECT_TRUE(log_.mentions("MGCPmgr_main(04): Message sender ID from IPCR is ERROR!(msg=0x2, ret=20, num=3)"));
  dspDtmfPaceReset();
}

// The call block ends a call while the channel's media thread is busy and
// its mailbox full: the DLCX waits in the channel's backlog, behind nothing
// and before what comes after it, and ends the call once there is room.
TEST_F(MediaThreads, DlcxToAFullMailboxEndsTheCall) {
  mailboxReset();
  run(record(MGCP_CRCX, 3));
  ASSERT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
  MGCPQ[3] = OAL_queue_create();
  std::vector<uint8_t> filler(MGCP_MAIL_LEN, 0);
  filler[0] = 0x77;  // no sender of records: skipped by the thread
  int fill = 0;
  while (oalMsgSend(MGCPQ[3].load(), 1, filler.data(), filler.size(), IPC_NOWAIT) == 0) ++fill;
  ASSERT_GT(fill, 0);
  std::vector<uint8_t> body(QEV_MGCP_BODY_SRTP, 0);
  ipcMgcpProc(body.data(), 3, MGCP_DLCX);
  ipcToneProc(body.data(), 3, MGCP_TONE_ON);
  EXPECT_EQ(2, mailboxHeld(3));
  EXPECT_TRUE(log_.mentions("MGCPQ[03] full: record of type 2 held (1 waiting)"));

  // The thread starts on the full mailbox; the block timer's passes move
  // the backlog in as it takes records.
  before_[3] = mgcpServedCount(3);
  ASSERT_EQ(0, OAL_task_create(&qevMgcpThread[3], "mgcp", VOIP_PRIO_MGCP, OAL_TASK_STACK, MGCPmgr_main,
                               reinterpret_cast<void*>(intptr_t(3))));
  ASSERT_TRUE(waitFor(
      [] {
        mailboxDrain();
        return mailboxHeld(3) == 0;
      },
      10000));
  ASSERT_TRUE(served(3, uint32_t(fill + 2)));
  EXPECT_EQ(QEV_CH_NONE, call_info[3].dsp_audio_status);
  EXPECT_TRUE(log_.mentions("Receive DLCX message! Call AudioStopMsg()!"));
  mailboxReset();
}

TEST_F(MediaThreads, ACallWaitsForItsChannelsParameters) {
  mgcpParamsWaitMs = 30000;  // the bound of the wait only guards against a hang here
  mgcpParamsReadySet(5, 0);
  startThreads(8);
  post(5, record(MGCP_CRCX, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0u, mgcpServedCount(5) - before_[5]);
  mgcpParamsReadySet(5, 1);
  ASSERT_TRUE(served(5, 1));
  EXPECT_EQ(QEV_CH_PRESENT, call_info[5].dsp_audio_status);
}

}  // namespace
