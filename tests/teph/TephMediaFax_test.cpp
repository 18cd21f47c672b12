// FAX_START on a channel through the real builders against the fake
// API-server block.
#include <atomic>
#include <thread>

#include "TephMediaFixture.h"
#include "teph/dspctrl/dsp_build.h"

using namespace mediatest;

namespace {

class MediaFax : public Media {};

TEST_F(MediaFax, StartOnAVoiceChannelSwitchesToAFaxStream) {
  QevParaSet set{};
  qevParaGet(&set);
  set.para.faxRetry = 7;  // capped by the builder
  set.para.faxEcm = 1;
  set.para.faxFlag = 1;
  qevParaPut(set);
  run(record(MGCP_CRCX, 3));
  auto recs = run(record(MGCP_FAX_START, 3));
  ASSERT_EQ((std::vector<uint16_t>{0x8000, 0x0011, 0x0010, 0x8001, 0x8085, 0x8003, 0x9010, 0x9000, 0x8000}),
            fcodes(recs));
  EXPECT_EQ(0, recs[0].ausParam[1]);
  EXPECT_EQ(7, recs[2].ausParam[1]);
  EXPECT_EQ(0x0070, recs[4].ausParam[1]);
  EXPECT_EQ(0x1B20, recs[5].ausParam[1]);
  EXPECT_EQ(0x01FF, recs[5].ausParam[2]);
  EXPECT_EQ(2, recs[8].ausParam[1]);
  EXPECT_EQ(1, call_info[3].fax_flag);
  EXPECT_EQ(1, call_info[3].foip_mode);
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
  // Modify records are dropped while in fax.
  EXPECT_TRUE(run(record(MGCP_MDCX, 3, PEER, 40010, 40011)).empty());

  auto back = run(record(MGCP_FAX_END, 3));
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(0x8000, back.back().usFCode);
  EXPECT_EQ(1, back.back().ausParam[1]);  // RTP on again
  EXPECT_EQ(0, call_info[3].fax_flag);
  EXPECT_EQ(0, call_info[3].foip_mode);
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].dsp_audio_status);
  EXPECT_EQ(QEV_CH_PRESENT, call_info[3].rtcp_enable_flag);
}

// The debug line's table reads a channel's command stage from another
// thread while a fax start sets it: the start's write is as atomic as the
// read (ThreadSanitizer fails the test on a plain write).
TEST_F(MediaFax, StartSetsTheCommandStageWhileAnotherThreadReadsIt) {
  run(record(MGCP_CRCX, 3));
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // The end is told relaxed, so that nothing orders the start's write
  // before the reader's last read, however the threads were scheduled.
  std::thread reader([&] {
    while (!done.load(std::memory_order_relaxed)) {
      (void)dspStageGet(3);
      reads.fetch_add(1);
    }
    (void)dspStageGet(3);
  });
  while (reads.load() == 0) std::this_thread::yield();
  auto recs = run(record(MGCP_FAX_START, 3));
  done.store(true, std::memory_order_relaxed);
  reader.join();
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(1, call_info[3].foip_mode);
}

TEST_F(MediaFax, StartWithoutAPeerPortCreatesTheChannelOnly) {
  run(record(MGCP_CRCX, 4));
  auto recs = run(record(MGCP_FAX_START, 4, PEER, 0, 0));
  EXPECT_EQ((std::vector<uint16_t>{0x8000, 0x0011, 0x0010}), fcodes(recs));
  EXPECT_EQ(0, call_info[4].fax_flag);
}

TEST_F(MediaFax, StartOnAClearedChannelEndsInControlFailWithoutAFaxChannel) {
  call_info[5].create_channel_exist = QEV_CH_NONE;
  call_info[5].set_parameter_exist = QEV_CH_NONE;
  auto recs = run(record(MGCP_FAX_START, 5));
  for (const auto& r : recs) EXPECT_FALSE(r.usFCode == 0x0010 && r.ausParam[1] == 7);
  EXPECT_EQ(0, call_info[5].fax_flag);
  EXPECT_EQ(QEV_CH_PRESENT, call_info[5].create_channel_exist);  // the voice channel again
}

}  // namespace
