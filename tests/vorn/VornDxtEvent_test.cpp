// DXT events and the caller-ID sender, against the DXT chip models.
#include "VornDxt.h"
#include "cm/CmBlock.h"
#include "vorn/dxt_cid.h"
#include "vorn/dxt_event.h"
#include "vorn/dxt_feature.h"

using namespace vorntest;

namespace {

// Queues events in the simulated chips, lets the driver fetch and serve them, and checks the hook
// state, digit ring, event texts and messages that result. An injected event has no effect until
// dxtPollSlots() or dxtServeEvents() reads the chip's outbox, so the order is inject, poll, query.
// VornDxtCid adds the caller-ID sender, which advances on the same polls because the chip's
// requests for data arrive as events. Driver records such as the line mode and the caller-ID state
// carry over from one step of a test to the next.
class VornDxtEvent : public VornDxt {
 protected:
  void SetUp() override {
    VornDxt::SetUp();
    ready(0);
    ready(1);
    handlerNestCount = 0;
  }
  // The line mode is the low four bits of the word; polarity and message-waiting bits above it are
  // masked out.
  static uint16_t nibble(int chip, int chan) { return dxtChips[chip].ch[chan].opMode.w[2] & 0xF; }
  static bool cliMentions(const std::string& part) {
    for (const std::string& l : cliLines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST_F(VornDxtEvent, PollReadsChipsOnlyWhenTheirLineIsActive) {
  dxtPollSlots();
  EXPECT_TRUE(spi().log.empty());
  EXPECT_EQ(0xFF, vaMemRead(DXT_IRQ_SUMMARY_REG));
  hwSimDxtLineEvent(1, 0, 0x0002);
  // The interrupt lines are active low: 0xFE has bit 0 clear for slot 0, and 0xFD in the chip
  // register has bit 1 clear for chip 1.
  EXPECT_EQ(0xFE, vaMemRead(DXT_IRQ_SUMMARY_REG));
  EXPECT_EQ(0xFD, vaMemRead(DXT_CHIP_IRQ_REG));
  dxtPollSlots();
  EXPECT_EQ(1, dxtIsLoopClosed(0, 3));
  // Chip 0's line was idle, so serving chip 1 must not cost chip 0 a read.
  EXPECT_EQ(0, dchip(0).spiReads);
  EXPECT_EQ(0xFF, vaMemRead(DXT_IRQ_SUMMARY_REG));
  // A chip in fault state is reported and its events stay.
  hwSimDxtLineEvent(1, 0, 0x0001);
  dchip(1).statValue = 0xFFFF;
  dxtPollSlots();
  // The on-hook event behind the fault was not served, so port 3 still counts as closed.
  EXPECT_EQ(1, dxtIsLoopClosed(0, 3));
  EXPECT_TRUE(cliHas("DXT slot:00 chip:01 chip is in fault state. value:0xFFFF"));
  EXPECT_FALSE(dchip(1).evtOut.empty());
}

TEST_F(VornDxtEvent, ThermalFaultAndOffHookInOneEvent) {
  // 0x0082 joins the thermal bit 0x0080 and off-hook 0x0002; both must be handled from one event.
  hwSimDxtLineEvent(0, 1, 0x0082);
  dxtPollSlots();
  EXPECT_EQ(1, dxtIsLoopClosed(0, 0));
  EXPECT_EQ(3, nibble(0, 1));
  EXPECT_TRUE(cliHas("[DXT EVENT] SLOT:00, CHIP:00 Thermal Fault."));
  EXPECT_EQ(1, dxtTakeEventFlag(0, 0));
  // Taking the flag clears it, so a second query finds nothing.
  EXPECT_EQ(0, dxtTakeEventFlag(0, 0));
  hwSimDxtLineEvent(0, 1, 0x0021);  // ground fault and on-hook
  dxtPollSlots();
  EXPECT_EQ(0, dxtIsLoopClosed(0, 0));
  // The ground fault switches the line off, while the thermal fault above left it active at 3.
  EXPECT_EQ(0, nibble(0, 1));
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT EVENT] SLOT:00, CHIP:00 Ground Fault."));
}

TEST_F(VornDxtEvent, CommandErrorIsAcknowledgedBeforeItsLine) {
  // The sink is a plain function pointer and its lambda can capture nothing, so the positions live
  // in a static, emptied at the start of each run.
  static std::vector<size_t> at;
  at.clear();
  cliSetSink(
      [](void*, const char* line) {
        cliLines.push_back(line);
        // The log size when the line is printed tells how many transfers came before it; an
        // acknowledgement with a smaller index was sent earlier.
        if (std::string(line).find("Command Error.") != std::string::npos) at.push_back(hwSimSpi()->log.size());
      },
      nullptr);
  // The low byte of 0x020A is the payload length: 10 bytes, the five words that follow.
  hwSimDxtEvent(0, {0x0700, 0x020A, 0, 0x0002, 0x1111, 0x2222, 0x3333});
  dxtPollSlots();
  ASSERT_EQ(1u, at.size());
  EXPECT_TRUE(cliHas("[DXT CERR] 1111 2222 3333"));
  // Starting from the log's size makes the comparison fail if no acknowledgement is found.
  size_t ack = spi().log.size();
  for (size_t i = 0; i < spi().log.size(); ++i) {
    const HwSimSpiXfer& x = spi().log[i];
    if (!x.read && x.out == std::vector<uint8_t>{0x7E, 0x1C, 0x00, 0x01}) ack = i;
  }
  EXPECT_LT(ack, at[0]);
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT EVENT] SLOT:00, CHIP:00 Command Error."));
}

TEST_F(VornDxtEvent, SecondSleepIsReportedAsSlipOnce) {
  char text[64] = "";
  hwSimDxtSysEvent(1, 0x0004);
  dxtPollSlots();
  // The first sleep event is only remembered; the second one produces the message and the slip
  // text.
  EXPECT_EQ(0, dxtReadEvents(0, text, sizeof text));
  EXPECT_FALSE(cliMentions("SLEEP"));
  hwSimDxtSysEvent(1, 0x0004);
  dxtPollSlots();
  EXPECT_TRUE(cliHas("[DXT EVENT] SLOT:00, CHIP:01 Chip SLEEP!!"));
  EXPECT_EQ(1, dxtReadEvents(0, text, sizeof text));
  EXPECT_STREQ("Chip 1 Slip Detected", text);
  EXPECT_EQ(0, dxtReadEvents(0, text, sizeof text));
  // This fault is found by the event query itself; no event is queued for it.
  dchip(0).bootFault = true;
  EXPECT_EQ(1, dxtReadEvents(0, text, 8));
  EXPECT_STREQ("Chip 0 ", text);  // cut to the caller's buffer
  EXPECT_TRUE(cliHas("[DXT EVENT] SLOT:00, CHIP:00 Chip in in Fault State."));
}

TEST_F(VornDxtEvent, DigitsAreKeptUntilTheRingIsFull) {
  for (uint8_t d = 1; d <= 10; ++d) {
    hwSimDxtDigitEvent(0, 0, d);
    // An event takes 8 bytes, so ten at once would be 80 and exceed the 64 bytes the driver
    // accepts.
    if (d % 5 == 0) dxtPollSlots();  // 40 event bytes a read
  }
  uint32_t digit = 0;
  // The ring holds nine digits. The tenth is dropped and the older ones keep their order.
  for (uint32_t d = 1; d <= 9; ++d) {
    ASSERT_EQ(1, dxtPopDtmfDigit(0, 1, &digit));
    EXPECT_EQ(d, digit);
  }
  EXPECT_EQ(0, dxtPopDtmfDigit(0, 1, &digit));
  EXPECT_TRUE(log_.mentions("digit ring full: digit 0x0A dropped"));
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT EVENT] SLOT:00, CHIP:00, PORT:0000, DGT:01"));
  // The chip's codes 1 to 9 stand for themselves, 0x0B is the digit 0, and codes that are no digit
  // give -1.
  const std::pair<uint32_t, int> codes[] = {{1, 1}, {9, 9}, {0x0A, 10}, {0x0B, 0}, {0x0C, 11}, {0x1C, 12}, {0x1F, 15},
                                            {0x00, -1}, {0x30, -1}};
  for (const auto& c : codes) EXPECT_EQ(c.second, dxtDigitCode(c.first)) << c.first;
}

TEST_F(VornDxtEvent, EventRunningPastTheReadDropsTheRest) {
  // The first event is complete and yields digit 5. The second announces 0x40 payload bytes with
  // only 4 left, so its off-hook bit must not be applied.
  hwSimDxtEvent(0, {0x0700, 0x0504, 0, 0x0005, 0x0700, 0x0140, 0, 0x0002});
  dxtPollSlots();
  uint32_t digit = 0;
  EXPECT_EQ(1, dxtPopDtmfDigit(0, 1, &digit));
  EXPECT_EQ(0, dxtIsLoopClosed(0, 1));
  EXPECT_TRUE(dchip(0).evtOut.empty());
  // Wrong length, channel and class are reported and served as far as they go.
  hwSimDxtEvent(0, {0x0703, 0x0106, 0, 0x0002, 0, 0x0702, 0x0902, 0});
  // The first event has length 6 and channel 3, yet is served as an off-hook of channel 1, which
  // is port 0. The second has class 9, which is only reported.
  dxtPollSlots();
  EXPECT_EQ(1, dxtIsLoopClosed(0, 0));
  EXPECT_TRUE(cliMentions("Assertion pEvent->LENGTH == 0x04 failed!"));
  EXPECT_TRUE(cliMentions("Assertion pEvent->CHAN <= 1 failed!"));
  EXPECT_TRUE(cliMentions("Assertion FALSE failed!"));
}

TEST_F(VornDxtEvent, OutboxOverSixtyFourBytesIsDrained) {
  // Nine events make 72 bytes, over the limit: the outbox is emptied without serving any, so the
  // loop stays open.
  for (int i = 0; i < 9; ++i) hwSimDxtLineEvent(0, 1, 0x0002);
  EXPECT_EQ(DXT_ERR_EVT_OVER, dxtServeEvents(0, 0));
  EXPECT_TRUE(dchip(0).evtOut.empty());
  EXPECT_EQ(0, dxtIsLoopClosed(0, 0));
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT] SLOT:00 CHIP:0x00 Out Data Exdeed 64 Bytes!"));
  hwSimDxtLineEvent(0, 1, 0x0002);
  dxtPollSlots();
  EXPECT_EQ(1, dxtIsLoopClosed(0, 0));
  EXPECT_EQ(DXT_ERR_NO_EVENT, dxtServeEvents(0, 0));
}

