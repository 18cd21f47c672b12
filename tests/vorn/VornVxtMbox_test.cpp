// VXT mailbox access and event service against the chip model.
#include <algorithm>

#include "VornChip.h"
#include "vorn/vxt_event.h"
#include "vorn/vxt_feature.h"

using namespace vorntest;

namespace {

class VornVxtMbox : public VornChip {
 protected:
  // Needs at least one logged command. The reference points into the log, so it should be used
  // before another command is sent.
  static const std::vector<uint32_t>& lastCmd(int c) { return chip(c).cmdLog.back(); }
  // Frames written to the command inbox since the log mark.
  static std::vector<size_t> inboxFrames(size_t from) {
    // Sizes include the two SPI header bytes, so a command of one word shows as 6.
    std::vector<size_t> sizes;
    for (size_t i = from; i < spi().log.size(); ++i)
      if (!spi().log[i].read && spi().log[i].out.size() > 1 && spi().log[i].out[1] == VXT_CMD_BOX)
        sizes.push_back(spi().log[i].out.size());
    return sizes;
  }
};

TEST_F(VornVxtMbox, CommandLengthsAndReadRequests) {
  VxtCmd m = {};
  m.w[0] = vxtHdr(6, 7, 1, 0, 5);
  m.w[1] = 0x11223344;
  m.w[2] = 0x55000000;
  // A count of 5 is rounded up to whole words. The length in the caller's own header becomes 8,
  // and three words reach the chip.
  EXPECT_EQ(0, VXT_CRL_CmdWrite(0, m.w, 5));
  EXPECT_EQ(8u, vxtHdrLen(m.w[0]));
  EXPECT_EQ((std::vector<uint32_t>{vxtHdr(6, 7, 1, 0, 8), 0x11223344, 0x55000000}), lastCmd(0));
  m.w[0] = vxtHdr(6, 7, 1, 0, 4);
  EXPECT_EQ(0, VXT_CRL_CmdWrite(0, m.w, 4));
  EXPECT_EQ(4u, vxtHdrLen(lastCmd(0)[0]));
  // A read request is its header alone; the answer replaces the buffer.
  size_t mark = spi().log.size();
  VxtCmd req = {};
  // The 4 in the header is the length of the answer wanted; no payload is sent with the request.
  req.w[0] = vxtHdr(6, 7, 6, 0, 4);
  VxtCmd ans = {};
  EXPECT_EQ(0, vxtCmdExec(0, &req, 0, &ans, 4));
  EXPECT_EQ(std::vector<size_t>{6}, inboxFrames(mark));
  EXPECT_EQ(chip(0).fwVersion, ans.w[1]);
  EXPECT_TRUE(chip(0).cmdOut.empty());
}

TEST_F(VornVxtMbox, OutboxWithAnExtraWordIsLeftAlone) {
  // The answer should be a header and one word, 8 bytes; the extra word makes it 12. The call
  // fails before reading, so all 12 bytes are still in the outbox afterwards.
  chip(1).extraWords = 1;
  VxtCmd req = {};
  req.w[0] = vxtHdr(6, 7, 14, 0, 4);
  VxtCmd ans = {};
  EXPECT_EQ(VXT_ERR_OUTBOX_MORE, vxtCmdExec(1, &req, 0, &ans, 4));
  EXPECT_TRUE(cliHas("VXT CHIP 1: more data in command outbox(12) than expected(8)"));
  EXPECT_EQ(12u, chip(1).cmdOut.size());
}

TEST_F(VornVxtMbox, RegisterReadsRetryAllOnes) {
  chip(0).reg[VXT_HOST_CFG] = 2;
  struct Case {
    int ffff;
    int result;
  };
  // A read of all ones is tried again. After 100 of them the 101st attempt still gets the value 2,
  // but 101 in a row use up the attempts.
  for (const Case c : {Case{100, 0}, Case{101, VXT_ERR_SPI_READ}}) {
    chip(0).ffffReads = c.ffff;
    uint16_t v = 0;
    EXPECT_EQ(c.result, vxtRegRead16(0, VXT_HOST_CFG, &v)) << c.ffff;
    if (c.result == 0) {
      EXPECT_EQ(2, v);
    }
  }
  EXPECT_TRUE(log_.hasLineEndingWith("VXT CHIP 0 ERROR: SPI Read problem"));
  // Long reads go in transfers of 128 bytes and the rest, same header each.
  size_t mark = spi().log.size();
  uint8_t buf[200];
  EXPECT_EQ(0, vxtRegRead(0, VXT_EVT_BOX, buf, 200));
  ASSERT_EQ(mark + 2, spi().log.size());
  EXPECT_EQ(128u, spi().log[mark].in.size());
  EXPECT_EQ(72u, spi().log[mark + 1].in.size());
  EXPECT_EQ((std::vector<uint8_t>{0xBE, VXT_EVT_BOX}), spi().log[mark + 1].out);
}

TEST_F(VornVxtMbox, FullInboxFailsAfterItsPolls) {
  chip(2).inboxFull = true;
  uint32_t reads = chip(2).spiReads;
  EXPECT_EQ(VXT_ERR_INBOX_WAIT, vxtWaitInbox(2, 8));
  // The counter runs on from earlier traffic, so the difference is what this wait cost.
  EXPECT_EQ(10001u, chip(2).spiReads - reads);
  VxtCmd m = {};
  m.w[0] = vxtHdr(6, 7, 28, 0, 4);
  // The writer reports its own error code here, not the one from the wait, and no part of the
  // command reaches the chip.
  EXPECT_EQ(VXT_ERR_CMD_WRITE, VXT_CRL_CmdWrite(2, m.w, 4));
  EXPECT_TRUE(log_.hasLineEndingWith("VXT CHIP 2: not enough space in command inbox for following data:"));
  EXPECT_TRUE(chip(2).cmdLog.empty());
}

TEST_F(VornVxtMbox, LongCommandsStayWithinTheFrameAndTheBuffer) {
  uint32_t msg[33] = {};
  msg[0] = vxtHdr(6, 6, 1, 0, 124);
  for (int i = 1; i < 33; ++i) msg[i] = uint32_t(i);
  size_t mark = spi().log.size();
  EXPECT_EQ(0, VXT_CRL_CmdWrite(0, msg, 124));
  // Header and payload make 128 bytes. A frame of 128 has room for 126 after its two SPI header
  // bytes, so 2 bytes are left for a second frame of 4.
  EXPECT_EQ((std::vector<size_t>{128, 4}), inboxFrames(mark));
  EXPECT_EQ(32u, lastCmd(0).size());
  // The last word was split between the two frames and must still arrive whole.
  EXPECT_EQ(31u, lastCmd(0)[31]);
  size_t cmds = chip(0).cmdLog.size();
  // One word more gives 128 + 4 = 132 bytes with the header, which is refused before anything is
  // sent.
  msg[0] = vxtHdr(6, 6, 1, 0, 128);
  EXPECT_EQ(VXT_ERR_CMD_WRITE, VXT_CRL_CmdWrite(0, msg, 128));
  EXPECT_TRUE(log_.hasLineEndingWith("[VXT] ERROR. VXT_CRL_CmdWrite nCount is 132"));
  EXPECT_EQ(cmds, chip(0).cmdLog.size());
}

TEST_F(VornVxtMbox, PortMap) {
  struct Case {
    uint8_t port;
    int ok, chip, chan;
  };
  // The chips take 16, 8 and 16 ports, so the cases sit on both sides of each border: 15 and 16,
  // 23 and 24, 39 and 40. Port 40 is past the end and fails.
  for (const Case c : {Case{0, 1, 0, 0}, Case{15, 1, 0, 15}, Case{16, 1, 1, 0}, Case{23, 1, 1, 7}, Case{24, 1, 2, 0},
                       Case{39, 1, 2, 15}, Case{40, 0, 0, 0}}) {
    int ch = -1, cn = -1;
    EXPECT_EQ(c.ok, vxtPortMap(c.port, &ch, &cn)) << int(c.port);
    if (c.ok) {
      // Folds chip and channel into one number; channels stay below 100, so two different pairs
      // cannot look equal.
      EXPECT_EQ(c.chip * 100 + c.chan, ch * 100 + cn) << int(c.port);
    }
  }
}

class VornVxtEvents : public VornChip {
 protected:
  // An event header announcing 4 payload bytes; the tests queue the payload word right after it.
  static uint32_t ev(uint32_t mod, uint32_t ecmd, uint32_t chan) { return vxtHdr(9, mod, ecmd, chan, 4); }
  // Empties the port's ring, so a second call sees just the digits that came in between.
  static std::vector<uint32_t> digits(uint8_t port) {
    std::vector<uint32_t> d;
    uint32_t v;
    while (vxtPopDtmfDigit(0, port, &v)) d.push_back(v);
    return d;
  }
};

TEST_F(VornVxtEvents, PollServesTheChipsThatAskForIt) {
  struct Case {
    std::vector<int> withEvent;
  };
  for (const Case& c : {Case{{}}, Case{{0}}, Case{{0, 1, 2}}}) {
    for (int i = 0; i < 3; ++i) {
      configured(i);
      // Cleared after the setup so that the check below counts reads made by the poll alone.
      chip(i).spiReads = 0;
    }
    // W1 0x13 gives digit 3: the low four bits are the digit, and 0x10 marks it as present.
    for (int i : c.withEvent) hwSimVxtEvent(i, {ev(2, 0, 1), 0x13});
    vxtPollChips();
    for (int i = 0; i < 3; ++i) {
      bool asked = std::find(c.withEvent.begin(), c.withEvent.end(), i) != c.withEvent.end();
      EXPECT_EQ(asked, chip(i).spiReads > 0) << i;
      EXPECT_TRUE(chip(i).evtOut.empty());
    }
    // Port 1 is channel 1 of chip 0, so the same event on chips 1 and 2 goes to ports 17 and 25
    // and must not show here.
    EXPECT_EQ(c.withEvent.empty() ? std::vector<uint32_t>{} : std::vector<uint32_t>{3}, digits(1));
  }
}

TEST_F(VornVxtEvents, HookDigitsAndWholeMessages) {
  configured(1);
  // For this event a W1 of 10 means off hook, while 0 to 9 are digits, as the ring test below uses
  // them. Chip 1 channel 0 is port 16.
  hwSimVxtEvent(1, {ev(1, 2, 0), 10});
  vxtPollChips();
  EXPECT_EQ(1, vxtIsOffHook(0, 16));
  EXPECT_EQ(3u, vxtChips[1].ch[0].lineMode.w[1] >> 16 & 0xF);
  // Two messages in one read; W1 0x05 carries no digit.
  configured(0);
  hwSimVxtEvent(0, {ev(2, 0, 4), 0x15, ev(2, 0, 4), 0x05});
  vxtPollChips();
  EXPECT_EQ(std::vector<uint32_t>{5}, digits(4));
  // A header whose payload has not arrived waits for the next poll.
  hwSimVxtEvent(0, {ev(2, 0, 4)});
  vxtPollChips();
  // The four header bytes are kept in the chip's event buffer; once the payload completes the
  // message the fill goes back to 0.
  EXPECT_EQ(4u, vxtChips[0].evtFill);
  hwSimVxtEvent(0, {0x17});
  vxtPollChips();
  EXPECT_EQ(std::vector<uint32_t>{7}, digits(4));
  EXPECT_EQ(0u, vxtChips[0].evtFill);
}

TEST_F(VornVxtEvents, LineEventsWaitForConfiguration) {
  // The channels are marked as present, which leaves the missing configuration as the reason the
  // line events are dropped. Channel 3 of chip 2 is port 27.
  vxtChips[2].slst = 0xFF;
  hwSimVxtEvent(2, {ev(1, 2, 3), 10, ev(2, 0, 3), 0x12, ev(7, 8, 0), 0});
  vxtPollChips();
  EXPECT_EQ(0, vxtIsOffHook(0, 27));
  EXPECT_TRUE(digits(27).empty());
  EXPECT_EQ(VXT_FLAG_FW_STARTED, vxtChips[2].flags);  // system events are served in every state
}

TEST_F(VornVxtEvents, ErrorStatusIsAcknowledged) {
  configured(0);
  hwSimVxtEvent(0, {ev(7, 11, 3), 0x203});
  vxtPollChips();
  // The acknowledge returns the status without 0x200: 0x203 becomes 0x003. The later status 0x002
  // is returned unchanged, but with 1 in the channel field.
  EXPECT_EQ((std::vector<uint32_t>{vxtHdr(6, 7, 1, 0, 4), 0x003}), chip(0).cmdLog.back());
  EXPECT_TRUE(log_.hasLineEndingWith("[VXT] SSI Comunication Error. CHIP 0x00 line SLIC 0x03"));
  EXPECT_TRUE(log_.hasLineEndingWith("[VXT] TX_CRASH_B. CHIP:0x00 HW:0x03"));
  EXPECT_TRUE(log_.hasLineEndingWith("[VXT] TX_CRASH_A. CHIP:0x00 HW:0x03"));
  char text[64] = "";
  EXPECT_EQ(1, vxtReadEvents(0, VXT_CARD_40, text, sizeof text));
  EXPECT_STREQ("Chip 0 Ch 3 SSI comm error detected", text);
  // Reading takes the error away, so a second call finds nothing to report.
  EXPECT_EQ(0, vxtReadEvents(0, VXT_CARD_40, text, sizeof text));
  hwSimVxtEvent(0, {ev(7, 11, 3), 0x002});
  vxtPollChips();
  EXPECT_EQ((std::vector<uint32_t>{vxtHdr(6, 7, 1, 1, 4), 0x002}), chip(0).cmdLog.back());
}

TEST_F(VornVxtEvents, BadChannelAndOverfullOutboxDoNotStopLaterEvents) {
  configured(0);
  // Channel 16 is one past the last. The bad message is skipped by its length, and the digit
  // behind it in the same read still arrives.
  hwSimVxtEvent(0, {vxtHdr(9, 1, 2, 16, 4), 10, ev(2, 0, 2), 0x11});
  vxtPollChips();
  EXPECT_TRUE(log_.hasLineEndingWith("VXT CHIP 0 ERROR: Received event for incorrect channel"));
  EXPECT_EQ(std::vector<uint32_t>{1}, digits(2));
  for (int i = 0; i < 10; ++i) hwSimVxtEvent(0, {ev(2, 0, 2), 0x16});  // 80 bytes
  // Too much data for the event buffer: the outbox is emptied all the same and its ten digits are
  // lost, so the next event starts at a message border.
  EXPECT_EQ(VXT_ERR_EVT_OVERFLOW, vxtEventMailboxRead(0));
  EXPECT_TRUE(chip(0).evtOut.empty());
  EXPECT_TRUE(digits(2).empty());
  hwSimVxtEvent(0, {ev(2, 0, 2), 0x18});
  vxtPollChips();
  EXPECT_EQ(std::vector<uint32_t>{8}, digits(2));
}

TEST_F(VornVxtEvents, FullDigitRingRefusesTheNewDigit) {
  configured(0);
  // The ring holds nine digits. 0 to 8 fit, and the tenth, 9, is refused without pushing out an
  // older one.
  for (uint32_t d = 0; d < 10; ++d) {
    hwSimVxtEvent(0, {ev(1, 2, 5), d});
    vxtPollChips();
  }
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}), digits(5));
  EXPECT_TRUE(log_.hasLineEndingWith("VXT CHIP 0 Ch 5 digit ring full: digit 0x9 dropped"));
}

