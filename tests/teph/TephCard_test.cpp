// Card messages of the call block PELVA and the configuration block WIRL
// through the block's handlers (relayed and direct) into the channel
// mailboxes, the FoIP ring and the IPCW queue; the IPCW thread's card
// messages and the announcements as the relay receives them.
#include "TephCardFixture.h"
#include "teph/mail_backlog.h"

using namespace tephtest;

namespace {

// A QEV_MGCP body: peer 10.0.0.5:40000/40001, codec 2, the media type
// given, both SRTP keys patterned.
std::string mgcpBody(uint8_t mediaType, size_t len = QEV_MGCP_BODY_SRTP) {
  std::string b(QEV_MGCP_BODY_SRTP, '\0');
  const int head[] = {10, 0, 0, 5};
  for (int i = 0; i < 4; ++i) b[i] = char(head[i]);
  for (int i = 4; i < 16; ++i) b[i] = char(0x77);  // not read
  b[16] = char(0x9C), b[17] = char(0x40), b[18] = char(0x9C), b[19] = char(0x41);
  const int tail[] = {2, mediaType, 3, 20, 1, 30, 31, 0x55, 1, 2, 1, 101};
  for (int i = 0; i < 12; ++i) b[20 + i] = char(tail[i]);
  for (int i = 0; i < MGCP_KEY_LEN; ++i) b[36 + i] = char(0xA0 + i), b[75 + i] = char(0xC0 + i);
  b.resize(len);
  return b;
}

// The record the block must queue for it on channel ch.
std::string mgcpRecord(uint8_t mediaType, int ch, uint8_t type) {
  std::string r(MGCP_MAIL_LEN, '\0');
  r[0] = 2, r[2] = char(type), r[6] = char(ch);
  r[8] = 5, r[11] = 10;                          // 10.0.0.5, host order little-endian
  r[24] = char(0x40), r[25] = char(0x9C);        // 40000
  r[26] = char(0x41), r[27] = char(0x9C);        // 40001
  const int f[] = {11, mediaType, 3, 20, 1, 30, 31, 0, 1, 2, 1, 101};
  for (int i = 0; i < 12; ++i) r[28 + i] = char(f[i]);
  if (mediaType != 0)
    for (int i = 0; i < MGCP_KEY_LEN; ++i) r[44 + i] = char(0xA0 + i), r[83 + i] = char(0xC0 + i);
  return r;
}

}  // namespace