TEST_F(VornDxtEvent, MailboxErrorsAreReportedAndCleared) {
  // These are the bits bring-up writes to DXT_IEN2. The driver must report them and then clear the
  // register.
  dchip(0).reg[0x12] = 0x0B03;
  dxtPollSlots();
  EXPECT_TRUE(cliHas("[DXT EVENT] SLOT:00, CHIP:00  Event Mailbox Out Underflow."));
  EXPECT_TRUE(log_.hasLineEndingWith("[DXT EVENT] SLOT:00, CHIP:00  Command Mailbox In Overflow."));
  EXPECT_FALSE(log_.mentions("Event Mailbox Out Overflow."));  // printed only
  EXPECT_EQ(0, dchip(0).reg[0x12]);
}

TEST_F(VornDxtEvent, TimerKeepsTheNestingCountOnEveryReturn) {
  // The handler raises the nesting count on entry, so the early return for a null argument has to
  // lower it again too.
  EXPECT_EQ(0, dxt_10ms_timer(nullptr));
  EXPECT_EQ(0u, handlerNestCount);
  EXPECT_TRUE(log_.hasLineEndingWith("skPTm is NULL"));
  SkPTmCbInfo info = {};
  EXPECT_EQ(1, dxt_10ms_timer(&info));
  EXPECT_EQ(0u, handlerNestCount);
}

