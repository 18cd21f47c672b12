// VXT channel features against the chip model: what each operation sends
// and what it keeps in the channel's cached commands.
#include "VornChip.h"
#include "vorn/vxt_bbd.h"
#include "vorn/vxt_event.h"
#include "vorn/vxt_feature.h"
#include "vorn/vxt_init.h"

using namespace vorntest;

namespace {

// The fixture drives the feature functions against the model of chip 0 and reads back two things:
// the commands in that chip's log and the channel's cached command words. The log only grows
// within a test, so the tests note sentCount() before a call and compare afterwards.
class VornVxtFeature : public VornChip {
 protected:
  void SetUp() override {
    VornChip::SetUp();
    for (int c = 0; c < 3; ++c) {
      configured(c);
      vxtBuildCommandSets(c, VXT_CARD_40, 0);
    }
    vxtSetCountry();
  }
  static size_t sentCount() { return chip(0).cmdLog.size(); }
  static const std::vector<uint32_t>& last() { return chip(0).cmdLog.back(); }
  // The mask keeps bits 28 to 24 and 15 to 8 of the header word, so commands compare by kind
  // whatever their channel and length.
  static uint32_t kindOf(const std::vector<uint32_t>& c) { return c[0] & 0x1F00FF00u; }
  static uint32_t kind(uint32_t cmd, uint32_t mod, uint32_t ecmd) { return vxtHdr(cmd, mod, ecmd, 0, 0); }
  static VxtChanCmds& ch(int chan) { return vxtChips[0].ch[chan]; }
};

TEST_F(VornVxtFeature, LineModeTransitions) {
  struct Step {
    int request;
    int result;
    size_t sends;   // commands sent
    uint32_t mode;  // cached mode afterwards
    uint32_t prs;   // W1 bit 31 afterwards
  };
  // The rows form one sequence on channel 3, each starting from the mode the row before left, so
  // their order matters. While the cached mode is 0, only standby is accepted. The last standby
  // sends one command where the first sent two, and ring burst keeps the bit 31 that PRS set until
  // active clears it.
  const Step steps[] = {
      {VXT_LM_ACTIVE, VXT_ERR_MODE, 0, 0, 0}, {VXT_LM_STANDBY, 0, 2, 2, 0},   // hook discriminator enabled first
      {VXT_LM_PRS, 0, 1, 3, 1},               {VXT_LM_RING_BURST, 0, 1, 1, 1},
      {VXT_LM_ACTIVE, 0, 1, 3, 0},            {VXT_LM_DISABLED, 0, 1, 0, 0},
      {VXT_LM_RING_BURST, VXT_ERR_MODE, 0, 0, 0}, {VXT_LM_PRS, VXT_ERR_MODE, 0, 0, 0},
      {11, VXT_ERR_MODE, 0, 0, 0},            {VXT_LM_STANDBY, 0, 1, 2, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.request);
    size_t before = sentCount();
    EXPECT_EQ(s.result, vxtLineModeSet(0, 3, s.request));
    EXPECT_EQ(s.sends, sentCount() - before);
    // Active and PRS both read 3 in this field; only bit 31 tells them apart.
    EXPECT_EQ(s.mode, ch(3).lineMode.w[1] >> 16 & 0xF);
    EXPECT_EQ(s.prs, ch(3).lineMode.w[1] >> 31);
    // A refused request sends nothing, so last() would show an older command, or read an empty log
    // on the first row.
    if (s.sends > 0) {
      EXPECT_EQ(kind(1, 0, 7), kindOf(last()));
      EXPECT_EQ(0u, last()[0] & VXT_RW);
    }
  }
  // During a ground-key condition nothing is sent and the request succeeds.
  vxtChips[0].gkHigh[3] = 1;
  size_t before = sentCount();
  EXPECT_EQ(0, vxtLineModeSet(0, 3, VXT_LM_ACTIVE));
  EXPECT_EQ(before, sentCount());
  // The port operations print their failure.
  vxtLineModeActive(0, 40);
  // With the flag still set both requests would succeed without sending. Cleared, the line really
  // goes to disabled, and the active request after it is refused and prints.
  vxtChips[0].gkHigh[3] = 0;
  vxtLineModeDisabled(0, 3);
  vxtLineModeActive(0, 3);
  EXPECT_TRUE(cliHas("S:0 P:3 Line Mode(Active) Setting Error."));
}

TEST_F(VornVxtFeature, CallerIdMessage) {
  const uint8_t date[8] = {'1', '2', '1', '3', '2', '3', '5', '9'};
  // The single byte 0xF1 does not go out as a digit: the message carries parameter 0x04 with the
  // letter O in place of a number parameter 0x02.
  const uint8_t num[1] = {0xF1};
  vxtCidSend(0, 2, 8, date, 1, num, 0, nullptr);
  ASSERT_GE(chip(0).cmdLog.size(), 2u);
  // The message data goes out first and the 6/7/23 command after it, so the data is next to last
  // in the log.
  const std::vector<uint32_t>& buf = chip(0).cmdLog[chip(0).cmdLog.size() - 2];
  EXPECT_EQ(kind(6, 7, 25), kindOf(buf));
  // 2 bytes of type and length, 10 for the date, 3 for the 0x04 parameter and 1 checksum make 16.
  EXPECT_EQ(16u, vxtHdrLen(buf[0]));
  std::vector<uint8_t> bytes;
  for (size_t i = 1; i < buf.size(); ++i)
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(buf[i] >> s));
  std::vector<uint8_t> want = {0x80, 0x0D, 0x01, 0x08, '1', '2', '1', '3', '2', '3', '5', '9', 0x04, 0x01, 'O'};
  uint8_t sum = 0;
  for (uint8_t b : want) sum = uint8_t(sum + b);
  // The checksum brings the sum of all bytes to 0 modulo 256: here they add up to 644, which
  // leaves 132, so it is 124.
  want.push_back(uint8_t(-sum));
  EXPECT_EQ(want, bytes);
  EXPECT_EQ(kind(6, 7, 23), kindOf(last()));
  EXPECT_EQ(1u, last()[1] >> 31);
  EXPECT_EQ(1, vxtGetPortStatus(0, 2));
  // Off-hook: nothing goes out and the busy flag stays.
  vxtChips[0].port[2].offHook = 1;
  size_t before = sentCount();
  vxtCidSend(0, 2, 8, date, 1, num, 0, nullptr);
  EXPECT_EQ(before, sentCount());
  EXPECT_EQ(1, vxtGetPortStatus(0, 2));
}

