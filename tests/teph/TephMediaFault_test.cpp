// Failed DSP commands on the road of a call: control fail, recovery, the
// port-block notice, and a failed parameter set.
#include "TephMediaFixture.h"

#include <thread>

using namespace mediatest;

namespace {

class MediaFault : public Media {};

// The commands of a control fail on a channel whose RTP is not running:
// destroy, create as a voice channel, the two parameter commands.
const std::vector<uint16_t> kRecreate = {0x0011, 0x0010, 0x8091, 0x8006};

std::vector<uint16_t> tailAfter(const std::vector<DspCmdMsg>& recs, uint16_t fcode) {
  std::vector<uint16_t> all = fcodes(recs);
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i] == fcode) return std::vector<uint16_t>(all.begin() + long(i) + 1, all.end());
  return {};
}

TEST_F(MediaFault, RtpHeaderFailureRecreatesTheChannelAndTheNextCallWorks) {
  fake_.failFCodeOn(3, 0x9000, 1);
  auto recs = run(record(MGCP_CRCX, 3));
  ASSERT_EQ(kRecreate, tailAfter(recs, 0x9000));
  const DspCmdMsg& create = recs[recs.size() - 3];
  EXPECT_EQ(DSP_SUPVSR_CHNL, create.chnId);
  EXPECT_EQ(2, create.ausParam[1]);  // a voice channel
  EXPECT_EQ(3, create.ausParam[2]);
  EXPECT_TRUE(log_.mentions("AudioStartMsg() : IP header set is fail"));
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].create_channel_exist);
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].set_parameter_exist);
  EXPECT_EQ(QEV_CH_NONE, call_info[3].dsp_audio_status);
  EXPECT_TRUE(ipcwRecords().empty());

  fake_.clearRules();
  recs = run(record(MGCP_CRCX, 3));
  EXPECT_EQ(0x8000, recs.back().usFCode);
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
}

TEST_F(MediaFault, ARunningCallIsStoppedBeforeTheChannelIsDestroyed) {
  run(record(MGCP_CRCX, 3));
  fake_.failFCodeOn(3, 0x9010, 1);
  auto recs = run(record(MGCP_MDCX, 3, PEER, 40010, 40011));
  std::vector<uint16_t> want = {0x8000, 0x8001, 0x9000, 0x80AC, 0x80AB, 0x80A0, 0x9010};
  want.insert(want.end(), kRecreate.begin(), kRecreate.end());
  EXPECT_EQ(want, fcodes(recs));
  EXPECT_EQ(0, call_info[3].rtcp_enable_flag);
}