TEST_F(VornDxtEvent, BoardFilesPutTheChipsOnTheBoardAndInjectEvents) {
  sb_.makeDir("/sim");
  testWriteFile(sb_.path("/sim/board.ini"), "[BOARD]\nCARD_ID 0xF8\n[DXT]\nREVISION 3\nCAPABILITY 0\nAUTO_CID 1\n");
  // Both layers must forget their earlier set-up, or the initialisation below would not pick up
  // the board described by the file.
  vaMemForget();
  spiForget();
  hwSimBoardReset();
  EXPECT_FALSE(hwSimDxtActive());
  hwMemUseMemory();
  vaMemInit();
  spiInit();
  ASSERT_TRUE(hwSimDxtActive());
  EXPECT_EQ(3, dchip(1).revision);
  EXPECT_FALSE(dchip(1).capability);
  EXPECT_TRUE(dchip(0).autoCid);
  EXPECT_EQ(DXT_CARD_TYPE, vaMemRead(DXT_CARD_TYPE_REG));
  testWriteFile(sb_.path("/sim/board.ctl"), "dxt 1 offhook 0\ndxt 0 digit 1 0x0C\ndxt 0 fault stat 0\n");
  hwSimBoardPoll(true);
  EXPECT_EQ(0, dchip(0).statValue);
  // Status 0 counts as a chip fault and would leave the queued events unread, so the fault is
  // lifted before the poll.
  dchip(0).statValue = -1;
  dxtPollSlots();
  // Chip 1 channel 0 in the control file is port 3, and chip 0 channel 1 is port 0.
  EXPECT_EQ(1, dxtIsLoopClosed(0, 3));
  uint32_t digit = 0;
  ASSERT_EQ(1, dxtPopDtmfDigit(0, 0, &digit));
  EXPECT_EQ(11, dxtDigitCode(digit));
}

