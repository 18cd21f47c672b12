// DXT register and mailbox access, and the channel features, against the
// DXT chip models.
#include <unistd.h>

#include "VornDxt.h"
#include "vorn/chip_deadline.h"
#include "vorn/dxt_feature.h"

using namespace vorntest;

namespace {

// Drives the register, mailbox and channel-feature calls of the DXT driver against simulated chips
// and checks return codes, messages and the exact bytes or command words that went out. A test
// makes a driver call, then reads the SPI log, the chip's command log or the driver's own dxtChips
// records. The logs grow through a test, so a step that counts entries either clears them first or
// counts what came before. Calls that send a channel's stored commands need ready() to have built
// them, which VornDxtFeature does for both chips.
class VornDxtAccess : public VornDxt {};

TEST_F(VornDxtAccess, PortsMapToChipsAndChannels) {
  // Channels run backwards within a chip: port p is on chip p / 2, channel 1 - p % 2, so port 2 is
  // chip 1 channel 1. Later tests rely on this when they call by port and look at a channel.
  const int want[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  for (uint8_t p = 0; p < 4; ++p) {
    // Starting at -1 makes a mapping that returns 1 without filling in its results fail.
    int chip = -1, chan = -1;
    ASSERT_EQ(1, dxtPortMap(0, p, &chip, &chan));
    EXPECT_EQ(want[p][0], chip);
    EXPECT_EQ(want[p][1], chan);
  }
  int chip = 0, chan = 0;
  EXPECT_EQ(0, dxtPortMap(0, 4, &chip, &chan));
  EXPECT_EQ(0, dxtPortMap(1, 0, &chip, &chan));
  EXPECT_EQ(4, dxtPortCount());
}

TEST_F(VornDxtAccess, RegisterReadsGoOutInFramesOfSixtyFourBytes) {
  struct Case {
    uint8_t reg;
    size_t len;
    std::vector<std::pair<uint8_t, size_t>> frames;  // register byte, bytes read
  };
  // The four-byte read sets bit 0 of the register byte, so 0x20 goes out as 0x21. The 100-byte
  // mailbox read is split into 64 + 36, and both frames name register 0x14 because the address
  // does not advance.
  const Case cases[] = {{0x18, 2, {{0x18, 2}}}, {0x20, 4, {{0x21, 4}}}, {0x14, 100, {{0x14, 64}, {0x14, 36}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.reg));
    spi().log.clear();
    uint16_t buf[64];
    EXPECT_EQ(0, dxtRegRead(0, 0, c.reg, buf, c.len));
    ASSERT_EQ(c.frames.size(), spi().log.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const HwSimSpiXfer& x = spi().log[i];
      EXPECT_TRUE(x.read);
      EXPECT_EQ((std::vector<uint8_t>{0xBE, c.frames[i].first}), x.out);
      EXPECT_EQ(c.frames[i].second, x.in.size());
    }
  }
  // Words arrive most significant byte first.
  dchip(0).reg[0x06] = 0x1234;
  uint16_t v = 0;
  EXPECT_EQ(0, dxtRegRead16(0, 0, 0x06, &v));
  EXPECT_EQ(0x1234, v);
}

TEST_F(VornDxtAccess, RegisterWriteSendsWordsMostSignificantByteFirst) {
  EXPECT_EQ(0, dxtRegWrite16(0, 1, 0x06, 0x1234));
  ASSERT_EQ(1u, spi().log.size());
  EXPECT_EQ(1, spi().log[0].chip);
  // 0x7E opens a write frame where a read has 0xBE; then come the register and 0x1234 as 0x12,
  // 0x34.
  EXPECT_EQ((std::vector<uint8_t>{0x7E, 0x06, 0x12, 0x34}), spi().log[0].out);
  EXPECT_EQ(0x1234, dchip(1).reg[0x06]);
}

TEST_F(VornDxtAccess, ReadRequestIsTheHeaderAloneAndTheAnswerReplacesTheCommand) {
  // The scripted words are the answer's payload and land from w[2] on, behind the two header
  // words. Three words match the 6 bytes asked for below.
  dchip(0).scripted.push_back({0x0C00, 0x1111, 0x0008});
  DxtCmd c = {};
  c.w[0] = dxtCmd1(1, 0);
  c.w[1] = dxtCmd2(0, 0, 0);
  EXPECT_EQ(0, dxtCmdRead(0, 0, &c, &c, 6));
  std::vector<std::vector<uint8_t>> inbox = writes(0, DXT_CMD_BOX);
  ASSERT_EQ(1u, inbox.size());
  // After the two frame bytes comes 0x8100, the command word with its top bit set for a read, then
  // 0x0006, the number of bytes wanted. No payload follows.
  EXPECT_EQ((std::vector<uint8_t>{0x7E, 0x14, 0x81, 0x00, 0x00, 0x06}), inbox[0]);
  EXPECT_EQ(0x0100, c.w[0]);  // the answer's header: RW clear
  EXPECT_EQ(0x0C00, c.w[2]);
  EXPECT_EQ(0x0008, c.w[4]);
}

TEST_F(VornDxtAccess, OneWordMoreThanExpectedFailsAndLeavesTheOutbox) {
  dchip(0).extraWords = 1;
  DxtCmd c = {};
  c.w[0] = dxtCmd1(1, 0);
  DxtCmd answer = {};
  // The driver expects 4 header bytes + 6 data bytes = 10, and the extra word makes 12. It refuses
  // on the count before reading, so the 12 bytes are still in the outbox.
  EXPECT_EQ(DXT_ERR_CMD_READ, dxtCmdRead(0, 0, &c, &answer, 6));
  EXPECT_EQ(12u, dchip(0).cmdOut.size());
  EXPECT_TRUE(cliHas("[DXT] SLOT:00 CHIP:00 more data in command outbox(12) than expected(10)"));
}

TEST_F(VornDxtAccess, InboxThatNeverFreesIsResetOncePerFailedWait) {
  ready(0);
  dchip(0).inboxFull = true;
  EXPECT_EQ(DXT_ERR_CMD_WRITE, dxtLineModeSet(0, 0, 0, 2));
  EXPECT_EQ(1, dchip(0).mbxResets);
  EXPECT_EQ(DXT_ERR_CMD_WRITE, dxtLineModeSet(0, 0, 0, 2));
  EXPECT_EQ(2, dchip(0).mbxResets);
  EXPECT_EQ(2, cliCount("[DXT] SLOT:0x00 CHIP:0x00 exceeded maximum wait time or device error, reset the "
                        "command-inbox"));
  // A write without inbox room must not put even a part of the command on the bus.
  EXPECT_TRUE(writes(0, DXT_CMD_BOX).empty());
  EXPECT_TRUE(cmds(0).empty());
}

// A chip that is not there (the bus floats: every read 0xFFFF) costs a
// command its status read and one read of the inbox reset, with the
// command's failure lines; a chip that holds the reset bit is waited for no
// longer than its bring-up's deadline, or a second outside one, even at the
// slowest SPI rate with real sleeps.
TEST_F(VornDxtAccess, DeadChipCostsACommandFewReadsAndAStuckResetIsBounded) {
  ready(0);
  dchip(0).present = false;
  // The counter runs on through the test, so each measurement is a difference from a value taken
  // just before.
  uint32_t reads = dchip(0).spiReads;
  EXPECT_EQ(DXT_ERR_CMD_WRITE, dxtLineModeSet(0, 0, 0, 2));
  EXPECT_LE(dchip(0).spiReads - reads, 2u);
  EXPECT_TRUE(cliHas("[DXT] SLOT:0x00 CHIP:0x00 exceeded maximum wait time or device error, reset the "
                     "command-inbox"));
  EXPECT_TRUE(cliHas("DXT slot:00 chip:00 not enough space in command "));

  dchip(0).present = true;
  dchip(0).mbxStuck = true;
  // Each SPI transfer now stays busy for as many status reads as the driver allows, which gives
  // the slowest rate.
  spi().slot[0].statusMode = HW_SIM_SPI_STAT_BUSY;
  spi().slot[0].busyReads = SPI_BUSY_RETRIES;
  spiSleep = [](uint32_t us) { usleep(us); };
  // 0 runs the reset with no deadline set, so its own one-second bound applies; 200 starts a
  // bring-up deadline that must end the wait sooner.
  for (uint32_t deadlineMs : {0u, 200u}) {
    SCOPED_TRACE(deadlineMs);
    vornChipLimitMs = deadlineMs;
    if (deadlineMs > 0) vornChipDeadlineSet(vornChipNowMs());
    reads = dchip(0).spiReads;
    int resets = dchip(0).mbxResets;
    dxtMbxCtrlReset(0, 0);
    // Deadline and limit are globals, so both are put back before the next round.
    vornChipDeadlineClear();
    vornChipLimitMs = VORN_CHIP_LIMIT_MS;
    EXPECT_EQ(resets + 1, dchip(0).mbxResets);
    EXPECT_LT(dchip(0).spiReads - reads, 10000u);
    EXPECT_TRUE(log_.hasLineEndingWith("[DXT] SLOT:0x00 CHIP:0x00 command-inbox reset not finished"));
  }
}

// Wrong use and a chip in fault state are reported and the exchange goes
// on as far as it can: a fault status ends the inbox wait with the inbox
// reset, odd and zero lengths and the broadcast bit still go out.
TEST_F(VornDxtAccess, FaultStatusOddLengthAndBroadcastAreReportedAndGoOn) {
  ready(0);
  for (int stat : {0xFFFF, 0x0000}) {
    SCOPED_TRACE(stat);
    int resets = dchip(0).mbxResets;
    cliLines.clear();
    // A forced status overrides what the model would report; -1 below hands the status back to the
    // model.
    dchip(0).statValue = stat;
    EXPECT_EQ(DXT_ERR_CMD_WRITE, dxtLineModeSet(0, 0, 0, 2));
    EXPECT_EQ(resets + 1, dchip(0).mbxResets);
    EXPECT_TRUE(cliHas("[DXT] SLOT:0x00 CHIP:0x00 exceeded maximum wait time or device error, reset the "
                       "command-inbox"));
    EXPECT_TRUE(cliHas("DXT slot:00 chip:00 not enough space in command "));
  }
  dchip(0).statValue = -1;
  spi().log.clear();
  // Working on a copy keeps the altered words out of the driver's stored command.
  DxtCmd odd = dxtChips[0].ch[0].opMode;
  // The two halves differ so that the single byte sent shows which goes first: 0xA1, the high
  // half.
  odd.w[2] = 0xA1B2;
  EXPECT_EQ(0, dxtCmdWrite(0, 0, &odd, 1));
  EXPECT_TRUE(log_.mentions("DXT spi write length is odd. this is now allowed."));
  std::vector<std::vector<uint8_t>> inbox = writes(0, DXT_CMD_BOX);
  ASSERT_EQ(1u, inbox.size());
  ASSERT_EQ(7u, inbox[0].size());  // frame header, command header, one byte
  EXPECT_EQ(0xA1, inbox[0][6]);
  DxtCmd bc = dxtChips[0].ch[0].opMode;
  bc.w[0] |= DXT_CMD1_BC;
  EXPECT_EQ(0, dxtCmdWrite(0, 0, &bc, 2));
  bool asserted = false;
  for (const std::string& l : cliLines) asserted |= l.find("Assertion !(pCmd[0] & DXT_CMD1_BC) failed!") != std::string::npos;
  EXPECT_TRUE(asserted);
  // The log was not cleared after the odd write, so the count is that frame plus the broadcast
  // one.
  EXPECT_EQ(2u, writes(0, DXT_CMD_BOX).size());
  // The filler shows which bytes a read touches. A zero-length read makes no transfer at all.
  uint16_t buf[2] = {0x5555, 0x5555};
  spi().log.clear();
  EXPECT_EQ(0, dxtRegRead(0, 0, 0x18, buf, 0));
  EXPECT_TRUE(cliHas("DXT spi read length is 0. this is now allowed."));
  EXPECT_TRUE(spi().log.empty());
  dchip(0).reg[0x06] = 0x1234;
  EXPECT_EQ(0, dxtRegRead(0, 0, 0x06, buf, 1));
  EXPECT_TRUE(cliHas("DXT spi read length is odd. this is now allowed."));
  // One byte of 0x1234 fills the high half and leaves the low half zero; the second word keeps its
  // filler.
  EXPECT_EQ(0x1200, buf[0]);
  EXPECT_EQ(0x5555, buf[1]);
}

class VornDxtFeature : public VornDxt {
 protected:
  void SetUp() override {
    VornDxt::SetUp();
    ready(0);
    ready(1);
  }
  static uint16_t opMode(int chip, int chan) { return dxtChips[chip].ch[chan].opMode.w[2]; }
};

TEST_F(VornDxtFeature, LineModeRequestsFollowTheTable) {
  // With the record already at mode 0, a request for 0 is answered from the record and nothing is
  // sent.
  dxtChips[0].ch[0].opMode.w[2] = 0;
  EXPECT_EQ(DXT_ERR_MODE_NOW, dxtLineModeSet(0, 0, 0, 0));
  EXPECT_TRUE(cmds(0).empty());
  EXPECT_EQ(0, dxtLineModeSet(0, 0, 0, 2));
  ASSERT_EQ(1u, cmds(0).size());
  EXPECT_EQ((std::vector<uint16_t>{0x0100, 0x0702, 0x0002}), cmds(0)[0]);
  // Reversed polarity: request 11 keeps bit 15, request 0 clears it.
  EXPECT_EQ(0, dxtLineModeSet(0, 0, 0, 7));
  // Request 7 gives active mode, 3, with bit 15 for the reversed polarity.
  EXPECT_EQ(0x8003, opMode(0, 0));
  EXPECT_EQ(0, dxtLineModeSet(0, 0, 0, 11));
  EXPECT_EQ(0x8003, opMode(0, 0));
  EXPECT_EQ(0, dxtLineModeSet(0, 0, 0, 0));
  EXPECT_EQ(0x0003, opMode(0, 0));
  EXPECT_EQ(DXT_ERR_MODE_REQ, dxtLineModeSet(0, 0, 0, 5));
  // Port 1 is chip 0 channel 0, so the port-based calls act on the channel used above.
  EXPECT_EQ(0, dxtLineModeDisabled(0, 1));
  EXPECT_EQ(0x0000, opMode(0, 0));
  EXPECT_EQ(DXT_ERR_MODE_NOW, dxtLineModeRingBurst(0, 1));
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT] SLOT:00 CHIP:00 CH:00 ALM Line Mode Setting Error."));
}

TEST_F(VornDxtFeature, GainWordsAndRanges) {
  struct Case {
    int tx, rx, result;
    uint16_t txWord, rxWord;
  };
  // Gains are in tenths of a decibel. The transmit word is 20224 * 10^(-tx / 200), so -40 gives
  // 32053; the receive word is 30720 * 10^(rx / 200), so -240 gives 1938. 240 and 10 are the
  // highest accepted values, and one more is refused.
  const Case cases[] = {{0, 0, 0, 20224, 30720},     {-40, -240, 0, 32053, 1938}, {240, 10, 0, 1276, 34468},
                        {241, 0, DXT_ERR_TX_GAIN, 0, 0}, {0, 11, DXT_ERR_RX_GAIN, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.tx) + "/" + std::to_string(c.rx));
    clearCmds();
    // The call takes receive before transmit, the reverse of the table's order.
    EXPECT_EQ(c.result, dxtGainApply(0, 1, 0, c.rx, c.tx));
    if (c.result != 0) {
      EXPECT_TRUE(cmds(1).empty());
      continue;
    }
    ASSERT_EQ(1u, cmds(1).size());
    EXPECT_EQ((std::vector<uint16_t>{0x0100, 0x0E04, c.txWord, c.rxWord}), cmds(1)[0]);
  }
  // A level outside 0..8, or any level before a set is selected, gets the
  // defaults -4 / -38.
  clearCmds();
  dxtSetGainLevel(0, 0, 2, 3);
  dxtSelectBbd(61);
  // Only the transmit level, 9, is out of range, yet both gains fall back to the defaults.
  dxtSetGainLevel(0, 0, 9, 0);
  ASSERT_EQ(2u, cmds(0).size());
  for (const auto& c : cmds(0)) {
    EXPECT_EQ(dxtTxGainWord(-4), c[2]);
    EXPECT_EQ(dxtRxGainWord(-38), c[3]);
  }
  clearCmds();
  dxtSetGainLevel(0, 0, 0, 8);
  // Country 61's tables give 88 for transmit level 0 and -58 for receive level 8.
  EXPECT_EQ(dxtTxGainWord(88), cmds(0)[0][2]);
  EXPECT_EQ(dxtRxGainWord(-58), cmds(0)[0][3]);
}

