// The framework's OAMS handlers, answered to a raw peer that made a valid
// handshake.
#include "cm/CmUtilOams.h"

#include "ce/CeTestWorld.h"
#include "ulog/ULogCfg.h"

using namespace cetest;

namespace {

// Binds each request id to the handler under test. TEST_MSG_A goes to recordMsg instead, which
// gives the tests a marker message whose arrival can be waited for in msgsSeen.
const CeMsgHandler oamsTable[] = {
    {"OAMS_rqHeartbeat", OAMS_rqHeartbeat, 1, cmUtilProcHeartbeat},
    {"OAMS_rqLogLevel", OAMS_rqLogLevel, 1, cmUtilProcRqLogLevel},
    {"OAMS_ctChgLogLev", OAMS_ctChgLogLev, 1, cmUtilProcChgLogLev},
    {"OAMS_rqSwVer", OAMS_rqSwVer, 1, cmUtilProcSwVer},
    {"TEST_A", TEST_MSG_A, 1, recordMsg},
    {nullptr, 0, 1, nullptr},
};

// Builds a message body from 32-bit words exactly as they lie in memory, without byte swapping, so
// bodies are compared in host order while headers need ceMsgHeadToHost.
std::string words(std::initializer_list<uint32_t> list) {
  std::string out;
  for (uint32_t w : list) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

// Runs a block entity with the handler table behind a listening connection and talks to it through
// a plain socket. Most tests write wire bytes to peer_ and read the answer back; a few call a
// handler directly with conn_ to control the stack or the connection state.
class CmUtilOamsTest : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    block_ = new CeEntity(ENT_B, SYS_1, CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL, CE_BUFF_LEN_BLOCK,
                          CE_ENTITY_GROW_BLOCK);
    entities_.push_back(block_);
    block_->registerMsgHandler(oamsTable);
    server_ = listenOn(block_);
    peer_ = rawClient(server_, ENT_A, &conn_);
    cmUtilSetSupervisorEntId(ENT_A);  // the raw peer plays the supervisor
  }
  void TearDown() override {
    // The supervisor id is not part of the fixture, so it is reset here to keep the next test from
    // inheriting it.
    cmUtilSetSupervisorEntId(0);
    World::TearDown();
  }

  // The next reply on the raw peer: header in host order, and the body.
  CeMsgHead reply(std::string* body) {
    CeMsgHead h;
    // If the read comes up short, the caller gets a header full of 0xEE, which fails its
    // comparisons instead of passing by chance on zeros.
    memset(&h, 0xEE, sizeof h);
    std::string head = rawRead(peer_, CE_MSG_HEAD_LEN);
    EXPECT_EQ(CE_MSG_HEAD_LEN, head.size());
    // The size is tested again because EXPECT_EQ lets the function go on, and copying a full
    // header from a shorter string would read past its end. ASSERT_EQ cannot be used in a function
    // that returns a value.
    if (head.size() != CE_MSG_HEAD_LEN) return h;
    memcpy(&h, head.data(), sizeof h);
    ceMsgHeadToHost(&h);
    *body = h.bodyLen ? rawRead(peer_, h.bodyLen) : std::string();
    return h;
  }

  // Checks the header fields other than the id and the body length, so that neither request values
  // nor stack contents leak into a reply.
  static void expectZeroWords(const CeMsgHead& h) {
    EXPECT_EQ(0u, h.src);
    EXPECT_EQ(0u, h.dest);
    EXPECT_EQ(0u, h.param1);
    EXPECT_EQ(0u, h.param2);
    for (uint8_t b : h.rest) EXPECT_EQ(0, b);
  }

  CeEntity* block_ = nullptr;
  CeConn* server_ = nullptr;
  CeConn* conn_ = nullptr;
  int peer_ = -1;
};

// Leaves the stack below the caller full of 0xA5 bytes, where the next
// call's reply buffer will lie.
__attribute__((noinline)) void dirtyStack() {
  // Twice the size of a message buffer, so the pattern still covers the reply buffer if the next
  // frame lays it out a little differently. Without volatile the stores could be dropped, as
  // nobody reads the array.
  volatile unsigned char junk[2 * sizeof(CeMsgBuf)];
  for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

}  // namespace