class VornDxtCid : public VornDxtEvent {
 protected:
  void SetUp() override {
    VornDxtEvent::SetUp();
    // The model now asks for the next piece by itself, so each poll moves the sender one step.
    dchip(0).autoCid = true;
  }
  static DxtChan& port0() { return dxtChips[0].ch[1]; }
  static std::vector<std::vector<uint16_t>> ofKind(int chip, uint32_t k) {
    std::vector<std::vector<uint16_t>> out;
    for (const auto& c : cmds(chip))
      if (kindOf(c) == k) out.push_back(c);
    return out;
  }
  static void send(const std::string& date, const std::string& num, const std::string& name) {
    dxtCidSend(0, 0, uint8_t(date.size()), reinterpret_cast<const uint8_t*>(date.data()), uint8_t(num.size()),
               reinterpret_cast<const uint8_t*>(num.data()), uint8_t(name.size()),
               reinterpret_cast<const uint8_t*>(name.data()));
  }
};

TEST_F(VornDxtCid, MessageGoesOutInChunksOnTheChipsRequests) {
  send("12141530", "0212345678", "KIM");
  EXPECT_EQ(1, dxtGetPortStatus(0, 0));
  // 0x1B is 27, the three fields with their tag and length bytes: 10 + 12 + 5. With the two
  // leading bytes and the checksum the message has 30 bytes.
  std::vector<uint8_t> msg = {0x80, 0x1B, 0x01, 0x08};
  for (char c : std::string("12141530")) msg.push_back(uint8_t(c));
  msg.insert(msg.end(), {0x02, 0x0A});
  for (char c : std::string("0212345678")) msg.push_back(uint8_t(c));
  msg.insert(msg.end(), {0x07, 0x03, 'K', 'I', 'M'});
  uint8_t sum = 0;
  for (uint8_t b : msg) sum = uint8_t(sum + b);
  // The checksum is the negated sum, so all bytes together add up to 0 modulo 256.
  msg.push_back(uint8_t(-sum));
  ASSERT_EQ(30u, msg.size());
  std::vector<uint16_t> coef = ofKind(0, kind(6, 3, 8)).at(0);
  EXPECT_EQ((std::vector<uint16_t>{0x0601, 0x6806, 5827, 300, 150}), coef);
  std::vector<int> states;
  for (int i = 0; i < 4; ++i) {
    dxtPollSlots();
    states.push_back(port0().cidState);
  }
  EXPECT_EQ((std::vector<int>{DXT_CID_SENDING, DXT_CID_SENDING, DXT_CID_DONE, DXT_CID_IDLE}), states);
  std::vector<std::vector<uint16_t>> data = ofKind(0, kind(6, 3, 9));
  // A data command carries one control word and up to 14 message bytes: 30 = 14 + 14 + 2, hence
  // payload lengths 16, 16 and 4.
  ASSERT_EQ(3u, data.size());
  EXPECT_EQ(0x6910, data[0][1]);
  EXPECT_EQ(0x6910, data[1][1]);
  EXPECT_EQ(0x6904, data[2][1]);
  // Bit 0 of the control word is clear in the last piece.
  EXPECT_EQ(0, data[2][2] & 1);
  EXPECT_EQ(msg, dchip(0).cidBytes[1]);
  EXPECT_EQ(0, dxtGetPortStatus(0, 0));
  EXPECT_EQ(0x2000, port0().cisCtrl.w[2] & 0xA000);  // completion mark, sender off
  // A buffer event arriving after the end is refused and must not restart the sender.
  EXPECT_EQ(DXT_ERR_STATE, dxtCidDispatch(0, 0, 1, DXT_CID_EV_BUF));
  EXPECT_EQ(DXT_CID_IDLE, port0().cidState);
}