TEST_F(VornVxtFeature, LongCallerIdIsCutNameFirst) {
  std::vector<uint8_t> date(8, '1'), num(20, '5'), name(32, 'N');
  // The spare bytes hold 0xEE, so a write past VXT_CID_MAX shows.
  uint8_t out[VXT_CID_MAX + 8];
  memset(out, 0xEE, sizeof out);
  // Uncut this is 2 + 10 + 22 + 34 + 1 = 69 bytes. The 5 too many come off the name, 32 to 27, and
  // its length byte must follow.
  size_t len = vxtCidBuild(8, date.data(), 20, num.data(), 32, name.data(), out);
  EXPECT_EQ(VXT_CID_MAX, len);
  EXPECT_EQ(0xEE, out[VXT_CID_MAX]);
  EXPECT_EQ(len - 3, out[1]);
  EXPECT_EQ(0x02, out[12]);
  EXPECT_EQ(20, out[13]);  // the number whole
  EXPECT_EQ(0x07, out[34]);
  EXPECT_EQ(27, out[35]);  // the name cut
  uint8_t sum = 0;
  for (size_t i = 0; i < len; ++i) sum = uint8_t(sum + out[i]);
  EXPECT_EQ(0, sum);
  EXPECT_TRUE(log_.mentions("[VXT] caller ID of 69 bytes cut to 64"));
  vxtCidSend(0, 1, 8, date.data(), 20, num.data(), 32, name.data());
  EXPECT_EQ(64u, vxtHdrLen(chip(0).cmdLog[chip(0).cmdLog.size() - 2][0]));
}