TEST_F(TephCardTest, MgcpRelayedAndDirect) {
  struct Case {
    const char* name;
    bool relayed;
    int ch;
    uint8_t mediaType;
    size_t bodyLen;
    int ready;
    const char* line;  // the drop's line, null when it is queued
  } cases[] = {
      {"create relayed", true, 5, 0, QEV_MGCP_BODY_SRTP, 1, nullptr},
      {"create direct", false, 5, 0, QEV_MGCP_BODY_SRTP, 1, nullptr},
      {"create SRTP", true, 5, 1, QEV_MGCP_BODY_SRTP, 1, nullptr},
      {"plain, 32 bytes", false, 5, 0, QEV_MGCP_BODY_MIN, 1, nullptr},
      {"channel = qev_max_ch", true, CARD_TEST_CHANNELS, 0, QEV_MGCP_BODY_SRTP, 1,
       "[IPC] ipcMgcpProc(): Invalid ch_no 16 !"},
      {"not ready", false, 5, 0, QEV_MGCP_BODY_SRTP, 0, " [IPCR] qevRcvIpcMsgHandle(): Not yet ready to service!"},
      {"short plain", true, 5, 0, 31, 1, "QEV_MGCP body of 31 bytes is shorter than 32: dropped"},
      {"SRTP without keys", false, 5, 2, 113, 1, "QEV_MGCP body of 113 bytes is shorter than 114: dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    voipReady = c.ready;
    call_info[5].mgcp_flag = 7;
    toTeph(card(CARD_TASK_PELVA, QEV_MGCP, MGCP_CRCX, c.ch, mgcpBody(c.mediaType, c.bodyLen)), c.relayed);
    if (c.line == nullptr) {
      EXPECT_EQ(mgcpRecord(c.mediaType, c.ch, MGCP_CRCX), mail(c.ch));
      EXPECT_EQ(0, call_info[5].mgcp_flag);
      EXPECT_TRUE(log_.mentions("ipcMgcpProc Mail Send Success!!! : IPCR -> MGCPQ[05], mgcp_msgid(1), "
                                "ipAddr(0x0a000005), rtpPort(40000), mediaType(" +
                                std::to_string(c.mediaType) + ")"));
    } else {
      EXPECT_TRUE(log_.hasLineEndingWith(c.line)) << log_.text();
      for (int ch = 0; ch < CARD_TEST_CHANNELS; ++ch) EXPECT_EQ("", mail(ch)) << ch;
    }
  }
}

TEST_F(TephCardTest, ToneDtmfFaxAndCallClear) {
  // DTMF: the count is cut to 16 digits.
  std::string digits = bytes({0, 20});
  for (int i = 0; i < 20; ++i) digits.push_back(char(i % 16));
  toTeph(card(CARD_TASK_PELVA, QEV_DTMF, 0, 3, digits), true);
  std::string rec = mail(3);
  ASSERT_EQ(size_t(MGCP_DTMF_LEN), rec.size());
  EXPECT_EQ(bytes({2, 0, 8, 0, 0, 0, 3, 0, 16}), rec.substr(0, 9));
  EXPECT_EQ(digits.substr(2, 16), rec.substr(9, 16));
  EXPECT_EQ(std::string(3, '\0'), rec.substr(25));
  // A digit code the DSP does not know drops the message.
  toTeph(card(CARD_TASK_PELVA, QEV_DTMF, 0, 3, bytes({0, 2, 1, 16})), false);
  EXPECT_EQ("", mail(3));
  EXPECT_TRUE(log_.hasLineEndingWith("QEV_DTMF digit 1 is code 16: dropped"));
  // A count promising more digits than arrived.
  toTeph(card(CARD_TASK_PELVA, QEV_DTMF, 0, 3, bytes({0, 4, 1, 2})), false);
  EXPECT_EQ("", mail(3));

  // Tone on: 12 bytes; on a fax channel dropped.
  toTeph(card(CARD_TASK_PELVA, QEV_TONE, 1, 4, bytes({9, 8, 7})), true);
  EXPECT_EQ(bytes({2, 0, 7, 0, 0, 0, 4, 0, 9, 8, 7, 0}), mail(4));
  call_info[4].fax_flag = 1;
  toTeph(card(CARD_TASK_PELVA, QEV_TONE, 0, 4, bytes({9, 8, 7})), false);
  EXPECT_EQ("", mail(4));
  EXPECT_TRUE(log_.hasLineEndingWith(" [IPCR] ipcToneProc : Not Send Tone Msg when fax mode [04]"));

  // Delete on a fax channel waits in the FoIP ring; create goes to the mailbox.
  toTeph(card(CARD_TASK_PELVA, QEV_MGCP, MGCP_DLCX, 4, mgcpBody(0)), true);
  EXPECT_EQ("", mail(4));
  ASSERT_EQ(1, qevFoipCount());
  uint8_t held[QEV_FOIP_RECORD_LEN];
  ASSERT_EQ(1, qevFoipTake(held));
  EXPECT_EQ(mgcpRecord(0, 4, MGCP_DLCX), std::string(reinterpret_cast<char*>(held), sizeof held));
  toTeph(card(CARD_TASK_PELVA, QEV_MGCP, MGCP_CRCX, 4, mgcpBody(0)), true);
  EXPECT_EQ(mgcpRecord(0, 4, MGCP_CRCX), mail(4));

  // Call clear: channel 2 active, 9 in fax mode (4 left from above cleared).
  call_info[4].fax_flag = 0;
  call_info[2].dsp_audio_status = QEV_CH_PRESENT;
  call_info[9].fax_flag = 1;
  toTeph(card(CARD_TASK_WIRL, QEV_CALL_CLEAR, 0, 0, ""), true);
  std::string del(MGCP_MAIL_LEN, '\0');
  del[0] = 2, del[2] = 2;
  for (int ch = 0; ch < CARD_TEST_CHANNELS; ++ch) {
    del[6] = char(ch);
    EXPECT_EQ(ch == 2 || ch == 9 ? del : std::string(), mail(ch)) << ch;
    EXPECT_EQ("", mail(ch)) << ch;
  }
  callInfoResetAll();
  toTeph(card(CARD_TASK_WIRL, QEV_CALL_CLEAR, 0, 0, ""), false);
  for (int ch = 0; ch < CARD_TEST_CHANNELS; ++ch) EXPECT_EQ("", mail(ch)) << ch;
}

TEST_F(TephCardTest, FoipRingRefusesWhenFull) {
  uint8_t rec[QEV_FOIP_RECORD_LEN] = {2, 0, 4};
  for (int i = 0; i < QEV_FOIP_RING_SIZE - 1; ++i) {
    rec[6] = uint8_t(i);
    ASSERT_EQ(0, ipcFaxMsgSave(rec)) << i;
  }
  EXPECT_EQ(-1, ipcFaxMsgSave(rec));
  EXPECT_TRUE(log_.mentions("FoIP ring full (in 63, out 0)"));
  uint8_t out[QEV_FOIP_RECORD_LEN];
  for (int i = 0; i < QEV_FOIP_RING_SIZE - 1; ++i) {
    ASSERT_EQ(1, qevFoipTake(out));
    EXPECT_EQ(i, out[6]);  // none overwritten
  }
  EXPECT_EQ(0, qevFoipTake(out));
}

// The event loop never waits on a full mailbox: the record waits in the
// channel's backlog instead.
TEST_F(TephCardTest, MailboxFullHoldsWithoutWaiting) {
  // Fill channel 1's queue to its byte limit, then one more.
  struct msqid_ds ds;
  ASSERT_EQ(0, msgctl(MGCPQ[1].load(), IPC_STAT, &ds));
  size_t fit = ds.msg_qbytes / MGCP_MAIL_LEN;
  std::string body = mgcpBody(0);
  for (size_t i = 0; i < fit; ++i) ipcMgcpProc(reinterpret_cast<const uint8_t*>(body.data()), 1, MGCP_CRCX);
  log_.clear();
  ipcMgcpProc(reinterpret_cast<const uint8_t*>(body.data()), 1, MGCP_CRCX);  // returns: nothing drains the queue
  EXPECT_TRUE(log_.mentions("MGCPQ[01] full: record of type 1 held (1 waiting)"));
  EXPECT_EQ(1, mailboxHeld(1));
  // Each record that finds the mailbox full and no backlog is held at once.
  // Ten of them take a few milliseconds; a wait of a tenth of a second
  // before each holding would take a second at the least, a span no
  // loaded machine adds to ten short calls.
  constexpr int kHolds = 10;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kHolds; ++i) {
    mailboxReset();
    ipcMgcpProc(reinterpret_cast<const uint8_t*>(body.data()), 1, MGCP_CRCX);
  }
  long tookMs =
      long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
  EXPECT_EQ(1, mailboxHeld(1));
  EXPECT_EQ(1 + kHolds, log_.countContaining("MGCPQ[01] full: record of type 1 held (1 waiting)"));
  EXPECT_LT(tookMs, kHolds * 100) << "milliseconds for " << kHolds << " holds";
  mailboxReset();
}

