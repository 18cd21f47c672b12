// Golden tables of DSP command builders: each case names a call, the bytes
// the fake API server must receive up to the record's length (every later
// byte zero), the builder's result and the channel's command stage after it.
#pragma once

#include <functional>
#include <vector>
#include <string>

#include "TephBuilderFixture.h"
#include "teph/dspctrl/mm_signal.h"

namespace dsptest {

// The covered bytes of a channel record written out field by field: channel
// id, length, index (the stage), class, type, function code, waitAck, the
// reserved word, then the parameter words from [1], all little-endian.
inline std::string goldenHex(uint16_t chn, uint8_t stage, uint8_t cls, uint8_t type, uint16_t fcode,
                             const std::vector<uint16_t>& words, uint32_t waitAck = 1) {
  std::string out;
  char pair[4];
  auto put = [&](unsigned byte) {
    snprintf(pair, sizeof pair, out.empty() ? "%02x" : " %02x", byte & 0xffu);
    out += pair;
  };
  auto put16 = [&](unsigned v) {
    put(v);
    put(v >> 8);
  };
  put16(chn);
  put(unsigned(8 + 2 * words.size()));
  put(stage);
  put(cls);
  put(type);
  put16(fcode);
  put16(waitAck);
  put16(waitAck >> 16);
  put16(0);
  for (uint16_t w : words) put16(w);
  return out;
}

struct GoldenCase {
  std::string what;
  std::function<int()> call;
  std::string hex;
  int result;
  uint8_t stage;
};

class GoldenBuilders : public Builders {
 protected:
  static constexpr uint32_t CH = 3;  // DSP channel id 3 as well

  void expectGoldens(const std::vector<GoldenCase>& cases) {
    for (const GoldenCase& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(c.result, c.call());
      // A record sent without waiting may still be on its way.
      waitFor([this] { return fake_.seen().size() > consumed_; });
      EXPECT_EQ(c.hex, coveredHex(one()));
      EXPECT_EQ(c.stage, dspStageGet(CH));
    }
  }
  // A call that must send nothing and leave the stage of CH as it was.
  void expectQuiet(const std::string& what, const std::function<int()>& call, int result) {
    SCOPED_TRACE(what);
    dspStageSet(CH, 0x5A);
    EXPECT_EQ(result, call());
    EXPECT_EQ(0x5A, dspStageGet(CH));
    // An answered command behind it: whatever the call sent is in by then.
    EXPECT_EQ(0, mm_voip_ptmng(CH, 101));
    auto recs = taken();
    ASSERT_EQ(1u, recs.size());
    EXPECT_EQ(0x8018, recs[0].usFCode);
  }
};

}  // namespace dsptest
