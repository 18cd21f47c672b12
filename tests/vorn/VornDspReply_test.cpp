// What the DSP block reports: busy and NU tone cadences and received
// caller IDs turned into card messages for the call block.
#include "VornDsp.h"

using namespace vorntest;

namespace {

// Feeds made-up DSP records to the receive path and checks both results: the card messages queued
// for the call block and the log lines. The channel record dspCh links the two, because its port
// number addresses the report and its toneDetReq flag decides whether a tone is reported at all.
// Expected caller-ID messages are built with the real sender, so these tests check the parsing and
// not the layout of the card message. Cards are taken after each step, or they would be counted in
// the next one.
class DspReplyTest : public VornDsp {
 protected:
  // The status goes in the first parameter word, followed by the message type, its length byte and
  // the data. A len of 0 or more replaces the true size in the length byte only, which lets a case
  // claim more or fewer bytes than it holds.
  static Rec cidRecord(uint16_t ch, uint16_t status, uint8_t type, const std::string& data, int len = -1) {
    Rec r = dspRecord(ch, 2, 3, 0x80AD, status);
    r[16] = type;
    r[17] = uint8_t(len < 0 ? data.size() : size_t(len));
    memcpy(&r[18], data.data(), data.size());
    return r;
  }
  // A parameter of a multiple message: type byte, length byte, value.
  static std::string param(uint8_t type, const std::string& v) { return std::string{char(type), char(v.size())} + v; }
  // The caller-ID message the sender builds for port 4 of slot 0.
  static Rec expectedCid(const CidField& date, const CidField& number, const CidField& name) {
    // Cards left from earlier would otherwise come first and be returned as the expected one.
    takeCards();
    SendCallMsgTrkCid(0, 4, date, number, name);
    std::vector<Rec> cards = takeCards();
    return cards.empty() ? Rec() : cards[0];
  }
};

}  // namespace