TEST_F(TephCardTest, AnnouncementsAndKeepAliveGolden) {
  const uint8_t mac[6] = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
  memcpy(qevOwnIf.mac, mac, 6);
  qevOwnIf.ipAddr = 0xC0A8010A;  // 192.168.1.10
  startIpcw();
  uint16_t pp = destPort(0);
  std::string head = bytes({0x7e, 0x80, pp >> 8, pp & 0xFF, 0, 0x2c, 0, 0, 0x20, 0x31, 0x20, 0});
  std::string body = bytes({0, 0}) + std::string("1.0.0.0") + std::string(9, '\0') + bytes({0, 0}) +
                     std::string(reinterpret_cast<const char*>(mac), 6) + bytes({192, 168, 1, 10, 0, 0});
  qevParaReady = 1;
  EXPECT_EQ(0, cfgSendQevStartMsg());
  EXPECT_EQ(0, qevParaReady.load());
  EXPECT_EQ(0, cfgSendQevActiveMsg());
  ASSERT_TRUE(runUntil([] { return relayedCards().size() == 2; }));
  EXPECT_EQ(head + body, relayedCards()[0]);
  std::string active = head + body;
  active[CARD_OFF_CODE] = 0x25;
  EXPECT_EQ(active, relayedCards()[1]);
  EXPECT_EQ(WIRL_rqMsg, le32(relayRx[0].body, 16));  // the relay header's inner id

  // Keep-alive: none during the card-start wait, then an answer.
  relayRx.clear();
  qevCardStartWait = 1;
  qevSecondsCount = 40;
  toTeph(card(CARD_TASK_WIRL, QEV_ALIVE_REQ, 0, 0, ""), true);
  EXPECT_TRUE(log_.hasLineEndingWith(" [IPCR] ipcAliveProc Waiting for card start messages from MCP..."));
  EXPECT_EQ(0u, qevAliveTime);
  qevCardStartWait = 0;
  toTeph(card(CARD_TASK_WIRL, QEV_ALIVE_REQ, 0, 0, ""), false);
  ASSERT_TRUE(runUntil([] { return relayedCards().size() == 1; }));
  EXPECT_EQ(bytes({0x7e, 0x80, pp >> 8, pp & 0xFF, 0, 0x14, 0, 0, 0x20, 0x31, 0x21, 0, 0, 0}) +
                std::string(reinterpret_cast<const char*>(mac), 6),
            relayedCards()[0]);
  EXPECT_EQ(40u, qevAliveTime);
  settle();
  EXPECT_EQ(1u, relayedCards().size());  // the wait's request got none later either
}

