// The media-gateway block's messages with the relay: card messages for
// WIRL and PELVA wrapped for the relay, the relay's link reports, and card
// messages that arrive relayed or directly, checked before the dispatcher
// reads them.
#include "TephFixture.h"

using namespace tephtest;

namespace {

// System 3 followed by block 0x0A01 gives 0x030A0100, and block 0x0A02 gives 0x030A0200. These are
// the destinations expected in the relay header, so they must match the sample unit's layout that
// the fixture loads.
constexpr uint32_t WIRL_ENT = 0x030A0100;   // sample unit: system 3, block 0x0A01
constexpr uint32_t PELVA_ENT = 0x030A0200;  // block 0x0A02
// Offset between a channel number and the port carried in a card message: port 5 leaves as 0x0A45.
// The keep-alive case further down goes the other way, where 0x0A45 is logged as portNum 0x05.
constexpr uint16_t ECU1_PORT_BASE = 0x0A40;

// Reads four bytes in host byte order. The memcpy avoids an unaligned access, but nothing checks
// the range, so the caller must make sure that off + 4 bytes exist.
uint32_t wordAt(const std::string& s, size_t off) {
  uint32_t v = 0;
  memcpy(&v, s.data() + off, sizeof v);
  return v;
}

class TephIpcTest : public TephInProc {};

}  // namespace

TEST_F(TephIpcTest, CardMessageLeavesWrappedForTheRelayWithThePortOfTheUnitsWindow) {
  struct Case {
    const char* what;
    int (*send)(uint8_t*, uint32_t);
    uint32_t innerId;
    uint32_t dst;
  };
  // Each row pairs a sender with the inner message id and the entity it must put in the relay
  // header.
  const Case cases[] = {
      {"to WIRL", sendMsgtoWirl, 0x06010001, WIRL_ENT},
      {"to PELVA", sendMsgtoPelva, 0x06020001, PELVA_ENT},
  };
  connectRelay();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    relayRx.clear();
    std::string card = cardMsg(CARD_TASK_TEPH, 0x22, 5, 20);
    // Both rows carry WIRL as the card's destination task. The PELVA row still expects PELVA_ENT,
    // which shows that the relay destination follows the function called and not this byte.
    card[CARD_OFF_DST] = char(CARD_TASK_WIRL);
    // The sender writes the mapped port into the buffer it is given, so it gets a copy. The same
    // changed copy is later compared with the bytes that reached the relay.
    std::string sent = card;
    ASSERT_EQ(0, c.send(reinterpret_cast<uint8_t*>(&sent[0]), uint32_t(sent.size())));
    // The caller's buffer holds the mapped port afterwards.
    EXPECT_EQ(ECU1_PORT_BASE + 5, cardMsgPort(reinterpret_cast<const uint8_t*>(sent.data())));
    ASSERT_TRUE(runUntil([] { return !relayRx.empty(); }));
    const Received& r = relayRx[0];
    EXPECT_EQ(IPCS_rqMsgRelay, r.head.msgId);
    EXPECT_EQ(swcOwnEntityID, r.head.src);
    EXPECT_EQ(rowId(TEPH_ROW_RELAY), r.head.dest);
    // The relay header is 24 bytes, so a 20-byte card makes a body of 44.
    ASSERT_EQ(CM_RELAY_HEAD_LEN + 20, r.head.bodyLen);
    // The six header words are source entity, destination entity, 0, inner length, inner message
    // id and 0. The inner length is therefore at byte offset 12, which the next test reads
    // directly.
    EXPECT_EQ(words({swcOwnEntityID, c.dst, 0, 20, c.innerId, 0}), r.body.substr(0, CM_RELAY_HEAD_LEN));
    EXPECT_EQ(sent, r.body.substr(CM_RELAY_HEAD_LEN));
    EXPECT_TRUE(log_.mentions(std::string("Message Send to ") + (c.dst == WIRL_ENT ? "WIRL" : "PELVA") +
                              " : Success. (block:02, msgid:"));
  }
}