// A stop leaves the port caller-ID busy until dxtCidSmStop or the next
// send: the SLI service reads that as a caller ID not finished.
TEST_F(VornDxtCid, OffHookWhileSendingStopsTheSenderAndTheFlagStays) {
  // Without automatic requests the sender stays in the middle of the message until the test sends
  // an event.
  dchip(0).autoCid = false;
  send("12141530", "0212345678", "KIM");
  ASSERT_EQ(DXT_CID_SENDING, port0().cidState);
  EXPECT_EQ(0x8080, port0().cisCtrl.w[2] & 0x80C0);
  port0().cisCtrl.w[2] |= 0x2000;  // a completion mark left from before
  hwSimDxtLineEvent(0, 1, 0x0002);
  dxtPollSlots();
  EXPECT_EQ(DXT_CID_IDLE, port0().cidState);
  EXPECT_EQ(0, port0().cisCtrl.w[2] & 0xA0C0);  // sender off, mark cleared
  EXPECT_EQ(1, dxtGetPortStatus(0, 0));
  EXPECT_EQ(0x0601, cmds(0).back()[0]);
  EXPECT_EQ(0x6202, cmds(0).back()[1]);
  EXPECT_EQ(0, dxtCidSmStop(0, 0));
  EXPECT_EQ(0, dxtGetPortStatus(0, 0));
  // An early empty buffer and an off-hook after the last chunk stop it the same way.
  for (int event : {DXT_CID_EV_BUF, DXT_CID_EV_OFFHOOK}) {
    SCOPED_TRACE(event);
    send("12141530", "0212345678", "KIM");
    // The model makes no requests here, so the state after the last chunk is set by hand.
    if (event == DXT_CID_EV_OFFHOOK) port0().cidState = DXT_CID_DONE;
    EXPECT_EQ(0, dxtCidDispatch(0, 0, 1, event));
    EXPECT_EQ(DXT_CID_IDLE, port0().cidState);
    EXPECT_EQ(0, port0().cisCtrl.w[2] & 0x80C0);
    EXPECT_EQ(1, dxtGetPortStatus(0, 0));
  }
}