// Each check past 30 s of silence writes the debug line, and that is all
// a silence writes: a request that comes again after one is answered and
// its time kept like any other, with no line of its own.
TEST_F(TephCardTest, MissingKeepAliveIsTracedAtEveryCheck) {
  qevAliveCheck(30);
  qevAliveCheck(31);
  qevAliveCheck(36);
  qevAliveCheck(41);
  EXPECT_EQ(1, log_.countContaining("qevAliveCheck Waiting for QEV_ALIVE_REQ message from WIRL (cur time(31), recv time(0))"));
  EXPECT_EQ(3, log_.countContaining("Waiting for QEV_ALIVE_REQ"));
  for (const std::string& line : log_.lines()) {
    if (line.find("Waiting for QEV_ALIVE_REQ") != std::string::npos) {
      EXPECT_NE(std::string::npos, line.find("DB3")) << line;
    }
  }
  qevSecondsCount = 42;
  log_.clear();
  ipcAliveProc();
  EXPECT_EQ(42u, qevAliveTime);
  const std::vector<std::string> answered = log_.lines();
  ASSERT_EQ(1u, answered.size()) << log_.text();
  EXPECT_TRUE(testEndsWith(answered[0], " [CFG_START] Send QEV_ALIVE_ACK message send OK!(IPCR -> CFG)")) << answered[0];
  qevAliveCheck(46);
  qevAliveCheck(72);
  EXPECT_EQ(1u, log_.lines().size()) << log_.text();
  // The next silence is counted from the kept time.
  qevAliveCheck(73);
  EXPECT_EQ(1, log_.countContaining("qevAliveCheck Waiting for QEV_ALIVE_REQ message from WIRL (cur time(73), recv time(42))"));
  EXPECT_EQ(2u, log_.lines().size());
}

