// The caller number generator and caller ID detector commands at the fake
// API server.
#include <functional>
#include <vector>

#include "TephBuilderFixture.h"
#include "teph/dspctrl/mm_callerid.h"

namespace {

using namespace dsptest;

// Checks the caller ID builders by table: a row calls one builder on channel 4, and expectChan
// compares the header and the leading parameter words of the record the fake received. The message
// builders pack bytes into little-endian words, so their limits follow from the one-byte length
// field. Bad arguments are refused before anything is sent or the stage changes, while a failure
// answer shows up as -1 and a log line.
class BuildCallerId : public Builders {
 protected:
  // A channel command of class 2, type 0, stage 7, waitAck 1 on channel 4.
  void expectChan(const DspCmdMsg& r, uint16_t fcode, uint8_t length, std::vector<uint16_t> params) {
    EXPECT_EQ(4, r.chnId);
    EXPECT_EQ(2, r.cmdCls);
    EXPECT_EQ(0, r.cmdType);
    EXPECT_EQ(fcode, r.usFCode);
    EXPECT_EQ(length, r.length);
    EXPECT_EQ(7, r.index);
    EXPECT_EQ(1u, r.waitAck);
    // Only the words a row names are compared, so a row for a long record can list just its start.
    // Parameters begin at index 1, because word 0 is the reserved one.
    for (size_t k = 0; k < params.size(); ++k) EXPECT_EQ(params[k], r.ausParam[1 + k]) << "word " << k + 1;
  }
};

TEST_F(BuildCallerId, MembersGoldenTable) {
  // Static, so that the lambdas in the table can use it without a capture. The bytes after the
  // first five are zero.
  static const uint8_t msg[246] = {1, 2, 3, 4, 5};
  // Off-hook packs 1 to 5 as 0x0201, 0x0403, 0x0005. On-hook puts a byte 01 in front, which shifts
  // them to 0x0101, 0x0302, 0x0504. Both need three words, so the length is 8 + 6 = 14. In the
  // detector control the second argument gives bit 1 and the third bit 0, and only the value 1
  // counts: 2 and 2 send 0.
  struct Case {
    std::function<int()> call;
    uint16_t fcode;
    uint8_t length;
    std::vector<uint16_t> params;
  } cases[] = {
      {[] { return mm_cnd_offhook_gen(4, msg, 5); }, 0x803B, 14, {0x0201, 0x0403, 0x0005}},
      {[] { return mm_cnd_onhook_gen(4, msg, 5); }, 0x8039, 14, {0x0101, 0x0302, 0x0504}},
      {[] { return mm_cnd_offhook_gen(4, msg, 246); }, 0x803B, 254, {0x0201, 0x0403, 0x0005, 0}},
      {[] { return mm_cnd_onhook_gen(4, msg, 245); }, 0x8039, 254, {0x0101, 0x0302, 0x0504}},
      {[] { return mm_cnd_stop(4); }, 0x803C, 8, {}},
      {[] { return mm_cid_detect_control(4, 1, 1); }, 0x80B1, 10, {3}},
      {[] { return mm_cid_detect_control(4, 0, 1); }, 0x80B1, 10, {1}},
      {[] { return mm_cid_detect_control(4, 1, 0); }, 0x80B1, 10, {2}},
      {[] { return mm_cid_detect_control(4, 2, 2); }, 0x80B1, 10, {0}},
      {[] { return mm_cnd_set_params(4, 1); }, 0x803A, 50,
       {0x0801, 0x00B6, 0x0101, 0x002C, 0xB400, 0x0602, 0x00D4, 0x0001, 0x0064, 0x0A03, 0x5208, 0xBE0A, 0x0050,
        0x00D4, 0x00D4, 0x0A04, 0x6461, 0x0028, 0x00C8, 0x0101, 0x002C}},
      {[] { return mm_cid_detect_set_params(4, 0); }, 0x80AE, 42,
       {0x0201, 0, 0x0602, 2, 0, 0, 0x0403, 192, 96, 0x0204, 24, 0x0605, 5133, 60, 112, 0x0206, 0}},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(0, cases[i].call());
    expectChan(one(), cases[i].fcode, cases[i].length, cases[i].params);
  }
}

TEST_F(BuildCallerId, RefusalsSendNothingAndKeepTheStage) {
  static const uint8_t msg[300] = {};
  call_info[4].current_state = 3;
  EXPECT_EQ(-1, mm_cnd_set_params(4, 2));
  EXPECT_TRUE(log_.mentions(" [DSP_API](04) mm_cnd_set_params(): Invalid contry_code (2)"));
  EXPECT_EQ(-1, mm_cid_detect_set_params(4, 2));
  EXPECT_TRUE(log_.mentions(" [DSP_API](04) mm_cid_detect_set_params(): Invalid contry_code (2)!"));
  // With its extra byte the on-hook message would fill 247 bytes, padded to 248, and 8 + 248 = 256
  // no longer fits the length byte. Off-hook has no such byte and may be one longer, so it is
  // refused from 247.
  EXPECT_EQ(-1, mm_cnd_onhook_gen(4, msg, 246));
  EXPECT_EQ(-1, mm_cnd_offhook_gen(4, msg, 247));
  EXPECT_EQ(-1, mm_cnd_onhook_gen(4, msg, 0));
  EXPECT_EQ(-1, mm_cnd_offhook_gen(4, msg, 0));
  EXPECT_EQ(-1, mm_cnd_stop(64));
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(3, dspStageGet(4));
}

TEST_F(BuildCallerId, FailureLines) {
  fake_.failFCode(0x803A, 5);
  fake_.failFCode(0x80AE, 5);
  // Country codes 0 and 1 are the accepted ones; the golden table uses the other code of each
  // builder, so both are exercised for both.
  EXPECT_EQ(-1, mm_cnd_set_params(9, 0));
  EXPECT_EQ(-1, mm_cid_detect_set_params(9, 1));
  EXPECT_TRUE(log_.mentions(" [DSP_API]( 9) mm_cnd_set_params()  Function : CND_SET_PARAMS ERROR! (KeepGoing=0)"));
  EXPECT_TRUE(log_.mentions(
      " [DSP_API]( 9) mm_cid_set_params()  Function : Fail to Set Caller ID Parameters(KeepGoing=0)"));
}

}  // namespace