TEST_F(VornVxtFeature, MessageWaitingCadenceAndCoefficients) {
  // These are the model's answers to the coefficient reads; first words full of ones make each
  // cleared bit visible.
  hwSimVxt(0)->table[kind(1, 0, 4)] = {0x000000FF, 2, 3, 4, 5, 6};
  hwSimVxt(0)->table[kind(1, 0, 5)] = {0xFFFFFFFF, 7, 8, 9, 10};
  vxtMwStart(0, 5, 1000, 1000);  // disabled line: nothing
  EXPECT_TRUE(chip(0).cmdLog.empty());
  ASSERT_EQ(0, vxtLineModeSet(0, 5, VXT_LM_STANDBY));
  size_t before = sentCount();
  vxtMwStart(0, 5, 1000, 1000);
  std::vector<uint32_t> kinds;
  for (size_t i = before; i < sentCount(); ++i) kinds.push_back(kindOf(chip(0).cmdLog[i]));
  EXPECT_EQ((std::vector<uint32_t>{kind(1, 0, 4), kind(1, 0, 5), kind(1, 0, 4), kind(1, 0, 5), kind(1, 0, 6),
                                   kind(1, 0, 7)}),
            kinds);
  // The cadence counts in 25 ms units, the first time in the high byte: 1000 ms is 40, or 0x28.
  EXPECT_EQ(0x2828u, ch(5).ringCadence.w[2] & 0xFFFF);
  EXPECT_EQ(0x7Fu, chip(0).cmdLog[before + 2][1]);        // B: bit 7 cleared
  EXPECT_EQ(0x34FFFFFFu, chip(0).cmdLog[before + 3][1]);  // A: 31, 30, 27, 25, 24 cleared, 26 set
  EXPECT_EQ(1u, ch(5).lineMode.w[1] >> 16 & 0xF);
  EXPECT_EQ(1u, ch(5).lineMode.w[1] >> 27 & 1);
  // Stop: standby again and the coefficients read at the first start restored.
  before = sentCount();
  vxtMwStop(0, 5);
  ASSERT_EQ(before + 3, sentCount());
  EXPECT_EQ(2u, ch(5).lineMode.w[1] >> 16 & 0xF);
  EXPECT_EQ(0xFFu, chip(0).cmdLog[before + 1][1]);
  // A later start reads nothing back.
  before = sentCount();
  vxtMwStart(0, 5, 500, 2000);
  // The first start sent six commands; without the two reads four remain.
  EXPECT_EQ(before + 4, sentCount());
  EXPECT_EQ(0x1450u, ch(5).ringCadence.w[2] & 0xFFFF);
}

TEST_F(VornVxtFeature, HookDiscriminatorTimes) {
  struct Case {
    uint32_t on, off, fmin, fmax;
    uint32_t wantMin, wantMax, wantOn;
  };
  for (const Case& c : {Case{1000, 500, 20, 50, 31, 81, 1000}, Case{1000, 500, 900, 500, 499, 500, 1000},
                        Case{20000, 500, 300, 800, 300, 800, 10000}}) {
    // Setting the line up again gives each case the same starting times, so no case depends on the
    // one before.
    vxtLineInit(0, VXT_CARD_40, 1000, 500, 300, 800);
    size_t before = sentCount();
    vxtSetHookDiscriminator(0, 0, c.on, c.off, c.fmin, c.fmax);
    ASSERT_EQ(before + 2, sentCount());
    const std::vector<uint32_t>& h = last();
    EXPECT_EQ(kind(6, 1, 5), kindOf(h));
    // A minimum of 20 is raised to 31 and its maximum of 50 to 81; a minimum of 900 above a
    // maximum of 500 comes down to 499.
    EXPECT_EQ(c.wantMin, h[2] & 0xFFFF) << c.fmin;
    EXPECT_EQ(c.wantMax, h[3] & 0xFFFF) << c.fmax;
    EXPECT_EQ(c.wantOn, h[5] & 0xFFFF);
    EXPECT_EQ(1u, h[1] >> 31);
  }
}

