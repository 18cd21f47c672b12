// Card messages as the senders build them.
#include "VornInProc.h"
#include "vorn/cli.h"
#include "vorn/util.h"

using namespace vorntest;

namespace {

// The senders put their messages into global rings; the helpers here take one out and cut text
// from it.
class CardMsgTest : public VornInProc {
 protected:
  // The oldest message waiting in a ring, taken out of it.
  template <typename Ring>
  static std::vector<uint8_t> take(Ring& ring) {
    // The message is copied before mPop, because the pointer leads into the ring. An empty ring
    // gives an empty vector, which the size checks of the tests then report.
    uint16_t len = 0;
    const uint8_t* m = ring.mFront(&len);
    if (m == nullptr) return {};
    std::vector<uint8_t> out(m, m + len);
    ring.mPop();
    return out;
  }
  static std::string text(const std::vector<uint8_t>& m, size_t off, size_t len) {
    // Takes exactly len bytes, zero bytes included, so padding can be compared. The range is not
    // checked: off + len must lie within the message, which is why callers assert its size first.
    return std::string(reinterpret_cast<const char*>(m.data()) + off, len);
  }
};

}  // namespace

TEST(CardMsgFormat, HeaderAndReceivedLengthChecks) {
  // Filled with other values first, so the two zero bytes at the end are shown to be written.
  uint8_t buf[CARD_HDR_LEN] = {1, 2, 3, 4, 5, 6, 7, 8};
  msgHdrBuild(buf, 0x0A45, 0x0110);
  // After the two fixed bytes come the port and the length, high byte first: 0x0A45 as 0A 45 and
  // 0x0110 as 01 10.
  const uint8_t want[8] = {0x7E, 0x80, 0x0A, 0x45, 0x01, 0x10, 0, 0};
  EXPECT_EQ(0, memcmp(want, buf, 8));

  struct Case {
    uint16_t claimed;
    size_t avail;
    int ok;
  };
  // A claimed length is good from 12 up to the bytes at hand. 40 in 39 is cut short and fails,
  // while 40 in 512 passes, since more bytes may follow the message.
  const Case cases[] = {{12, 12, 1}, {12, 11, 0}, {11, 12, 0}, {40, 39, 0}, {40, 40, 1}, {40, 512, 1}, {0, 512, 0}};
  for (const Case& c : cases) {
    // Room for a whole header even if fewer bytes are said to be at hand, because msgHdrBuild
    // writes all of it.
    std::vector<uint8_t> m(c.avail > CARD_HDR_LEN ? c.avail : CARD_HDR_LEN, 0);
    msgHdrBuild(m.data(), 0, c.claimed);
    uint16_t len = 0;
    EXPECT_EQ(c.ok, cardMsgCheck(m.data(), c.avail, &len)) << c.claimed << " in " << c.avail;
    if (c.ok) {
      EXPECT_EQ(c.claimed, len);
    }
  }
  EXPECT_EQ(0, cardMsgCheck(nullptr, 100, nullptr));
}

