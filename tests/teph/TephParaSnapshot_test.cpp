// Parameter downloads while calls are set up: the configuration thread
// swaps in new DSP parameter sets and tone tables while a media thread
// builds a call's commands from them (address header, fax options, tones,
// RTCP period, echo canceller, redirect header, packet rules).  Every
// builder reads one whole snapshot, so the thread sanitizer sees no race
// and each command carries the values of one download.  With whole calls
// on the media threads, each download's re-apply runs on the channel's own
// thread, between the channel's calls, never inside one.
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "TephBuilderFixture.h"
#include "TephMediaFixture.h"
#include "teph/config/cfg_main.h"
#include "teph/dspctrl/dsp_main.h"
#include "teph/dspctrl/mm_echo.h"
#include "teph/dspctrl/mm_fax.h"
#include "teph/dspctrl/mm_iphdr.h"
#include "teph/dspctrl/mm_pktpath.h"
#include "teph/dspctrl/mm_redirect.h"
#include "teph/dspctrl/mm_rtcp.h"
#include "teph/dspctrl/mm_tone.h"
#include "teph/mail_backlog.h"
#include "teph/mgcpmgr/mgcp_params.h"

using namespace dsptest;

namespace {

constexpr uint16_t CH = 3;

// A download record of the DSP set (database 1), data little-endian from
// byte 8.  The two sets differ in QoS, fax retry count and RTCP period.
std::vector<uint8_t> dspDownload(uint8_t qos, uint8_t retry, uint8_t period) {
  std::vector<uint8_t> rec(8 + 32, 0);
  rec[0] = 2;
  rec[3] = 1;
  uint8_t* d = rec.data() + 8;
  d[8] = uint8_t(30000 & 0xFF), d[9] = uint8_t(30000 >> 8);
  d[10] = d[8], d[11] = d[9];
  d[29] = retry;
  d[30] = period;
  d[31] = qos;
  return rec;
}

// A tone-table download (database 4) whose frequencies are all f.
std::vector<uint8_t> toneDownload(uint16_t f) {
  std::vector<uint8_t> rec(8 + 192, 0);
  rec[0] = 2;
  rec[3] = 4;
  for (int t = 0; t < 12; ++t) {
    uint8_t* e = rec.data() + 8 + 16 * t;
    e[0] = e[2] = uint8_t(f);
    e[1] = e[3] = uint8_t(f >> 8);
    e[4] = 100;  // one cadence
  }
  return rec;
}

class TephParaSnapshot : public Builders {};

TEST_F(TephParaSnapshot, DownloadsWhileCallsAreSetUp) {
  // Not ready: a changed set is not sent again to every channel, and no
  // command waits; the test is about what the builders read.
  voipReady = 0;
  dsptest::paraEdit([](QevDspPara& p) { p.ownIp = 0x0A000001; });
  auto a = dspDownload(0xB8, 1, 3), b = dspDownload(0x28, 3, 7);
  auto ta = toneDownload(440), tb = toneDownload(350);
  CFG_db_download(a.data(), int(a.size()));
  CFG_db_download(ta.data(), int(ta.size()));
  std::atomic<bool> stop{false};
  std::thread config([&] {
    for (int i = 0; !stop.load(); ++i) {
      const auto& d = i % 2 ? a : b;
      const auto& t = i % 2 ? ta : tb;
      CFG_db_download(d.data(), int(d.size()));
      CFG_db_download(t.data(), int(t.size()));
    }
  });
  constexpr int CALLS = 40;
  for (int call = 0; call < CALLS; ++call) {
    mm_set_ip_header(CH, 0x0A000005, 40000, rtcpPortOfRtp(CH), 0);
    mm_set_fax_options(CH);
    mm_granularity_rtcp(CH);
    mm_enable_echo_cancelor(CH, 1, 0);
    mm_ip_redirect_set_layer3_hdr(CH, 0x0A000005, 40000, 30006);
    mm_tone_generation(CH, MM_TONE_ON, 1, 1);
    mm_tone_generation(CH, MM_TONE_OFF, 1, 1);
    AttachUDPPktRule();
  }
  stop = true;
  config.join();
  // The records of the last calls may still be on their way: they are
  // counted as they come.
  int headers = 0, faxes = 0, tones = 0, periods = 0;
  auto tally = [&] {
    for (const DspCmdMsg& r : taken()) {
      if (r.chnId != CH) continue;
      if (r.usFCode == 0x9000) {
        uint8_t tos = uint8_t(r.ausParam[2] >> 8);
        EXPECT_TRUE(tos == 0xB8 || tos == 0x28) << std::hex << int(tos);
        ++headers;
      } else if (r.usFCode == 0x8003) {
        uint16_t retry = (r.ausParam[1] >> 11) & 3;
        EXPECT_TRUE(retry == 1 || retry == 3) << retry;
        ++faxes;
      } else if (r.usFCode == 0x80AC) {
        EXPECT_TRUE(r.ausParam[1] == 3 || r.ausParam[1] == 7) << r.ausParam[1];
        ++periods;
      } else if (r.usFCode == 0x8009 && r.length > 24) {
        uint16_t f = r.ausParam[9];
        EXPECT_TRUE(f == 440 || f == 350) << f;
        ++tones;
      }
    }
    return headers >= CALLS && faxes >= CALLS && periods >= CALLS;
  };
  EXPECT_TRUE(waitFor(tally, 10000));
  EXPECT_EQ(CALLS, headers);
  EXPECT_EQ(CALLS, faxes);
  EXPECT_EQ(CALLS, periods);
  EXPECT_GT(tones, 0);
  voipReady = 1;
}

class TephParaSnapshotCalls : public mediatest::MediaOnThreads {
 protected:
  void TearDown() override {
    MediaOnThreads::TearDown();
    qev_max_ch = QEV_CHANNEL_MAX;
    voipReady = 1;
  }
  // The commands of one re-apply of a channel's parameters.
  std::vector<uint16_t> reapplyCommands(uint16_t ch) {
    taken();
    EXPECT_EQ(0, MGCPmgr_device_paraset(ch));
    return mediatest::fcodes(taken());
  }
};

TEST_F(TephParaSnapshotCalls, DownloadsWhileFullCallsRun) {
  constexpr int CHANNELS = 4, CALLS = 6, DOWNLOADS = 8;
  qev_max_ch = CHANNELS;
  voipReady = 1;
  const std::vector<uint16_t> reapply = reapplyCommands(2);
  ASSERT_FALSE(reapply.empty());
  startThreads(CHANNELS);
  // Every download differs from the one before: each is re-applied.
  auto a = dspDownload(0xB8, 1, 3), b = dspDownload(0x28, 3, 7);
  std::thread config([&] {
    for (int i = 0; i < DOWNLOADS; ++i) {
      const auto& d = i % 2 ? a : b;
      CFG_db_download(d.data(), int(d.size()));
    }
  });
  for (int call = 0; call < CALLS; ++call)
    for (int ch = 0; ch < CHANNELS; ++ch) {
      post(ch, mediatest::record(MGCP_CRCX, uint16_t(ch), mediatest::PEER + uint32_t(ch), uint16_t(40000 + 2 * ch),
                                 uint16_t(40001 + 2 * ch)));
      post(ch, mediatest::record(MGCP_DLCX, uint16_t(ch)));
    }
  config.join();
  // Per channel: its calls, and the defaults and the re-apply of each
  // download.
  for (int ch = 0; ch < CHANNELS; ++ch) {
    ASSERT_TRUE(served(ch, 2 * CALLS + 2 * DOWNLOADS)) << ch;
    EXPECT_EQ(1, mgcpParamsReadyGet(ch)) << ch;
    EXPECT_EQ(0, mailboxHeld(ch)) << ch;
  }
  EXPECT_FALSE(log_.mentions("refused"));
  EXPECT_FALSE(log_.mentions("no parameters"));
  // A channel's commands: each re-apply whole, never cut by a call's.
  std::map<uint16_t, std::vector<uint16_t>> on;
  for (const auto& r : taken()) on[r.chnId].push_back(r.usFCode);
  for (uint16_t ch = 0; ch < CHANNELS; ++ch) {
    const std::vector<uint16_t>& f = on[ch];
    int whole = 0;
    for (auto at = f.begin(); (at = std::search(at, f.end(), reapply.begin(), reapply.end())) != f.end();
         at += long(reapply.size()))
      ++whole;
    EXPECT_EQ(DOWNLOADS, whole) << ch;
  }
}

// A re-apply that fails on a served channel is tried again there, 100 ms
// apart, and given up with the same line; the other channels get theirs.
TEST_F(TephParaSnapshotCalls, AFailingReapplyIsTriedAgainOnItsOwnThread) {
  constexpr int CHANNELS = 4;
  qev_max_ch = CHANNELS;
  startThreads(CHANNELS);
  fake_.failFCodeOn(2, 0x8006, 1);
  EXPECT_EQ(0, SetParameters());
  for (int ch = 0; ch < CHANNELS; ++ch) ASSERT_TRUE(served(ch, 1)) << ch;
  for (int ch : {0, 1, 3}) EXPECT_EQ(1, mgcpParamsReadyGet(ch)) << ch;
  EXPECT_EQ(0, mgcpParamsReadyGet(2));
  int tries = 0;
  for (const auto& r : taken()) tries += r.chnId == 2 && r.usFCode == 0x8006;
  EXPECT_EQ(1 + MGCP_PARAMS_RETRIES, tries);
  EXPECT_TRUE(log_.mentions("(02) SetParameters(): no parameters after 3 tries"));
}

}  // namespace