TEST_F(CmUtilOamsTest, HeartbeatIsAnsweredWithItsOwnIdAndLength) {
  // Length 0 shows that no body is invented, and length 8 that the second word is cleared too; the
  // request is filled with 0x7f so a copied body would be noticed.
  for (uint32_t len : {0u, 8u}) {
    rawWrite(peer_, wireMsg(OAMS_rqHeartbeat, std::string(len, '\x7f'), 5, 6));
    std::string body;
    CeMsgHead h = reply(&body);
    EXPECT_EQ(OAMS_rqHeartbeat, h.msgId) << len;
    EXPECT_EQ(len, h.bodyLen);
    expectZeroWords(h);
    EXPECT_EQ(std::string(len, '\0'), body) << "first word 0, nothing else of the stack";
  }
  // Body word 0 is written, not left to what the buffer held before.
  CeMsg msg;
  msg.head.msgId = OAMS_rqHeartbeat;
  msg.head.bodyLen = 4;
  // Must come directly before the handler call, since any call in between could overwrite the
  // pattern. The handler is called directly for the same reason, without the event loop.
  dirtyStack();
  cmUtilProcHeartbeat(&msg, block_, conn_);
  std::string body;
  CeMsgHead h = reply(&body);
  EXPECT_EQ(4u, h.bodyLen);
  EXPECT_EQ(std::string(4, '\0'), body);
  // Nothing may remain unread, so exactly the one reply was sent.
  EXPECT_EQ("", rawPeek(peer_));
}

TEST_F(CmUtilOamsTest, HeartbeatLongerThanTheBlockWritesGetsTheLongestEcho) {
  // The block reads up to 50032 body bytes but writes 40032 at most.
  rawWrite(peer_, wireMsg(OAMS_rqHeartbeat, std::string(45000, 'h')));
  std::string body;
  CeMsgHead h = reply(&body);
  EXPECT_EQ(OAMS_rqHeartbeat, h.msgId);
  // The 45000 bytes asked for are reduced to the 40032 the block can send behind the header,
  // instead of the reply being dropped.
  EXPECT_EQ(CE_BUFF_LEN_BLOCK - CE_MSG_HEAD_LEN, h.bodyLen);
  EXPECT_EQ(std::string(CE_BUFF_LEN_BLOCK - CE_MSG_HEAD_LEN, '\0'), body);
  EXPECT_EQ(0, log_.countContaining("[cmUtilProcHeartbeat] Send Fail"));
}

TEST_F(CmUtilOamsTest, LogLevelChangeIsTakenFromTheSupervisorOnly) {
  // The bit is set first, because "-FILE" would otherwise change nothing and a wrongly accepted
  // message would go unnoticed.
  uLogCtx.logLev |= ULOG_FILE;
  const uint32_t lev = uLogCtx.logLev;
  cmUtilSetSupervisorEntId(0x01000900);
  // The explicit length of 6 keeps the terminator in the body; building the string from the
  // pointer alone would drop it.
  for (int i = 0; i < 3; ++i) rawWrite(peer_, wireMsg(OAMS_ctChgLogLev, std::string("-FILE\0", 6)));
  // Messages of one connection arrive in order, so once this one is recorded the three refused
  // changes have been handled and the level can be checked.
  rawWrite(peer_, wireMsg(TEST_MSG_A, "after"));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 1; }));
  EXPECT_EQ(lev, uLogCtx.logLev);
  // One line per peer and message id; the repeats are only counted.
  EXPECT_EQ(1, log_.countContaining("ERROR:OAMS_ctChgLogLev(4000005) from entId(1000100) at 127.0.0.1 ignored: "
                                    "only the supervisor sends it"))
      << log_.text();

  // The same message from the same peer now takes effect, which shows that only the sender's id
  // decided.
  cmUtilSetSupervisorEntId(ENT_A);
  rawWrite(peer_, wireMsg(OAMS_ctChgLogLev, std::string("-FILE\0", 6)));
  ASSERT_TRUE(runUntil([&] { return uLogCtx.logLev != lev; }));
  EXPECT_EQ(lev & ~ULOG_FILE, uLogCtx.logLev);
}

TEST_F(CmUtilOamsTest, LogLevelQueryReturnsTheTwoWordsAndTheLevel) {
  uLogCtx.logLev |= ULOG_FILE;
  rawWrite(peer_, wireMsg(OAMS_rqLogLevel, words({5, 6})));
  std::string body;
  CeMsgHead h = reply(&body);
  EXPECT_EQ(OAMS_rsLogLevel, h.msgId);
  // The two request words come back first and the level follows as the third, 3 x 4 = 12 bytes.
  EXPECT_EQ(12u, h.bodyLen);
  expectZeroWords(h);
  EXPECT_EQ(words({5, 6, uLogCtx.logLev}), body);
  EXPECT_TRUE(log_.mentions("[cmUtilProcRqLogLevel] Send (" + std::to_string(int(uLogCtx.logLev)) + ") Sucess Dest " +
                            "1000100"));

  // A short request: only its own bytes come back, no leftovers of an
  // earlier message in the read buffer.
  rawWrite(peer_, wireMsg(TEST_MSG_A, std::string(64, 'Z')) + wireMsg(OAMS_rqLogLevel, words({9})));
  // The absent second word has to read as 0; leftovers of the message before would show as 'Z'
  // bytes.
  h = reply(&body);
  EXPECT_EQ(words({9, 0, uLogCtx.logLev}), body);
}