TEST_F(MediaFault, CreateFailureInRecoveryQueuesOnePortBlockNotice) {
  fake_.failFCodeOn(3, 0x9000, 1);
  fake_.failFCodeOn(DSP_SUPVSR_CHNL, 0x0010, 1);
  auto recs = run(record(MGCP_CRCX, 3));
  EXPECT_EQ((std::vector<uint16_t>{0x0011, 0x0010}), tailAfter(recs, 0x9000));  // no parameters after it
  auto notices = ipcwRecords();
  ASSERT_EQ(1u, notices.size());
  const std::vector<uint8_t> want = {5, 0x22, 0x24, 0, 3, 0, 16, 0, 3, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(want, notices[0]);
  // As the call task gets it: a card message to PELVA.
  uint8_t rec[IPCW_RECORD_MAX] = {};
  memcpy(rec, notices[0].data(), notices[0].size());
  uint8_t frame[IPCW_FRAME_BUF], dst = 0;
  EXPECT_GT(ipcwFrame(rec, int(notices[0].size()), frame, &dst), 0);
  EXPECT_EQ(CARD_TASK_PELVA_ID, dst);
  EXPECT_EQ(QEV_CH_NONE, call_info[3].create_channel_exist);
  EXPECT_TRUE(log_.mentions("MGCPmgr Recovery is FAIL!"));

  // The guard was given back: the next call recreates the channel.
  fake_.clearRules();
  recs = run(record(MGCP_CRCX, 3));
  auto f = fcodes(recs);
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ((std::vector<uint16_t>{0x0010, 0x8091, 0x8006}), std::vector<uint16_t>(f.begin(), f.begin() + 3));
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
}

TEST_F(MediaFault, FailedSetParametersPassesTheChannelAndHoldsNoCallPastTheBound) {
  mgcpParamsWaitMs = 300;
  fake_.failFCodeOn(3, 0x8091, 1);
  EXPECT_EQ(-1, SetParameters());
  EXPECT_EQ(0, mgcpParamsReadyGet(3));
  EXPECT_EQ(1, mgcpParamsReadyGet(2));
  EXPECT_EQ(1, mgcpParamsReadyGet(4));
  EXPECT_EQ(1, mgcpParamsReadyGet(63));
  // Channel 3 was tried in the pass and in each later round; the channels
  // after it were not held up.
  int tries = 0;
  for (const auto& r : taken()) tries += r.chnId == 3 && r.usFCode == 0x8091;
  EXPECT_EQ(1 + MGCP_PARAMS_RETRIES, tries);

  fake_.clearRules();
  size_t before = fake_.seen().size();
  // Each poll oversleeps here, as on a loaded machine: a bound or a line
  // that counts polls instead of time falls short of the bound.
  dsptest::SleepsOversleep late;
  auto t0 = std::chrono::steady_clock::now();
  auto recs = run(record(MGCP_CRCX, 3));
  // The call's first command comes when the bound is over, not later.
  auto seen = fake_.seen();
  ASSERT_GT(seen.size(), before);
  int64_t start = std::chrono::duration_cast<std::chrono::milliseconds>(t0.time_since_epoch()).count();
  // A few times the bound at most, however loaded the machine, where polls
  // that sleep ten times too long take ten times; the line says how long
  // the wait took: no less than the bound, no more than the test measured.
  int64_t took = seen[before].ms - start;
  EXPECT_GE(took, 300);
  EXPECT_LT(took, 1500);
  int waited = dsptest::paramsWaitLoggedMs(log_, 3);
  EXPECT_GE(waited, 300) << log_.text();
  EXPECT_LE(waited, took + 1) << log_.text();  // whole milliseconds both
  auto f = fcodes(recs);
  ASSERT_GE(f.size(), 2u);
  EXPECT_EQ(0x8091, f[0]);  // the parameters applied again first
  EXPECT_EQ(0x8006, f[1]);
  EXPECT_EQ(0x8000, f.back());
  EXPECT_EQ(1, mgcpParamsReadyGet(3));
}

TEST_F(MediaFault, ControlFailWaitsForARecoveryInProgress) {
  // Channel 4's destroy answer is held while channel 3 fails.  Its wait
  // for the answer outlasts channel 3's wait for the guard however slowly
  // a loaded machine runs channel 3's polls; the release ends it.
  dspAckWaitMs = 20000;
  fake_.holdFCodeOn(DSP_SUPVSR_CHNL, 0x0011);
  std::thread first([] { MGCPmgr_control_fail(4); });
  ASSERT_TRUE(dsptest::waitFor([&] { return fake_.heldCount() == 1; }));
  std::thread second([] { MGCPmgr_control_fail(3); });
  // The warning comes after channel 3's bounded wait for the guard, however
  // slow the machine; it then keeps waiting.
  EXPECT_TRUE(dsptest::waitFor([&] { return log_.mentions("still waiting for the recovery guard"); }, 5000));
  EXPECT_EQ(1, fake_.heldCount());  // channel 3 has not started its clear
  fake_.releaseHeld();
  first.join();
  second.join();
  EXPECT_FALSE(log_.mentions("Timed out!"));
  int destroys = 0;
  for (const auto& r : taken()) destroys += r.usFCode == 0x0011;
  EXPECT_EQ(2, destroys);
}

}  // namespace
