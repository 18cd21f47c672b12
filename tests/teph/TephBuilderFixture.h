// The DSP command builders against the fake API-server block: every voice
// channel has the DSP id of its number, and a builder's record is read back
// as the fake received it through the real queues.  Tests may change the
// DSP parameter set; it is put back afterwards.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "TephDspFixture.h"
#include "teph/config/dsp_para.h"
#include "teph/dspctrl/dsp_build.h"

namespace dsptest {

// The wire bytes the header's length covers (channel id up to the last
// parameter), as lower-case hex pairs separated by blanks.
inline std::string coveredHex(const DspCmdMsg& r) {
  std::string w = wire(r);
  std::string out;
  char pair[4];
  for (uint32_t i = 0; i < DSP_OFF_FCODE + r.length && i < DSP_RECORD_LEN; ++i) {
    snprintf(pair, sizeof pair, i ? " %02x" : "%02x", unsigned(uint8_t(w[i])));
    out += pair;
  }
  return out;
}

// 1 when every wire byte after the covered ones is zero.
inline bool restIsZero(const DspCmdMsg& r) {
  std::string w = wire(r);
  for (uint32_t i = DSP_OFF_FCODE + r.length; i < DSP_RECORD_LEN; ++i)
    if (w[i] != 0) return false;
  return true;
}

class Builders : public DspLive {
 protected:
  void beforeThreads() override {
    for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) call_info[ch].chn_id = ch;
    qevParaGet(&savedPara_);
  }
  void TearDown() override {
    dspSetRandomSource(nullptr, nullptr);
    if (!IsSkipped()) qevParaPut(savedPara_);
    DspLive::TearDown();
  }
  // The records the fake received since the last call.
  std::vector<DspCmdMsg> taken() {
    std::vector<DspCmdMsg> out;
    auto seen = fake_.seen();
    for (size_t i = consumed_; i < seen.size(); ++i) out.push_back(seen[i].rec);
    consumed_ = seen.size();
    return out;
  }
  // The single record a builder sent, or an empty one (failing the test).
  DspCmdMsg one() {
    auto recs = taken();
    EXPECT_EQ(1u, recs.size());
    DspCmdMsg r{};
    if (!recs.empty()) r = recs.back();
    EXPECT_TRUE(restIsZero(r));
    return r;
  }
  size_t consumed_ = 0;
  QevParaSet savedPara_{};
};

}  // namespace dsptest