TEST_F(CmUtilOamsTest, SoftwareVersionTexts) {
  rawWrite(peer_, wireMsg(OAMS_rqSwVer, words({3, 4})));
  std::string body;
  CeMsgHead h = reply(&body);
  EXPECT_EQ(OAMS_rsSwVer, h.msgId);
  // Has to stop the test on a mismatch, because the offsets below rely on the length: two words,
  // then the version text at 8 and the build text at 8 + 256 = 264.
  ASSERT_EQ(CM_SWVER_BODY_LEN, body.size());
  EXPECT_EQ(words({3, 4}), body.substr(0, 8));
  EXPECT_EQ(0, body.compare(8, 5, "@(#) "));
  std::string version = body.substr(8, 256);
  std::string build = body.substr(264, 256);
  EXPECT_STREQ(cmUtilVersionText(), version.c_str());
  EXPECT_STREQ(cmUtilBuildText(), build.c_str());
  // Compares the rest of the field byte by byte, since the string comparison above stops at the
  // first zero.
  EXPECT_EQ(std::string(256 - strlen(cmUtilBuildText()), '\0'), build.substr(strlen(cmUtilBuildText())));
  // The date takes 11 characters and the time 8, with no blank between them.
  EXPECT_EQ(19u, strlen(cmUtilBuildText()));  // "Mmm dd yyyyhh:mm:ss"
}

TEST_F(CmUtilOamsTest, NoReplyWithoutAConnectedConnection) {
  // The connection is only requested and the event loop is not run afterwards, so it is still
  // unconnected when the handlers try to reply.
  CeConn* pending = block_->requestConnection(0x01000900, "127.0.0.1", 9, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, pending);
  CeMsg msg;
  msg.head.msgId = OAMS_rqHeartbeat;
  msg.head.bodyLen = 0;
  cmUtilProcHeartbeat(&msg, block_, pending);
  EXPECT_EQ(1, log_.countContaining("[cmUtilProcHeartbeat] Send Fail Dest 1000900"));
  msg.head.msgId = OAMS_rqLogLevel;
  cmUtilProcRqLogLevel(&msg, block_, pending);
  EXPECT_EQ(1, log_.countContaining("[cmUtilProcRqLogLevel] Send Fail Dest 1000900"));
}

TEST_F(CmUtilOamsTest, LogLevelChangeFlipsExactlyTheNamedBits) {
  // One bit starts set and the other clear, so both halves of the change below have a visible
  // effect.
  const uint32_t before = (uLogCtx.logLev | ULOG_INFO) & ~ULOG_DEB0;
  uLogCtx.logLev = before;
  const uint32_t mask = uLogCtx.procMask;
  // The 11 characters and the terminator make 12 bytes. The lower-case name shows that case does
  // not matter.
  rawWrite(peer_, wireMsg(OAMS_ctChgLogLev, std::string("+deb0 -INFO\0", 12)));
  ASSERT_TRUE(runUntil([&] { return uLogCtx.logLev != before; }));
  EXPECT_EQ((before | ULOG_DEB0) & ~ULOG_INFO, uLogCtx.logLev);
  EXPECT_EQ(mask, uLogCtx.procMask);
}

TEST_F(CmUtilOamsTest, EmptyLogLevelChangeChangesNothing) {
  // Text left in the read buffer by an earlier message must not be applied.
  rawWrite(peer_, wireMsg(TEST_MSG_A, std::string("-CRIT -MAJ -MIN -DEB3\0", 22)));
  // Waits until the first text has been through the read buffer before the empty message follows
  // it.
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 1; }));
  const uint32_t lev = uLogCtx.logLev;
  const uint32_t mask = uLogCtx.procMask;
  rawWrite(peer_, wireMsg(OAMS_ctChgLogLev, ""));
  // A change that does nothing leaves no level to wait for, so the log line tells when the message
  // has been handled.
  ASSERT_TRUE(runUntil([&] { return log_.mentions("[cmUtilProcChgLogLev] empty body from 1000100"); }));
  EXPECT_EQ(lev, uLogCtx.logLev);
  EXPECT_EQ(mask, uLogCtx.procMask);
}

TEST_F(CmUtilOamsTest, OverlongLogLevelChangeIsCutWithALine) {
  const uint32_t before = uLogCtx.logLev & ~ULOG_DEB0;
  uLogCtx.logLev = before;
  // The change fits; the padding behind it does not.
  std::string text = "+deb0" + std::string(600, ' ');
  rawWrite(peer_, wireMsg(OAMS_ctChgLogLev, text));
  // The body is 5 + 600 = 605 characters without a terminator. The change stands at the front, so
  // it survives the cut to 511.
  ASSERT_TRUE(runUntil([&] { return uLogCtx.logLev != before; }));
  EXPECT_EQ(before | ULOG_DEB0, uLogCtx.logLev);
  EXPECT_EQ(1, log_.countContaining("[cmUtilProcChgLogLev] change text of 605 characters from 1000100 cut to 511"));
}
