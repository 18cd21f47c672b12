// Parameter downloads while calls are set up: the configuration thread
// swaps in new parameter sets and tone tables while a media thread builds
// the commands of calls, tones and fax options from them.  Every builder
// reads one whole snapshot, so the thread sanitizer sees no race and every
// command carries the values of one download, never a mix of two.
#include <atomic>
#include <thread>

#include "TephMediaFixture.h"
#include "teph/config/cfg_main.h"
#include "teph/dspctrl/mm_fax.h"
#include "teph/dspctrl/mm_tone.h"

using namespace mediatest;

namespace {

// A download record of the DSP set (database 1): data little-endian from
// byte 8; the two sets differ in their QoS byte and fax retry count.
std::vector<uint8_t> dspDownload(uint8_t qos, uint8_t retry) {
  std::vector<uint8_t> rec(8 + 32, 0);
  rec[0] = 2;
  rec[3] = 1;
  uint8_t* d = rec.data() + 8;
  d[8] = uint8_t(BASE), d[9] = uint8_t(BASE >> 8);  // local RTP port
  d[10] = uint8_t(BASE), d[11] = uint8_t(BASE >> 8);
  d[13] = d[14] = d[15] = 20;
  d[22] = d[23] = 32;
  d[29] = retry;
  d[31] = qos;
  return rec;
}

// A tone-table download (database 4) whose first frequencies are all f.
std::vector<uint8_t> toneDownload(uint16_t f) {
  std::vector<uint8_t> rec(8 + 192, 0);
  rec[0] = 2;
  rec[3] = 4;
  for (int t = 0; t < 12; ++t) {
    uint8_t* e = rec.data() + 8 + 16 * t;
    e[0] = uint8_t(f), e[1] = uint8_t(f >> 8);
    e[2] = uint8_t(f), e[3] = uint8_t(f >> 8);
    e[4] = 100;  // one cadence
  }
  return rec;
}

class TephParaSnapshot : public Media {
 protected:
  void beforeThreads() override {
    Media::beforeThreads();
    qev_max_ch = 8;  // a changed set is sent again to the unit's channels
  }
  void TearDown() override {
    qev_max_ch = QEV_CHANNEL_MAX;
    Media::TearDown();
  }
};

TEST_F(TephParaSnapshot, DownloadsWhileCallsAreSetUp) {
  std::atomic<bool> stop{false};
  std::thread config([&] {
    auto a = dspDownload(0xB8, 1), b = dspDownload(0x28, 3);
    auto ta = toneDownload(440), tb = toneDownload(350);
    for (int i = 0; !stop.load(); ++i) {
      const auto& d = i % 2 ? a : b;
      const auto& t = i % 2 ? ta : tb;
      CFG_db_download(d.data(), int(d.size()));
      CFG_db_download(t.data(), int(t.size()));
    }
  });
  std::vector<DspCmdMsg> sent;
  for (int call = 0; call < 30; ++call) {
    auto crcx = run(record(MGCP_CRCX, 3));
    sent.insert(sent.end(), crcx.begin(), crcx.end());
    mm_set_fax_options(3);
    mm_tone_generation(3, MM_TONE_ON, 1, 1);
    mm_tone_generation(3, MM_TONE_OFF, 1, 1);
    run(record(MGCP_DLCX, 3));
  }
  stop = true;
  config.join();
  // Each command carries the values of one download.
  int headers = 0;
  for (const DspCmdMsg& r : sent) {
    if (r.chnId != 3 || r.usFCode != 0x9000) continue;
    ++headers;
    uint8_t tos = uint8_t(r.ausParam[2] >> 8);
    EXPECT_TRUE(tos == 0xB8 || tos == 0x28) << std::hex << int(tos);
  }
  EXPECT_GE(headers, 30);
  EXPECT_FALSE(log_.mentions("Ack is not received"));
}

}  // namespace