TEST_F(VornDxtCid, AbsenceReasonsAndLongInput) {
  uint8_t out[DXT_CID_MSG_MAX];
  const uint8_t date[8] = {'1', '2', '1', '4', '1', '5', '3', '0'};
  const uint8_t p = 0xF0, o = 0xF1, x = 0x33;
  size_t n = dxtCidBuild(out, 8, date, 1, &p, 1, &o);
  // A single byte 0xF0 or 0xF1 is a reason, sent as P or O under tag 4 for the number and 8 for
  // the name. The fields start at 12, after 2 leading bytes and the 10-byte date field.
  EXPECT_EQ((std::vector<uint8_t>{0x04, 0x01, 'P', 0x08, 0x01, 'O'}), std::vector<uint8_t>(out + 12, out + 18));
  EXPECT_EQ(19u, n);
  n = dxtCidBuild(out, 8, date, 1, &x, 0, nullptr);
  EXPECT_EQ((std::vector<uint8_t>{0x04, 0x01, 'C'}), std::vector<uint8_t>(out + 12, out + 15));
  // 300 bytes of input: the name is cut so the message stays within 255.
  std::vector<uint8_t> num(90, '5'), name(202, 'N');
  // Uncut, the message would be 2 + 10 + 92 + 204 + 1 = 309 bytes. Number and date stay whole, and
  // the name gets what is left: 255 - 107 = 148.
  n = dxtCidBuild(out, 8, date, uint8_t(num.size()), num.data(), uint8_t(name.size()), name.data());
  EXPECT_EQ(255u, n);
  EXPECT_EQ(252, out[1]);
  EXPECT_EQ(0x02, out[12]);
  EXPECT_EQ(90, out[13]);
  EXPECT_EQ(0x07, out[104]);
  EXPECT_EQ(148, out[105]);
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + out[i]);
  EXPECT_EQ(0, sum);
  EXPECT_TRUE(log_.mentions("caller ID of 309 bytes cut to 255"));
  // Sent through the driver as well, without writing past the buffer.
  send(std::string(8, '1'), std::string(90, '5'), std::string(202, 'N'));
  EXPECT_EQ(255, port0().cidLen);
}

TEST_F(VornDxtCid, IdleRefusesChipEventsAndTheFlagWaitsForTheNextSwitch) {
  // An idle sender refuses the chip's data events, but an off-hook is ordinary there and returns 0
  // without a command.
  EXPECT_EQ(DXT_ERR_STATE, dxtCidDispatch(0, 0, 1, DXT_CID_EV_BUF));
  EXPECT_EQ(DXT_ERR_STATE, dxtCidDispatch(0, 0, 1, DXT_CID_EV_REQ));
  EXPECT_EQ(0, dxtCidDispatch(0, 0, 1, DXT_CID_EV_OFFHOOK));
  EXPECT_TRUE(cmds(0).empty());
  // Setting the flag changes only the stored control word; a later command carries it to the chip.
  dxtCidFlagSet(0, 0);
  EXPECT_TRUE(cmds(0).empty());
  EXPECT_EQ(0x0800, port0().cisCtrl.w[2] & 0x0800);
  EXPECT_EQ(0, dxtCidSmStop(0, 0));
  EXPECT_EQ(0x1800, cmds(0).back()[2]);  // the flag goes out with the sender-off command
  dxtCidFlagClear(0, 0);
  EXPECT_EQ(0, port0().cisCtrl.w[2] & 0x0800);
  // No inbox room for the switch: the start fails and the channel stays idle.
  dchip(0).inboxFull = true;
  send("1", "", "");
  EXPECT_EQ(DXT_CID_IDLE, port0().cidState);
  // A failed start leaves the port free, unlike a stopped transmission, which keeps it busy.
  EXPECT_EQ(0, dxtGetPortStatus(0, 0));
}

}  // namespace