TEST_F(VornVxtFeature, GainWordsAndRanges) {
  EXPECT_EQ(0x7800, vxtDbToGainWord(0, 10, false));
  EXPECT_EQ(0x4F00, vxtDbToGainWord(0, 10, true));
  EXPECT_EQ(0x54F4, vxtDbToGainWord(-30, 10, false));
  EXPECT_EQ(0x84A0, vxtDbToGainWord(45, 10, true));
  EXPECT_EQ(0x7D34, vxtDbToGainWord(40, 10, true));
  struct Case {
    int16_t rx, tx;
    uint16_t div;
    int result;
  };
  // A tx of -45 is refused although 45 converts to a word above; -40 is the lowest accepted here.
  for (const Case& c : {Case{-30, 2, 10, 0}, Case{10, 0, 10, VXT_ERR_GAIN_RANGE}, Case{0, -50, 10, VXT_ERR_GAIN_RANGE},
                        Case{0, -45, 10, VXT_ERR_GAIN_RANGE}, Case{0, -40, 10, 0}, Case{0, 0, 15, VXT_ERR_GAIN_DIV}}) {
    VxtCmd kept = ch(7).gain;
    EXPECT_EQ(c.result, vxtGainApply(0, 7, c.rx, c.tx, c.div)) << c.rx << " " << c.tx << " " << c.div;
    if (c.result != 0) {
      EXPECT_EQ(0, memcmp(&kept, &ch(7).gain, sizeof kept));
    }
  }
  // The last row was refused, so the cache still holds the -40 row. Tx is converted with its sign
  // turned, giving the word for +40, and sits in the upper half with rx below.
  EXPECT_EQ(0x7D34u, ch(7).gain.w[1] >> 16);
  EXPECT_EQ(0x7D34u, last()[1] >> 16);
  vxtSetGain(0, 7, 0, 0);
  EXPECT_EQ(0x4F007800u, last()[1]);
  EXPECT_TRUE(cliHas("SLOT:0 PORT:7 Gain Set Success"));
  vxtSetGain(0, 7, -50, 0);
  EXPECT_TRUE(cliHas("Gain Input Error. -40 <= txGain, rxGain <= 0"));
  // An unknown level gives the default pair (-3.0 dB rx, +0.2 dB tx).
  vxtSetGainLevel(0, 7, 9, 0);
  EXPECT_TRUE(log_.hasLineEndingWith("[SP] Gain Level Parameter Error. Default Gain Level Set."));
  EXPECT_EQ(uint32_t(vxtDbToGainWord(-2, 10, true)) << 16 | 0x54F4u, last()[1]);
}

TEST_F(VornVxtFeature, DtmfReceiverAndPcmChannel) {
  size_t before = sentCount();
  EXPECT_EQ(0, vxtDtmfRecvCtrl(0, 1, 1));
  EXPECT_EQ(before + 2, sentCount());
  // Enabling a receiver that is already on succeeds without sending.
  EXPECT_EQ(0, vxtDtmfRecvCtrl(0, 1, 1));
  EXPECT_EQ(before + 2, sentCount());
  EXPECT_EQ(0, vxtDtmfRecvCtrl(0, 1, 0));
  EXPECT_EQ(0u, last()[1] >> 31);
  // PCM on an absent channel changes the cache and sends nothing.
  vxtChips[0].slst = 0xFE;
  before = sentCount();
  // Only bit 0 of slst is clear, yet channel 1 counts as absent and channel 2 as present, so the
  // bit number is not the channel number.
  vxtPcmChanOn(0, 1);
  EXPECT_EQ(before, sentCount());
  EXPECT_EQ(1u, ch(1).pcmChan.w[3] >> 28 & 1);
  vxtPcmChanOn(0, 2);
  EXPECT_EQ(before + 1, sentCount());
  EXPECT_EQ(kind(6, 0, 1), kindOf(last()));
}

}  // namespace