TEST_F(VornVxtEvents, DeviceResetReplacesTheFlags) {
  configured(0);
  hwSimVxt(0)->resetPending = true;
  vxtPollChips();
  // Compares the whole word: the configured flag must be gone, not merely joined by the reset
  // flag.
  EXPECT_EQ(VXT_FLAG_RESET, vxtChips[0].flags);
  EXPECT_TRUE(cliHas("VXT_DS_DEV_RESET RCVD"));
}

}  // namespace

namespace {

class VornVxtBoardFiles : public VornVxtEvents {};

TEST_F(VornVxtBoardFiles, IniSetsChipsAndControlLinesInjectEvents) {
  sb_.makeDir("/sim");
  // The numbers after HOSTCFG_BAD and INBOX_FULL are chip numbers, not switches: chip 1 gets the
  // bad configuration and chip 0 the full inbox. CHIPS 2 leaves chip 2 absent.
  testWriteFile(sb_.path("/sim/board.ini"), "[VXT]\nCHIPS 2\nHOSTCFG_BAD 1\nINBOX_FULL 0\n");
  hwSimVxtInstall(sb_.path("/sim/board.ini"));
  EXPECT_TRUE(chip(1).present);
  EXPECT_FALSE(chip(2).present);
  EXPECT_TRUE(chip(1).badHostCfg);
  EXPECT_TRUE(chip(0).inboxFull);
  uint8_t out[2];
  const uint8_t hdr[] = {0xBE, VXT_HOST_CFG};
  // The transfer itself succeeds even though no chip answers, so an absent chip shows by its data
  // and not by the return value.
  EXPECT_EQ(1, SLI_SPI_READ(0, 2, hdr, 2, out, 2));
  EXPECT_EQ(0xFF, out[0]);  // nobody drives the bus of an absent chip
  hwSimVxtReset();
  configured(0);
  configured(1);
  // Each line names the chip, the event and the channel, then a value where the event has one:
  // chip 1 channel 0 is port 16, and "digit 6 9" puts digit 9 on channel 6.
  testWriteFile(sb_.path("/sim/board.ctl"), "vxt 1 offhook 0\nvxt 0 error 3 0x200\nvxt 0 digit 6 9\n");
  // Reading the control file merely queues the events on the chips; the poll after it is what
  // serves them.
  hwSimBoardPoll(true);
  vxtPollChips();
  EXPECT_EQ(1, vxtIsOffHook(0, 16));
  EXPECT_EQ(std::vector<uint32_t>{9}, digits(6));
  char text[64];
  EXPECT_EQ(1, vxtReadEvents(0, VXT_CARD_40, text, sizeof text));
  EXPECT_STREQ("Chip 0 Ch 3 SSI comm error detected", text);
}

}  // namespace