TEST_F(CardMsgTest, CallerIdFields) {
  struct Case {
    const char* what;
    CidField date, number, name;
    std::vector<uint8_t> markers;  // date, number, name marker
    std::vector<uint8_t> lens;
  };
  // Twenty characters for a field of 16, so the first case must come out with length 16.
  const char* longText = "0123456789ABCDEFGHIJ";
  // A field that is given has marker 1. For an absent one the reason picks the marker: P gives
  // 0xF0, O 0xF1, C 0xF2 and the number 2 gives 0xF5, while other reasons leave 0. A text of
  // blanks alone counts as absent without a reason.
  const Case cases[] = {
      {"all given, long ones cut", {1, 20, longText, 0}, {1, 5, "12345", 0}, {1, 4, "Park", 0}, {1, 1, 1}, {16, 5, 4}},
      {"number of blanks", {0, 0, nullptr, 0}, {1, 16, "                ", 0}, {1, 3, "   ", 0}, {0, 0, 0}, {0, 0, 0}},
      {"absent with P", {0, 0, nullptr, 0}, {0, 0, nullptr, 'P'}, {0, 0, nullptr, 'P'}, {0, 0xF0, 0xF0}, {0, 0, 0}},
      {"absent with O and C", {0, 0, nullptr, 0}, {0, 0, nullptr, 'O'}, {0, 0, nullptr, 'C'}, {0, 0xF1, 0xF2}, {0, 0, 0}},
      {"numeric reasons", {0, 0, nullptr, 0}, {0, 0, nullptr, 2}, {0, 0, nullptr, 1}, {0, 0xF5, 0}, {0, 0, 0}},
      {"unknown reason", {0, 0, nullptr, 0}, {0, 0, nullptr, 0xFF}, {0, 0, nullptr, 'X'}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SendCallMsgTrkCid(0, 2, c.date, c.number, c.name);
    std::vector<uint8_t> m = take(msgTxQueue);
    ASSERT_EQ(CARD_LEN_CID, m.size());
    EXPECT_EQ(CARD_TX_TRK_CID, m[CARD_OFF_CODE]);
    EXPECT_EQ(CARD_TASK_PELVA, m[CARD_OFF_DST]);
    // Slot 0 and port 2 appear as 0x0A42.
    EXPECT_EQ(0x0A42, cardMsgPort(m.data()));
    // Each field takes 18 bytes, a marker, a length and 16 of text, so they start at 12, 30 and 48
    // and end before byte 66.
    const size_t offs[3] = {12, 30, 48};
    const CidField* fields[3] = {&c.date, &c.number, &c.name};
    for (int f = 0; f < 3; ++f) {
      EXPECT_EQ(c.markers[f], m[offs[f]]) << f;
      EXPECT_EQ(c.lens[f], m[offs[f] + 1]) << f;
      // An absent field may have a null text, from which no string may be built.
      std::string want = c.lens[f] != 0 ? std::string(fields[f]->text, c.lens[f]) : "";
      want.resize(16, '\0');
      EXPECT_EQ(want, text(m, offs[f] + 2, 16)) << f;
    }
    EXPECT_EQ(0, m[66]);
    EXPECT_EQ(0, m[67]);
  }
}

// The debug command line's traces of what is sent: the transmit trace for
// every card message, the CID trace for each caller-ID report, one line each
// even when a text holds a line break.
TEST_F(CardMsgTest, SendTracesReachTheDebugPrinterOnlyWhenSwitchedOn) {
  // Static because the printer is a lambda without captures, which can reach only static objects.
  // It outlives the test, so it is cleared for a repeated run.
  static std::vector<std::string> printed;
  printed.clear();
  cliSetSink([](void*, const char* line) { printed.push_back(line); }, nullptr);
  const CidField date = {1, 8, "12141530", 0};
  const CidField number = {1, 4, "12\n4", 0};
  const CidField name = {0, 0, nullptr, 'P'};
  SendCallMsgTrkCid(0, 2, date, number, name);
  // The same message goes out once with both traces off, to show that the switches and not the
  // printer decide.
  EXPECT_TRUE(printed.empty());
  msgTxTrace = 1;
  cidRxTrace = 1;
  SendCallMsgTrkCid(0, 2, date, number, name);
  // Switches and printer are put back before the first ASSERT, so a failure cannot leave them on
  // for later tests.
  msgTxTrace = 0;
  cidRxTrace = 0;
  cliSetSink(nullptr, nullptr);
  ASSERT_EQ(2u, printed.size());
  // The line break within the number is printed as a dot, and the absent name as nothing.
  EXPECT_EQ("[CID RX] SLOT:0 PORT:2 DATE:12141530 NUMBER:12.4 NAME:", printed[0]);
  // rfind from position 0 matches only at the start, so this is a test for a prefix.
  EXPECT_EQ(0u, printed[1].rfind("[MSG TX:CallMsgTrkCid]  7E 80", 0)) << printed[1];
}

TEST_F(CardMsgTest, BootReportCarriesTheVersionLineAsARead16Gives) {
  struct Case {
    const char* file;  // null: no file
    std::string field;
  };
  // At most 15 characters of the first line are taken, and its newline too if it fits: 1.2.3 gives
  // 6 bytes, while 21 letters are cut to 15. The last byte of the field thus stays 0. An empty and
  // a missing file both give a field of zeros.
  const Case cases[] = {
      {"1.2.3\nsecond line\n", std::string("1.2.3\n", 6)},
      {"ABCDEFGHIJKLMNOPQRSTU\n", "ABCDEFGHIJKLMNO"},
      {"", ""},
      {nullptr, ""},
  };
  vornPcbVer = 3;
  vornPldVer = 0x0B;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file != nullptr ? c.file : "(missing)");
    // Removes the file of the case before, so the last case really has none.
    unlink(sb_.path("/GW/version.ini").c_str());
    if (c.file != nullptr) testWriteFile(sb_.path("/GW/version.ini"), c.file);
    SendCfgMsgVornBootUp();
    std::vector<uint8_t> m = take(msgTxQueue);
    ASSERT_EQ(CARD_LEN_BOOT_UP, m.size());
    EXPECT_EQ(3, m[12]);
    EXPECT_EQ(0x0B, m[13]);
    std::string want = c.field;
    want.resize(16, '\0');
    EXPECT_EQ(want, text(m, 16, 16));
  }
  vornPcbVer = 0;
  vornPldVer = 0;
}

