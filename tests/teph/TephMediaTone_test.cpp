// Tones and DTMF digits on a channel through the real builders, reader and
// media threads against the fake API-server block.
#include <thread>

#include "TephMediaFixture.h"
#include "cm/CmCardMsg.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/mgcpmgr/mgcp_tone.h"
#include "teph/teph_dtmf_pace.h"

using namespace mediatest;
using dsptest::timed;
using dsptest::waitFor;

namespace {

// Records are built in full mailbox slots, as the media thread reads them.
std::vector<uint8_t> tone(uint8_t type, uint16_t ch, uint8_t toneNo, uint8_t toneType) {
  std::vector<uint8_t> r(MGCP_MAIL_LEN);
  r[0] = MGCP_SENDER_IPC;
  r[2] = type;
  r[6] = uint8_t(ch);
  r[8] = toneNo;
  r[10] = toneType;
  return r;
}

std::vector<uint8_t> dtmf(uint8_t ch, uint8_t count, uint8_t first = 1) {
  std::vector<uint8_t> r(MGCP_MAIL_LEN);
  r[0] = MGCP_SENDER_IPC;
  r[2] = MGCP_DTMF;
  r[6] = ch;
  r[8] = count;
  for (int i = 0; i < MGCP_DTMF_MAX && i < count; ++i) r[size_t(9 + i)] = uint8_t((first + i) % 10);
  return r;
}

class MediaTone : public Media {
 protected:
  void idle(int ch) {
    call_info[ch].dsp_audio_status = 0;
    call_info[ch].tone_state = 0;
  }
};

TEST_F(MediaTone, OwnPathToneSetsUpPcmAndTheOffTakesItDown) {
  idle(2);
  auto on = run(tone(MGCP_TONE_ON, 2, 1, 1));
  EXPECT_EQ((std::vector<uint16_t>{0x8001, 0x8090, 0x8005, 0x8018, 0x8000, 0x8009}), fcodes(on));
  EXPECT_EQ(2, call_info[2].tone_state);
  auto off = run(tone(MGCP_TONE_OFF, 2, 1, 1));
  ASSERT_EQ((std::vector<uint16_t>{0x8014, 0x8000}), fcodes(off));
  EXPECT_EQ(0, off[1].ausParam[1]);  // RTP off again
  EXPECT_EQ(0, call_info[2].tone_state);
}

TEST_F(MediaTone, RefusedTonesSendNothing) {
  struct Row {
    const char* what;
    std::vector<uint8_t> rec;
    uint16_t foip;
  };
  std::vector<Row> rows = {
      {"in-call tone on an idle channel", tone(MGCP_TONE_ON, 2, 1, 0), 0},
      {"off without a tone", tone(MGCP_TONE_OFF, 2, 1, 1), 0},
      {"fax mode", tone(MGCP_TONE_ON, 2, 1, 1), 1},
      {"channel beyond the unit", tone(MGCP_TONE_ON, uint16_t(qev_max_ch.load()), 1, 1), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    idle(2);
    call_info[2].foip_mode = row.foip;
    EXPECT_TRUE(run(row.rec).empty());
    EXPECT_EQ(0, call_info[2].tone_state);
  }
  call_info[2].foip_mode = 0;
}

TEST_F(MediaTone, InCallToneKeepsTheCallPath) {
  run(record(MGCP_CRCX, 4));
  auto on = run(tone(MGCP_TONE_ON, 4, 2, 0));
  EXPECT_EQ((std::vector<uint16_t>{0x8009}), fcodes(on));
  EXPECT_EQ(1, call_info[4].tone_state);
  EXPECT_EQ((std::vector<uint16_t>{0x8014}), fcodes(run(tone(MGCP_TONE_OFF, 4, 2, 0))));
}

TEST(MediaToneReq, PacingCountFollowsTheDigitTime) {
  EXPECT_EQ(3, mgcpDtmfSendReq(0));
  EXPECT_EQ(3, mgcpDtmfSendReq(100));
  EXPECT_EQ(6, mgcpDtmfSendReq(250));
  EXPECT_EQ(201, mgcpDtmfSendReq(10000));
  EXPECT_EQ(201, mgcpDtmfSendReq(20000));
}

TEST_F(MediaTone, SecondSixteenDigitsFillTheRing) {
  dspDtmfPaceReset();
  call_info[5].dtmf_wr = call_info[5].dtmf_rd = 0;
  run(record(MGCP_CRCX, 5));
  run(dtmf(5, 16));
  EXPECT_EQ(16, call_info[5].dtmf_wr);
  EXPECT_EQ(1, dspDtmfPaceArmed(5));
  run(dtmf(5, 16, 7));
  EXPECT_EQ(19, (call_info[5].dtmf_wr + QEV_DTMF_RING_SIZE - call_info[5].dtmf_rd) % QEV_DTMF_RING_SIZE);
  EXPECT_EQ(7 % 10, call_info[5].dtmf_ring[16]);
  EXPECT_EQ(9 % 10, call_info[5].dtmf_ring[18]);
  dspDtmfPaceReset();
}

// How long the fake plays a generation record (its segments' on and off
// times, unscaled).
int64_t generationMs(const DspCmdMsg& r) {
  int64_t ms = 0;
  for (int k = 0; k < (int(r.length) - 24) / 16; ++k) ms += r.ausParam[9 + 8 * k + 4] + r.ausParam[9 + 8 * k + 5];
  return ms;
}

class MediaToneThreads : public MediaOnThreads {};

// The send timer stands in as a loop of short ticks: each batch of four
// must wait for the fake's generation-complete of the one before.
TEST_F(MediaToneThreads, SixteenDigitsGoOutInFourBatchesThenTheEndIsReported) {
  fake_.setTimeScale(100);
  QevParaSet set{};
  qevParaGet(&set);
  set.para.fxoDtmfTime = 250;
  qevParaPut(set);
  dspDtmfPaceReset();
  call_info[0].dsp_audio_status = QEV_CH_PRESENT;
  call_info[0].dtmf_wr = call_info[0].dtmf_rd = 0;
  startThreads(1);
  taken();
  auto rec = dtmf(0, 16);
  rec.resize(MGCP_DTMF_LEN);
  post(0, rec);
  ASSERT_TRUE(served(0, 1));
  EXPECT_EQ(1, dspDtmfPaceArmed(0));
  std::vector<std::vector<uint8_t>> notices;
  bool ended = waitFor(
      [&] {
        dspDtmfSendSrv();
        for (auto& n : ipcwRecords()) notices.push_back(n);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return !notices.empty();
      },
      10000);
  ASSERT_TRUE(ended);
  auto seen = fake_.seen();
  std::vector<int64_t> sentMs, playMs;
  for (const auto& s : seen)
    if (s.rec.usFCode == 0x8009 && s.rec.chnId == 0) {
      sentMs.push_back(s.ms);
      EXPECT_EQ(24 + 4 * 16, int(s.rec.length));  // four digits each
      playMs.push_back(generationMs(s.rec) * 100 / 1000);
    }
  ASSERT_EQ(4u, sentMs.size());
  EXPECT_GT(playMs[0], 0);
  for (size_t i = 1; i < sentMs.size(); ++i) EXPECT_GE(sentMs[i] - sentMs[i - 1], playMs[i - 1]) << "batch " << i;
  ASSERT_EQ(1u, notices.size());
  EXPECT_EQ(0, notices[0][4]);
  EXPECT_EQ(5, notices[0][8]);  // DTMF send end
  EXPECT_EQ(0, dspDtmfPaceArmed(0));
  EXPECT_EQ(0, call_info[0].dtmf_busy);
}

// Fax CNG on two channels, one towards a UC terminal: both are reported to
// the call block, and only the UC channel's media thread sends the event,
// waiting for its answer while the reader goes on serving other channels.
class MediaFaxTone : public MediaOnThreads {
 protected:
  // Channel 1 talks to a UC terminal, 2 does not; read by the reader.
  void beforeThreads() override {
    MediaOnThreads::beforeThreads();
    call_info[1].uc_fax_dest = 1;
    call_info[2].uc_fax_dest = 0;
  }
};

TEST_F(MediaFaxTone, CngIsReportedAndTheUcEventGoesOutFromTheMediaThread) {
  // The event's answer is held until the test has looked around: its
  // sender's wait must not run out first, however slow the machine.
  dspAckWaitMs = 20000;
  startThreads(3);
  taken();
  fake_.holdFCodeOn(1, 0x801E);
  ASSERT_EQ(1, fake_.scriptLine("indicate 2 2 3 0x800D 0x20"));
  ASSERT_EQ(1, fake_.scriptLine("indicate 1 2 3 0x800D 0x20"));
  ASSERT_TRUE(waitFor([&] { return fake_.heldCount() == 1; }));
  const char* sent = " [DSP_API]( 1) mm_voip_sendnte()  Function : SUCCESS";
  EXPECT_FALSE(log_.mentions(sent));  // its sender still waits

  // Another channel's command meanwhile gets its answer while the event's
  // is still held (a reader stuck behind the held one would leave it to
  // its wait, and a failure).
  EXPECT_EQ(0, SendData(dsptest::command(0, 2, 0, 0x0100), 0));
  EXPECT_EQ(1, fake_.heldCount());
  EXPECT_FALSE(log_.mentions(sent));

  EXPECT_EQ(1, fake_.releaseHeld());
  ASSERT_TRUE(served(1, 1));
  EXPECT_TRUE(log_.mentions(sent));
  EXPECT_FALSE(log_.mentions("Ack is not received"));
  EXPECT_FALSE(log_.mentions("answer without a waiting command"));
  int events = 0;
  for (const DspCmdMsg& r : taken()) events += r.usFCode == 0x801E;
  EXPECT_EQ(1, events);

  std::vector<std::vector<uint8_t>> reports;
  ASSERT_TRUE(waitFor([&] {
    for (auto& r : ipcwRecords()) reports.push_back(r);
    return reports.size() >= 2;
  }));
  std::set<int> channels;
  for (const auto& r : reports) {
    uint8_t rec[IPCW_RECORD_MAX] = {};
    memcpy(rec, r.data(), r.size());
    uint8_t frame[IPCW_FRAME_BUF], dst = 0;
    ASSERT_GT(ipcwFrame(rec, int(r.size()), frame, &dst), CARD_HDR_LEN);
    EXPECT_EQ(CARD_TASK_PELVA_ID, dst);
    EXPECT_EQ(0x22, frame[CARD_OFF_CODE]);
    EXPECT_EQ(6, frame[CARD_HDR_LEN]);  // fax CNG
    channels.insert(frame[3]);
  }
  EXPECT_EQ((std::set<int>{1, 2}), channels);
}

}  // namespace