// One byte over the limit is enough to show the cut: 1001 bytes become 1000, and with the 24-byte
// relay header the body is exactly 1024. The send still returns 0, so a caller learns of the lost
// byte from the log alone.
TEST_F(TephIpcTest, LongCardMessageIsCutAndSaysTheLengthSent) {
  connectRelay();
  std::string card = cardMsg(CARD_TASK_TEPH, 0x22, 1, 1001);
  ASSERT_EQ(0, sendMsgtoPelva(reinterpret_cast<uint8_t*>(&card[0]), uint32_t(card.size())));
  ASSERT_TRUE(runUntil([] { return !relayRx.empty(); }));
  const Received& r = relayRx[0];
  ASSERT_EQ(1024u, r.head.bodyLen);
  EXPECT_EQ(1000u, wordAt(r.body, 12));  // the relay header's inner length
  std::string inner = r.body.substr(CM_RELAY_HEAD_LEN);
  // The card's own length field has to be lowered together with the relay header's. A receiver
  // checks one against the other and would drop a card that still announced 1001 bytes.
  EXPECT_EQ(1000u, cardMsgLen(reinterpret_cast<const uint8_t*>(inner.data())));
  // The card was passed without a copy, so a port mapped in the buffer appears on both sides. The
  // comparison starts at the destination field, which leaves the bytes before it out.
  EXPECT_EQ(card.substr(CARD_OFF_DST, 1000 - CARD_OFF_DST), inner.substr(CARD_OFF_DST));
  EXPECT_TRUE(log_.mentions("[sendMsgtoExt] msg length is over(1001)"));
}

// The first send happens before any relay connection exists and must fail at once. Connecting
// afterwards and finding relayRx empty proves that the failed message was not kept for later
// delivery.
TEST_F(TephIpcTest, WithoutRelayConnectionTheSenderFailsAndNothingWaits) {
  std::string card = cardMsg(CARD_TASK_TEPH, 0x20, 0, 44);
  EXPECT_EQ(-1, sendMsgtoWirl(reinterpret_cast<uint8_t*>(&card[0]), uint32_t(card.size())));
  EXPECT_TRUE(log_.hasLineEndingWith("Message Send to WIRL : Fail.(block:02, msgid:6010001)"));
  // A card message without a header is refused before anything is sent.
  connectRelay();
  uint8_t stub[4] = {};
  // Four bytes are fewer than the 12-byte card header, so this fails although the relay is now
  // connected.
  EXPECT_EQ(-1, sendMsgtoPelva(stub, sizeof stub));
  settle();
  EXPECT_TRUE(relayRx.empty());
}

TEST_F(TephIpcTest, RelayLinkReportsSetAndClearTheLinkDownFlag) {
  struct Step {
    std::string body;
    uint32_t linkDown;  // after the report
  };
  // The rows build on each other. Word 0 sets the flag and word 1 clears it, while word 2 leaves
  // it as it was, tried once in each state. The two-byte body starts with 0x01 but is too short
  // for a word, so it must not clear the flag.
  const Step steps[] = {
      {words({0}), 1}, {words({2}), 1}, {std::string("\x01\x00", 2), 1}, {words({1}), 0}, {words({2}), 0},
  };
  connectRelay();
  for (const Step& s : steps) {
    relaySend(IPCS_nfIpcStatus, s.body);
    settle();
    // The word is printed for four-byte bodies alone, because wordAt would read past the end of
    // the two-byte one.
    EXPECT_EQ(s.linkDown, qevIpcLinkDown) << s.body.size() << " bytes, word " << (s.body.size() == 4 ? wordAt(s.body, 0) : 0);
  }
  // One line for each real change: the reports with word 2 and the short body must not log either
  // text.
  EXPECT_EQ(1, log_.countContaining("qevRcvIpcStatusCheck() >> HEDUs are disconnected btween NPU and GWU/ECU"));
  EXPECT_EQ(1, log_.countContaining("qevRcvIpcStatusCheck() >> HEDUs are connected btween NPU and GWU/ECU"));
}

TEST_F(TephIpcTest, HandlerGivenAnotherMessageIdDropsIt) {
  struct Case {
    void (*handler)(CeMsg*, CeEntity*, CeConn*);
    const char* line;
  };
  // The handlers are called directly, without the relay. The expected lines print the id, source
  // and length in hexadecimal, so 0x01020304 appears as 1020304.
  const Case cases[] = {
      {qevBlockIpcStatusCheck, "qevBlockIpcStatusCheck() >> Invalid Msg [mid=1020304, src=11, len=04]"},
      {qevBlockIpcMsgReceiver, "qevBlockIpcMsgReceiver() >> Invalid Msg [mid=1020304, src=11, len=04]"},
      {qevBlockYarlMsgReceiver, "qevBlockYarlMsgReceiver() >> Invalid Msg [mid=1020304, src=11, len=04]"},
  };
  for (const Case& c : cases) {
    CeMsg msg;
    msg.head.msgId = 0x01020304;
    msg.head.src = 0x11;
    msg.head.bodyLen = 4;
    msg.body = new char[5]();  // a link-down report, if it were read
    c.handler(&msg, cmBlk.entity, nullptr);
    EXPECT_TRUE(log_.hasLineEndingWith(c.line)) << c.line;
  }
  // The zeroed body would read as word 0 and set this flag, so a value of 0 shows that the status
  // handler stopped at the message id.
  EXPECT_EQ(0u, qevIpcLinkDown);
  EXPECT_FALSE(log_.mentions("qevRcvIpcMsgHandle() >> Task("));
}