TEST_F(CardMsgTest, AlarmTextFillsItsFieldAndNoMore) {
  std::string fits(255, 'a');
  // Three alarms are queued before any is read; they come out in the order they were sent.
  SendCfgMsgPowerCutAlarm(fits.c_str());
  std::string tooLong(300, 'b');
  SendCfgMsgCardErrDetect(0, tooLong.c_str());
  SendCfgMsgCardRecovered(0);
  std::vector<uint8_t> m = take(alarmTxQueue);
  ASSERT_EQ(CARD_LEN_ALARM, m.size());
  EXPECT_EQ(CARD_ALM_POWER_CUT, m[CARD_OFF_SUB]);
  EXPECT_EQ(1, m[12]);
  EXPECT_EQ(fits, text(m, 16, 255));
  // The text starts at byte 16, so 255 characters end at 270 and byte 271 holds the closing zero.
  EXPECT_EQ(0, m[271]);
  m = take(alarmTxQueue);
  EXPECT_EQ(std::string(255, 'b'), text(m, 16, 255));
  EXPECT_EQ(0, m[271]);
  EXPECT_TRUE(log_.hasLineEndingWith("[CfgMsgCardErrDetect] alarm text of 300 characters cut to 255"));
  m = take(alarmTxQueue);
  EXPECT_EQ(CARD_ALM_CARD_RECOVERED, m[CARD_OFF_SUB]);
  EXPECT_EQ(1, m[12]);
  // The words have 16 characters; the length 17 brings the closing zero into the comparison.
  EXPECT_EQ(std::string("SLOT 0 RECOVERED\0", 17), text(m, 16, 17));
}

TEST_F(CardMsgTest, ConfigurationMessagesByteForByte) {
  connectRelay();
  ipcLinkUp = 1;
  SendCfgMsgCabinetStatus(-2, 0x1234, 0, 0xFFFF);
  SendCfgMsg40Fxs2ndHalfServiceRecovered();
  SendCgfMsgCardIn(0, 9);
  SendCfgMsgFanErrAlarmEnd();  // waits: no link acknowledgement yet
  SendCallMsgTrkDTMFDet(0, 1, '#');
  // Four of the five messages reach the relay; the fan alarm has to stay in its ring, where it is
  // taken out below.
  ASSERT_TRUE(runUntil([] { return relayRx.size() == 4; }));
  std::vector<std::string> cards = relayedCards();
  auto hex = [](const std::string& s) { return std::string(vornHexTrace(reinterpret_cast<const uint8_t*>(s.data()), s.size())); };
  // Numbers are sent as 16 bits, high byte first: -2 becomes FF FE. The length 0x14 is the 20
  // bytes shown.
  EXPECT_EQ(" 7E 80 0A 40 00 14 00 00 20 30 49 00 FF FE 12 34 00 00 FF FF", hex(cards[0]));
  EXPECT_EQ(" 7E 80 0A 40 00 10 00 00 20 30 48 01 01 00 00 00", hex(cards[1]));
  EXPECT_EQ(" 7E 80 0A 40 00 10 00 00 20 30 43 00 00 09 00 00", hex(cards[2]));
  // Port 1 makes the port number 0A 41, and the last byte, 23, is the character # itself.
  EXPECT_EQ(" 7E 80 0A 41 00 0D 00 00 22 30 08 04 23", hex(cards[3]));
  std::vector<uint8_t> alarm = take(alarmTxQueue);
  ASSERT_EQ(CARD_LEN_ALARM, alarm.size());
  EXPECT_EQ(0, alarm[12]);
  EXPECT_EQ("FAN ERROR END", text(alarm, 16, 13));
  // The cabinet status is never traced; the others are.
  EXPECT_FALSE(log_.mentions("[MSG TX:CfgMsgCabinetStatus]"));
  // The trace shows 00 01 as the port where the relayed message has 0A 41, so the two cannot be
  // compared byte for byte.
  EXPECT_TRUE(log_.hasLineEndingWith("[MSG TX:CallMsgTrkDTMFDet]  7E 80 00 01 00 0D 00 00 22 30 08 04 23"));
}