TEST_F(VornDxtFeature, ToneGeneratorSendsFrequenciesOnlyWhenTheyChange) {
  EXPECT_EQ(0, dxtDtmfGenData(0, 0, 697, 1209));
  ASSERT_EQ(2u, cmds(0).size());
  // A frequency word is Hz * 65536 / 8000, cut to a whole number: 697 gives 5709 and 1209 gives
  // 9904.
  EXPECT_EQ((std::vector<uint16_t>{0x0601, 0x6B04, 5709, 9904}), cmds(0)[0]);
  EXPECT_EQ((std::vector<uint16_t>{0x0601, 0x6302, 0x8080}), cmds(0)[1]);
  EXPECT_EQ(0, dxtDtmfGenData(0, 0, 697, 1209));
  // The repeated pair adds just the switch-on command, making three.
  EXPECT_EQ(3u, cmds(0).size());
  EXPECT_EQ(0, dxtDtmfGenCtrl(0, 0));
  EXPECT_EQ(0x0000, cmds(0).back()[2]);
}

TEST_F(VornDxtFeature, ReceiverCoefficientsAreClampedAndTheReceiverCycled) {
  // Bit 15 marks the receiver as running. The coefficients are written with it off, and the stored
  // word then brings it back.
  dxtChips[0].ch[1].dtmfrCtrl.w[2] = 0x8000;
  EXPECT_EQ(0, dxtDtmfReceiverCoef(0, 0, 1, -50, 20));
  ASSERT_EQ(3u, cmds(0).size());
  EXPECT_EQ(0x0000, cmds(0)[0][2]);                                // receiver off
  EXPECT_EQ((std::vector<uint16_t>{0x0601, 0xCC02, 0xD80E}), cmds(0)[1]);
  EXPECT_EQ(0x8000, cmds(0)[2][2]);                                // and on again
}

