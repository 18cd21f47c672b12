// The media flow commands of a voice channel at the fake API server.
#include <functional>
#include <vector>

#include "TephBuilderFixture.h"
#include "teph/dspctrl/mm_flow.h"

namespace {

using namespace dsptest;

// Checks the media flow commands on channel 4 by their header fields, parameter words and payload
// bytes, and on channel 6 by their failure lines. Parameters start at ausParam[1], and expectChan
// compares just the leading words a row lists; the length field, 8 plus two for each parameter
// word, covers the rest. The payload comes from data_, where each byte is its position plus one,
// so a shifted or swapped byte shows up.
class BuildFlow : public Builders {
 protected:
  // A channel command of class 2, stage 7, waitAck 1 on channel 4.
  void expectChan(const DspCmdMsg& r, uint8_t type, uint16_t fcode, uint8_t length, std::vector<uint16_t> params) {
    EXPECT_EQ(4, r.chnId);
    EXPECT_EQ(2, r.cmdCls);
    EXPECT_EQ(type, r.cmdType);
    EXPECT_EQ(fcode, r.usFCode);
    EXPECT_EQ(length, r.length);
    EXPECT_EQ(7, r.index);
    EXPECT_EQ(1u, r.waitAck);
    for (size_t k = 0; k < params.size(); ++k) EXPECT_EQ(params[k], r.ausParam[1 + k]) << "word " << k + 1;
  }
  uint8_t data_[240];
  void SetUp() override {
    Builders::SetUp();
    for (int i = 0; i < 240; ++i) data_[i] = uint8_t(i + 1);
  }
};

// The low byte of the mode fills the high byte of both words: 0x0112 gives 0x1200 twice. Playback
// shifts its second argument left by 4 and adds 0x0400, so 1 gives 0x0410, and the third word
// changes with the codec. With is_header set, two words go in front, the first being the low byte
// of the packet type: 0x0105 gives 5. Without it the type is not sent.
TEST_F(BuildFlow, MembersGoldenTable) {
  const uint8_t* d = data_;
  struct Case {
    std::function<int()> call;
    uint8_t type;
    uint16_t fcode;
    uint8_t length;
    std::vector<uint16_t> params;
  } cases[] = {
      {[] { return mm_set_channel_vop_mode(4, 0x0112); }, 0, 0x9400, 12, {0x1200, 0x1200}},
      {[] { return mm_set_channel_record_mode(4, 3, 2); }, 0, 0x9400, 12, {0x0401, 0x0302}},
      {[] { return mm_set_channel_stdplayback_mode(4, 6, 1); }, 0, 0x9400, 14, {0x0602, 0x0410, 270}},
      {[] { return mm_set_channel_stdplayback_mode(4, 17, 0x0FFF); }, 0, 0x9400, 14, {0x1102, 0xFFF0, 40}},
      {[] { return char_mm_set_flowcon(4, 5); }, 0, 0x9404, 12, {1, 0}},
      {[] { return char_mm_set_flowcon(4, 0); }, 0, 0x9404, 12, {0, 0}},
      {[=] { return mm_flow_synceof(4, d, 1, 0, 0); }, 0, 0x9403, 18, {0, 0, 1, 1, 0x0001}},
      {[=] { return mm_flow_synceof(4, d, 3, 0x0105, 1); }, 0, 0x9403, 24, {5, 0, 0, 0, 1, 3, 0x0201, 0x0003}},
      {[=] { return mm_flow_synceof(4, d, 238, 0, 0); }, 0, 0x9403, 254, {0, 0, 1, 238, 0x0201}},
      {[=] { return mm_flow_synceof(4, d, 234, 9, 1); }, 0, 0x9403, 254, {9, 0, 0, 0, 1, 234, 0x0201}},
      {[=] { return mm_flow_syncdat(4, d, 0x0105, 1); }, 0, 0x9402, 220, {5, 0, 0, 0, 1, 200, 0x0201}},
      {[=] { return mm_flow_syncdat(4, d, 0x0105, 0); }, 0, 0x9402, 216, {0, 0, 1, 200, 0x0201}},
      {[] { return mm_flow_syncdat_resp(4); }, 5, 0x9402, 10, {0}},
      {[] { return mm_flow_synceof_resp(4); }, 5, 0x9403, 10, {0}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, cases[i].call());
    expectChan(one(), cases[i].type, cases[i].fcode, cases[i].length, cases[i].params);
  }
}

TEST_F(BuildFlow, DataBytesGoInTheirOrder) {
  EXPECT_EQ(0, mm_flow_synceof(4, data_, 234, 0, 1));
  DspCmdMsg r = one();
  std::string w = wire(r);
  // The payload starts at byte 26: 14 bytes of header and six parameter words. The cast is needed
  // because char may be signed and bytes above 127 would then compare as negative.
  for (int i = 0; i < 234; ++i) ASSERT_EQ(uint8_t(i + 1), uint8_t(w[26 + i])) << i;
  EXPECT_EQ(0x0201, r.ausParam[7]);
  // The last payload word holds bytes 233 and 234, low byte first, so 0xE9 and 0xEA read as
  // 0xEAE9.
  EXPECT_EQ(0xEAE9, r.ausParam[123]);
  EXPECT_EQ(0, mm_flow_syncdat(4, data_, 0, 0));
  w = wire(one());
  for (int i = 0; i < 200; ++i) ASSERT_EQ(uint8_t(i + 1), uint8_t(w[22 + i])) << i;
}

// The length field is one byte. 238 data bytes without the header words, or 234 with them, give
// 254; one byte more is padded to a full word and would need 256. 0x10001 must be refused as it
// stands, since cut to 16 bits it would pass as 1.
TEST_F(BuildFlow, RefusedBoundsSendNothing) {
  EXPECT_EQ(-1, mm_flow_synceof(4, data_, 0, 0, 0));
  EXPECT_EQ(-1, mm_flow_synceof(4, data_, 239, 0, 0));
  EXPECT_EQ(-1, mm_flow_synceof(4, data_, 235, 0, 1));
  EXPECT_EQ(-1, mm_flow_synceof(4, data_, 0x10001, 0, 0));
  EXPECT_EQ(-1, mm_set_channel_stdplayback_mode(4, 18, 0));
  EXPECT_EQ(-1, char_mm_set_flowcon(64, 1));
  EXPECT_EQ(-1, mm_set_channel_vop_mode(64, 1));
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(0, dspStageGet(4));
}

TEST_F(BuildFlow, FailureLineCarriesTheArguments) {
  fake_.failFCode(0x9403, 5);
  EXPECT_EQ(-1, mm_flow_synceof(6, data_, 3, 0x0105, 1));
  // The line prints the whole packet type, 261 for 0x0105, although the record carries just its
  // low byte.
  EXPECT_TRUE(log_.mentions(
      " [DSP_API]( 6) mm_flow_synceof()  Function : SYNCEOF ERROR! (pkt_len=3, pkt_type=261, is_header=1, KeepGoing=0)"));
  fake_.failFCode(0x9400, 5);
  EXPECT_EQ(-1, mm_set_channel_record_mode(6, 3, 2));
  EXPECT_TRUE(log_.mentions(
      " [DSP_API]( 6) mm_set_channel_record_mode()  Function : ERROR! (codec=3, src_type=2, KeepGoing=0)"));
}

}  // namespace