// A tone is reported when it follows the previous event by less than 20000 for busy or 10000 for
// NU: a gap of 19999 reports, 20000 does not. On a fresh channel the gap runs from 0, so a first
// event at 15000 reports and one at 100000 does not. A time lower than the previous one reports
// nothing.
TEST_F(DspReplyTest, TonesWithinTheCadenceWindowAreReported) {
  struct Case {
    const char* name;
    uint8_t event;
    std::vector<uint32_t> times;
    bool detecting;
    std::vector<uint8_t> subs;  // tone-detection messages by sub code: 2 busy, 3 NU
  };
  const Case cases[] = {
      {"busy inside", 0x34, {100000, 119999}, true, {2}},
      {"busy at the edge", 0x34, {100000, 120000}, true, {}},
      {"busy first at 15000", 0x34, {15000}, true, {2}},
      {"busy wrapped", 0x34, {100000, 50}, true, {}},
      {"nu inside", 0x35, {100000, 109999}, true, {3}},
      {"nu at the edge", 0x35, {100000, 110000}, true, {}},
      {"not detecting", 0x34, {15000}, false, {}},
      {"other event", 0x36, {15000}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case, or the event time of the case before would count as the
    // previous one.
    dspCh[3] = DspChRec{};
    dspCh[3].port = 4;
    dspCh[3].toneDetReq = c.detecting;
    for (uint32_t t : c.times) indication(3, 0x8017, c.event, t);
    std::vector<uint8_t> subs;
    for (const Rec& card : takeCards()) {
      EXPECT_EQ(CARD_TX_TRK_TONE_DET, card[CARD_OFF_CODE]);
      subs.push_back(card[CARD_OFF_SUB]);
    }
    EXPECT_EQ(c.subs, subs);
  }
  EXPECT_TRUE(log_.hasLineEndingWith(" [DSP_MAIN](03) ReadData(): An Event is detected (Time = 0x3a98, Event = 0x34)"));
}

// A single message (type 0x04) is eight date characters and then the number, or one letter giving
// the reason for its absence. A multiple message (type 0x80) is a chain of parameters, where DDNO
// serves as the number only if no number parameter came. A parameter that is too long drops the
// whole message.
TEST_F(DspReplyTest, CallerIdMessagesAreParsedAndReported) {
  dspCh[5].port = 4;
  const std::string date = "12251030";
  struct Case {
    const char* name;
    Rec rec;
    Rec expected;  // empty: no report
    const char* line;
  };
  // The expected cards are built while this table is filled, before any record is fed in, so they
  // cannot mix with the cards under test.
  const Case cases[] = {
      {"single, absence reason", cidRecord(5, 0, 0x04, date + "O"),
       expectedCid({1, 8, date.c_str(), 0xFF}, {0, 0, nullptr, 'O'}, {0, 0, nullptr, 0xFF}),
       "[API_LIB](05) CndRxMsgProc(): CNDRXMSG OK!(len=9, id=4)"},
      {"single, number", cidRecord(5, 0, 0x04, date + "5551234"),
       expectedCid({1, 8, date.c_str(), 0xFF}, {1, 7, "5551234", 0xFF}, {0, 0, nullptr, 0xFF}), nullptr},
      {"single L 8", cidRecord(5, 0, 0x04, date), {}, nullptr},
      {"single L 24", cidRecord(5, 0, 0x04, date + std::string(16, '1')), {}, nullptr},
      {"multiple, DDNO only", cidRecord(5, 0, 0x80, param(1, date) + param(3, "0123456789") + param(7, "ANN")),
       expectedCid({1, 8, date.c_str(), 0xFF}, {1, 10, "0123456789", 0xFF}, {1, 3, "ANN", 0xFF}), nullptr},
      {"multiple, number before DDNO", cidRecord(5, 0, 0x80, param(2, "777") + param(3, "0123") + param(8, "P")),
       expectedCid({0, 0, nullptr, 0xFF}, {1, 3, "777", 0xFF}, {0, 0, nullptr, 'P'}), nullptr},
      {"name of 21", cidRecord(5, 0, 0x80, param(7, std::string(21, 'N'))), {}, "CID Rx name exceed 20 bytes"},
      {"date of 9", cidRecord(5, 0, 0x80, param(1, std::string(9, '1'))), {}, "CID Rx Date len exceed 8 bytes"},
      {"parameter past L", cidRecord(5, 0, 0x80, param(2, "12345"), 4), {},
       "CID Rx parameter 2 runs past the message: dropped"},
      {"status 1", cidRecord(5, 1, 0x04, date + "O"), {}, "[API_LIB](05) CndRxMsgProc(): CNDRXMSG OK!(len=9, id=4)"},
      {"status 2", cidRecord(5, 2, 0x04, date + "O"), {},
       "[API_LIB](05) CndRxMsgProc(): CNDRXMSG Msg Status Error 2 [Checksum(1), CRC(2), Truncation(3)]"},
      {"L past the record", cidRecord(5, 0, 0x04, date + "O", 243), {},
       "[API_LIB](05) CndRxMsgProc(): CID length 243 runs past the record: dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases expect the same OK line, so one left from an earlier case would hide a missing
    // one.
    log_.clear();
    fromDsp(c.rec);
    std::vector<Rec> cards = takeCards();
    if (c.expected.empty()) {
      EXPECT_TRUE(cards.empty());
    } else {
      ASSERT_EQ(1u, cards.size());
      EXPECT_EQ(c.expected, cards[0]);
    }
    // A null line means the log is not checked for this case.
    if (c.line != nullptr) {
      EXPECT_TRUE(log_.hasLineEndingWith(c.line));
    }
  }
  log_.clear();
  fromDsp(cidRecord(5, 0, 0x04, date + "O"));
  // The dump starts with the type and length bytes, 04 and 09, then gives the date in ASCII and
  // ends in 4F, the letter O.
  EXPECT_TRUE(log_.hasLineEndingWith("CID Rx Data:0409313232353130333"
                                     "04F"));
}

TEST_F(DspReplyTest, ShortOrForeignRecordsAreOnlyLogged) {
  // The channel waits for its connect answer, so a record wrongly taken as that answer would show
  // in connAck or in the state.
  dspCh[2].state = DSP_CH_CONNECTING;
  dspCh[2].connPending = 1;
  // In full length this would be a successful answer to the RTP command. Cut to 100 bytes it must
  // be dropped before its fields are used.
  fromDsp(dspRecord(2, 2, 2, 0x8000, 0), 100);
  EXPECT_TRUE(log_.hasLineEndingWith("[cb_YARLMsgRx] DSP record of 100 bytes too short: dropped"));
  EXPECT_EQ(0, dspCh[2].connAck);
  cb_YARLMsgRx(nullptr, nullptr, nullptr);
  EXPECT_TRUE(log_.hasLineEndingWith("cb_YARLMsgRx DSP No message received."));
  fromDsp(dspRecord(2, 4, 1, 0x22, 0x33));
  EXPECT_TRUE(log_.hasLineEndingWith(" [DSP_MAIN](02) ReadData(): ERROR Unknown CmdCls(=4) ucCmdType(=1) usFCode(=34) "
                                     "ausParam[1]=0x0033 (ch_no=0x2, vp_chid=0x2) "));
  // Channel 0xFFFF marks an answer that belongs to no channel, so it must be handled without
  // touching dspCh.
  fromDsp(dspRecord(0xFFFF, 6, 2, 0x041C, 9));
  EXPECT_TRUE(log_.mentions(" [DSP_MAIN] ReadData: CP_SET_COUNTRY_CODE_PARAMS ERROR!(result = 0x9)"));
  EXPECT_EQ(DSP_CH_CONNECTING, dspCh[2].state);
  EXPECT_TRUE(takeCards().empty());
}