TEST_F(VornDxtFeature, PcmChannelNeedsThePcmInterfaceAndFailsWithMinusOne) {
  dxtChips[1].flags &= ~DXT_FLAG_PCM_IF;
  EXPECT_EQ(-1, dxtPcmChanCtrl(0, 1, 0, 1));
  EXPECT_TRUE(cmds(1).empty());
  EXPECT_TRUE(log_.mentions("DRV_ERROR: PCM Module not enabled!"));
  EXPECT_EQ(1, log_.countEnding("DRV_ERROR: Error in (de)activating PCM Module!"));
  // A send that finds no inbox room fails the same way.
  dchip(0).inboxFull = true;
  EXPECT_EQ(-1, dxtPcmChanCtrl(0, 0, 1, 1));
  EXPECT_EQ(2, log_.countEnding("DRV_ERROR: Error in (de)activating PCM Module!"));
  dchip(0).inboxFull = false;
  EXPECT_EQ(-1, dxtPcmChanCtrl(0, 0, 2, 1));
  // Port 3 is on chip 1, whose PCM interface is still off; port 0 on chip 0 works again now that
  // its inbox has room.
  EXPECT_NE(0, dxtPcmModeOn(0, 3));
  EXPECT_EQ(0, dxtPcmModeOn(0, 0));
  EXPECT_EQ(0xA000, cmds(0)[0][2]);
}