TEST_F(TephCardTest, IpcwRecordsBecomeCardMessages) {
  startIpcw();
  struct Case {
    const char* name;
    uint8_t sender, dst, code, sub;
    uint16_t ch, len;
    int sent;  // card length at the relay, 0 for nothing
  } cases[] = {
      {"length 200", 2, 0x20, 0x21, 3, 0, 200, 140},
      {"header only", 1, 0x22, 0x24, 0, 0, 8, 12},
      {"wrong sender", 3, 0x20, 0x21, 0, 0, 16, 0},
      {"wrong code", 2, 0x20, 0x23, 0, 0, 16, 0},
      {"length 5", 2, 0x20, 0x21, 0, 0, 5, 0},
      {"other task", 2, 0x24, 0x21, 0, 0, 16, 0},
      {"event on channel 9", 1, 0x22, 0x22, 1, 9, 16, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relayRx.clear();
    uint8_t rec[IPCW_RECORD_MAX];
    for (int i = 0; i < IPCW_RECORD_MAX; ++i) rec[i] = uint8_t(i);
    ipcwRecordHead(rec, c.sender, c.dst, c.code, c.sub, c.ch, c.len);
    ASSERT_EQ(0, ipcwPut(rec, sizeof rec));
    // A heartbeat record behind it shows when the thread has passed it.
    uint8_t mark[16] = {};
    ipcwRecordHead(mark, 2, 0x20, 0x21, 0x7F, 0, 16);
    ASSERT_EQ(0, ipcwPut(mark, sizeof mark));
    ASSERT_TRUE(runUntil([] {
      auto cards = relayedCards();
      return !cards.empty() && uint8_t(cards.back()[CARD_OFF_SUB]) == 0x7F;
    }));
    std::vector<std::string> cards = relayedCards();
    ASSERT_EQ(c.sent ? 2u : 1u, cards.size());
    if (!c.sent) continue;
    const std::string& m = cards[0];
    ASSERT_EQ(size_t(c.sent), m.size());
    EXPECT_EQ(uint32_t(c.sent), uint32_t(uint8_t(m[4]) << 8 | uint8_t(m[5])));
    EXPECT_EQ(bytes({0, 0, c.dst, 0x31, c.code, c.sub}), m.substr(6, 6));
    for (int i = CARD_HDR_LEN; i < c.sent; ++i) EXPECT_EQ(uint8_t(i - 4), uint8_t(m[size_t(i)])) << i;
    uint16_t port = uint16_t(uint8_t(m[2]) << 8 | uint8_t(m[3]));
    EXPECT_EQ(destPort(c.code == 0x22 ? c.ch : 0), port);
    if (c.code == 0x22) {
      EXPECT_EQ(9, port & 0x3F);
    }
    EXPECT_EQ(c.dst == 0x22 ? PELVA_rqMsg : WIRL_rqMsg, le32(relayRx[0].body, 16));
  }
  EXPECT_TRUE(log_.hasLineEndingWith("[IPC] IPCW_main() : msg length is over(204), msgId(33), subId(3)!!"));
  EXPECT_TRUE(log_.hasLineEndingWith("[IPC] IPCW_main() : Wrong Message Length(0x09), msgId(33), subId(0)!!"));
  EXPECT_TRUE(log_.hasLineEndingWith("[IPC] IPCW_main() : Wrong Sender ID(0x03)!!"));
}