TEST_F(TephIpcTest, CardMessagesAreCheckedBeforeTheDispatcherReadsThem) {
  // A complete parameter set: 12 header bytes and 32 of body, 44 in total. The relayed rows reuse
  // it and vary the inner length announced around it.
  const std::string dspPara = cardMsg(CARD_TASK_WIRL, QEV_DSP_PARA, 0, CARD_HDR_LEN + 32);
  struct Case {
    const char* what;
    uint32_t msgId;  // IPCS_rqMsgRelay or GTEPH_rqMsg
    std::string body;
    bool dispatched;
    const char* line;
  };
  // The checks run from the outside in. An announced 100 exceeds the 44 bytes held and fails at
  // the relay header; 30 passes there, but the card's own 44 then exceeds it. The dispatched field
  // says that the dispatcher read the message, not that it was carried out: the 22-byte parameter
  // set has 10 body bytes and is dropped after dispatch.
  const Case cases[] = {
      {"relayed, shorter than the relay header", IPCS_rqMsgRelay, std::string(10, '\x7e'), false,
       "[cb_rqIPCMsgRelay] relayed message dropped: relay body of 10 bytes is shorter than the 24-byte relay header"},
      {"relayed, inner length beyond the body", IPCS_rqMsgRelay, relayBody(dspPara, 100), false,
       "[cb_rqIPCMsgRelay] relayed message dropped: relay header announces 100 inner bytes, the body holds 44"},
      {"relayed, card length beyond the inner length", IPCS_rqMsgRelay, relayBody(dspPara, 30), false,
       "card message dropped: card message length 44 outside 12..30 received"},
      {"relayed parameter set", IPCS_rqMsgRelay, relayBody(dspPara, 44), true,
       " [IPCR] qevRcvIpcMsgHandle(): QEV_DSP_PARA Recieved & Proccess!"},
      {"relayed from the call block", IPCS_rqMsgRelay, relayBody(cardMsg(CARD_TASK_PELVA, QEV_TONE, 3, 15), 15), true,
       " [IPCR] qevRcvIpcMsgHandle(): Not yet ready to service!"},
      {"direct, card length beyond the body", GTEPH_rqMsg, cardMsg(CARD_TASK_WIRL, QEV_ALIVE_REQ, 0, 20, 60), false,
       "card message dropped: card message length 60 outside 12..20 received"},
      {"direct, shorter than the header", GTEPH_rqMsg, std::string("\x7e\x80\x00\x00\x00\x0c", 6), false,
       "card message dropped: card message of 6 bytes is shorter than its 12-byte header"},
      {"direct parameter set with a short body", GTEPH_rqMsg, cardMsg(CARD_TASK_WIRL, QEV_DSP_PARA, 0, 22), true,
       "qevRcvIpcMsgHandle() >> QEV_DSP_PARA body of 10 bytes is shorter than 32: dropped"},
      {"direct keep-alive request", GTEPH_rqMsg, cardMsg(CARD_TASK_WIRL, QEV_ALIVE_REQ, 0x0A45, 12), true,
       "qevRcvIpcMsgHandle() >> Task(20 31) mid(11 00), portNum(0x05)"},
      {"direct, unknown source task", GTEPH_rqMsg, cardMsg(0x55, 1, 0, 12), true,
       " [IPCR] qevRcvIpcMsgHandle(): UNKNOWN Message sTask(0x55)!"},
  };
  connectRelay();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a dispatcher line from an earlier row would satisfy or spoil the last check of
    // this one.
    log_.clear();
    ceMsgNoteReset();  // each case's line as the first of its sender
    relaySend(c.msgId, c.body);
    EXPECT_TRUE(runUntil([&] { return log_.mentions(c.line); }, 2000)) << log_.text();
    // Checked after the row's own line has appeared, so for a refused message the absence of the
    // dispatcher line is not just a matter of looking too early.
    EXPECT_EQ(c.dispatched, log_.mentions("qevRcvIpcMsgHandle() >> Task("));
  }
}