TEST_F(VornDxtFeature, MessageWaitingRingsFromStandbyAndStopRestoresTheTemplate) {
  DxtCmd& tpl = dxtChips[0].ch[1].ringTemplate;
  // Each word gets bit 0x0800 and a non-zero low byte, so cleared bits show: w[2] is 0x1933 and
  // goes out as 0x1133, w[6] is 0x5D33 and goes out as 0x5D00.
  for (int i = 2; i < 11; ++i) tpl.w[i] = uint16_t(0x0800 | 0x1100 * (i - 1) | 0x33);
  const DxtCmd saved = tpl;
  SliNormalMwStart4sli(0, 0, 500, 2000);
  ASSERT_EQ(3u, cmds(0).size());
  // The cadence and the changed ring settings go out before the mode switch, so both are in place
  // when ringing starts.
  EXPECT_EQ((std::vector<uint16_t>{0x0101, 0x0608, 0x6FFF, 0x3333, 0x001B, 0x1450}), cmds(0)[0]);
  std::vector<uint16_t> copy(saved.w, saved.w + 11);
  copy[1] = 0x0512;
  copy[2] = uint16_t(copy[2] & ~0x0800);
  copy[6] = uint16_t(copy[6] & 0xFF00);
  EXPECT_EQ(copy, cmds(0)[1]);
  EXPECT_EQ((std::vector<uint16_t>{0x0101, 0x0702, 0x0801}), cmds(0)[2]);
  clearCmds();
  dxtMwStop(0, 0);
  ASSERT_EQ(2u, cmds(0).size());
  // The line returns to standby first, then the ring settings are rewritten from the template.
  // This works because the start changed a copy and left the template alone.
  EXPECT_EQ((std::vector<uint16_t>{0x0101, 0x0702, 0x0002}), cmds(0)[0]);
  std::vector<uint16_t> restored(saved.w, saved.w + 11);
  restored[1] = 0x0512;
  EXPECT_EQ(restored, cmds(0)[1]);
  // An active port only logs; ordinary ringing is left alone.
  clearCmds();
  // Mode 3 is an active line, which the start must not ring. Mode 1 without bit 0x0800 is ordinary
  // ringing, which the stop must not end.
  dxtChips[0].ch[1].opMode.w[2] = 3;
  SliNormalMwStart4sli(0, 0, 500, 2000);
  dxtChips[0].ch[1].opMode.w[2] = 1;
  dxtMwStop(0, 0);
  EXPECT_TRUE(cmds(0).empty());
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT] SLOT:0 CHIP:0 CH:1 Target Port is BUSY or ringing."));
}

}  // namespace
