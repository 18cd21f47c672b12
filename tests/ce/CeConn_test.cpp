// Connections: the handshake on the wire and its check, client retries,
// listening with retry, the same entity id from two sockets or from two
// entities dialing each other, and accept without descriptors.
#include <sys/resource.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "CeTestWorld.h"

using namespace cetest;

namespace {

uint32_t word(const std::string& bytes, size_t index) {
  uint32_t w;
  memcpy(&w, bytes.data() + 4 * index, 4);
  return ntohl(w);
}

std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%x", v);
  return buf;
}

class CeConnTest : public World {};

}  // namespace

TEST_F(CeConnTest, TwoEntitiesShakeHandsAndCarryAMessage) {
  CeEntity* a = makeEntity(ENT_A);
  CeEntity* b = makeEntity(ENT_B);

  // What a client puts on the wire first: four big-endian words.
  uint16_t rawPort = 0;
  int lfd = rawListen(&rawPort);
  CeConn* probe = connectTo(a, 0x0E000100, rawPort);
  ASSERT_NE(nullptr, probe);
  int peer = rawAccept(lfd);
  std::string auth = rawRead(peer, 16);
  ASSERT_EQ(16u, auth.size());
  uint32_t code = 0;
  ASSERT_EQ(1, ceAuthCode(ENT_A, &code));
  EXPECT_EQ(ENT_A, word(auth, 0));
  EXPECT_EQ(SYS_1, word(auth, 1));
  EXPECT_EQ(uint32_t(clockNow.tv_sec), word(auth, 2));
  EXPECT_EQ(code, word(auth, 3));
  EXPECT_EQ(1, log_.countEnding("INFO:ClientAuthSend ent[" + hex(htonl(ENT_A)) + "] sys[" + hex(htonl(SYS_1)) +
                                "] currTime[" + std::to_string(int(htonl(uint32_t(clockNow.tv_sec)))) + "]"));
  EXPECT_FALSE(log_.mentions(hex(code))) << "the access code went into the log";
  EXPECT_FALSE(log_.mentions(hex(htonl(code))));

  // Entity to entity: both hooks see the connection up.
  CeConn* server = listenOn(b);
  ASSERT_NE(nullptr, server);
  CeConn* client = connectTo(a, ENT_B, server->portNum);
  ASSERT_NE(nullptr, client);
  ASSERT_TRUE(runUntil([&] { return b->findConnected(ENT_A) != nullptr; }));
  CeConn* accepted = b->findConnected(ENT_A);
  EXPECT_TRUE(sawState(client, CeCONNECTED));
  EXPECT_TRUE(sawState(accepted, CeCONNECTED));
  EXPECT_EQ(CeGServer, accepted->choice);
  EXPECT_STREQ("127.0.0.1", accepted->hostName);
  EXPECT_EQ(ntohs(client->mLocAddr.sin_port), accepted->portNum);

  CeMsgBuf buf;
  fillMsg(&buf, TEST_MSG_A, std::string("hello\0world", 11), 0x11223344);
  buf.head.param2 = 0x55667788;
  for (int i = 0; i < 24; ++i) buf.head.rest[i] = uint8_t(0xA0 + i);
  ASSERT_EQ(1, client->send(&buf));
  // The sender's header is left in network order.
  EXPECT_EQ(htonl(11u), buf.head.bodyLen);
  EXPECT_EQ(htonl(TEST_MSG_A), buf.head.msgId);
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 1; }));
  const MsgSeen& got = msgsSeen[0];
  EXPECT_EQ(b, got.entity);
  EXPECT_EQ(accepted, got.conn);
  EXPECT_EQ(11u, got.head.bodyLen);
  EXPECT_EQ(TEST_MSG_A, got.head.msgId);
  EXPECT_EQ(ENT_A, got.head.src);
  EXPECT_EQ(ENT_B, got.head.dest);
  EXPECT_EQ(0x11223344u, got.head.param1);
  EXPECT_EQ(0x55667788u, got.head.param2);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(uint8_t(0xA0 + i), got.head.rest[i]) << "byte " << 24 + i;
  EXPECT_EQ(std::string("hello\0world", 11), got.body);

  // And back over the accepted connection.
  fillMsg(&buf, TEST_MSG_B, "pong");
  ASSERT_EQ(1, accepted->send(&buf));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 2; }));
  EXPECT_EQ(a, msgsSeen[1].entity);
  EXPECT_EQ(client, msgsSeen[1].conn);
  EXPECT_EQ("pong", msgsSeen[1].body);
}

TEST_F(CeConnTest, WrongAccessCodeIsResetAtOnce) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  int fd = rawConnect(server->portNum);
  uint32_t wrong = 0;
  ASSERT_EQ(1, ceAuthCode(ENT_A, &wrong));
  wrong ^= 0x100;
  rawWrite(fd, wireAuth(ENT_A, 99, &wrong));
  ASSERT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET"; }));
  EXPECT_EQ(1, log_.countEnding("ERROR: Auth check(net:host):entId(" + hex(htonl(ENT_A)) + ":" + hex(ENT_A) + ")"));
  EXPECT_FALSE(log_.mentions(hex(wrong)));
  EXPECT_EQ(nullptr, b->findConn(ENT_A));
  EXPECT_EQ(0, b->authConns->mHoldEleNum);
  EXPECT_EQ(CeLISTENING, server->state);
}

// Ids without block and instance: their codes hardly depend on the
// multiplier, so even the right code does not let them in.
TEST_F(CeConnTest, IdsWithoutBlockAndInstanceAreReset) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  for (uint32_t id : {0u, 0x80000000u, 0x01000000u}) {
    SCOPED_TRACE(hex(id));
    uint32_t code = 0;
    ASSERT_EQ(1, ceAuthCode(id, &code));
    int fd = rawConnect(server->portNum);
    rawWrite(fd, wireAuth(id, SYS_1, &code) + wireMsg(TEST_MSG_A, "spoofed"));
    ASSERT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET"; }));
    EXPECT_EQ(nullptr, b->findConn(id));
    EXPECT_TRUE(msgsSeen.empty());
    EXPECT_EQ(0, b->authConns->mHoldEleNum);
  }
}

TEST_F(CeConnTest, PeerPresentingTheEntitysOwnIdIsReset) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  // Before and after the entity has its loop-back connection.
  for (int withLoop = 0; withLoop < 2; ++withLoop) {
    CeConn* loop = nullptr;
    if (withLoop) {
      loop = b->requestLoopConn(0, CE_IPV_4);
      ASSERT_NE(nullptr, loop);
      stepMs(CE_LOOP_START_MS);
      pass();
      ASSERT_EQ(loop, b->findConnected(ENT_B));
    }
    int fd = rawConnect(server->portNum);
    rawWrite(fd, wireAuth(ENT_B));
    ASSERT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET"; })) << withLoop;
    // The second refusal within the minute is only counted.
    EXPECT_EQ(1, log_.countContaining("ERROR:Auth entId(" + hex(ENT_B) + ") from 127.0.0.1/"));
    EXPECT_EQ(1, log_.countContaining("refused: the entity's own id"));
    EXPECT_EQ(loop, b->findConnected(ENT_B));
    EXPECT_EQ(withLoop, b->connList->mCount);
    EXPECT_EQ(0, b->authConns->mHoldEleNum);
  }
}

// Refused handshakes leave a trace at production levels: one MIN line per
// party and reason, with the address and never the code; repeats within
// the minute are counted, and the count goes out once it is over.
TEST_F(CeConnTest, RefusedHandshakesAreLoggedOncePerPartyAndReasonAMinute) {
  uLogCtx.logLev = (uLogCtx.logLev & 0xFFu) | ULOG_MIN;  // nothing but MIN lines
  CeEntity* b = makeEntity(ENT_B);
  b->authThrottle->maxMs = 0;  // every wrong code is checked here; the waits have a test of their own
  CeConn* server = listenOn(b);
  const std::string me = "uid " + std::to_string(geteuid());
  uint32_t wrong = 0;
  ASSERT_EQ(1, ceAuthCode(ENT_A, &wrong));
  wrong ^= 0x4000;
  uint32_t zeroIdCode = 0;
  ASSERT_EQ(1, ceAuthCode(0x01000000, &zeroIdCode));
  auto refuse = [&](const std::string& auth, const char* from) {
    int fd = rawConnect(server->portNum, from);
    rawWrite(fd, auth);
    EXPECT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET"; }));
    closeFd(fd);
  };
  auto authLines = [&] { return log_.countContaining(" MIN ERROR:Auth"); };
  // Each case: the start of its line (level, presented id, peer host) and
  // how the line ends; another address of the same user is the same party.
  struct Case {
    const char* what;
    std::string auth;
    const char* from;
    std::string start;
    std::string end;
    size_t lines;
  };
  const Case cases[] = {
      {"wrong code", wireAuth(ENT_A, SYS_1, &wrong), nullptr,
       " MIN ERROR:Auth entId(" + hex(ENT_A) + ") from 127.0.0.1/", "(" + me + ") refused: wrong access code", 1},
      {"zero id", wireAuth(0x01000000, SYS_1, &zeroIdCode), nullptr, " MIN ERROR:Auth entId(1000000) from 127.0.0.1/",
       "refused: an id without block and instance", 1},
      {"wrong code, same user at another address", wireAuth(ENT_A, SYS_1, &wrong), "127.0.0.3",
       " MIN ERROR:Auth entId(" + hex(ENT_A) + ") from 127.0.0.3/", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    refuse(c.auth, c.from);
    std::vector<std::string> got;
    for (const std::string& l : log_.lines())
      if (l.find(c.start) != std::string::npos) got.push_back(l);
    ASSERT_EQ(c.lines, got.size());
    if (c.lines != 0) {
      EXPECT_TRUE(testEndsWith(got[0], c.end)) << got[0];
    }
  }
  EXPECT_EQ(2, authLines());

  // A hundred more from one party and reason: no further line.
  for (int i = 0; i < 100; ++i) refuse(cases[0].auth, nullptr);
  EXPECT_EQ(2, authLines());
  EXPECT_FALSE(log_.mentions(hex(wrong)));
  EXPECT_FALSE(log_.mentions(hex(zeroIdCode)));

  // Once the minute is over, the next accept writes the count.
  stepMs(60000);
  int ok = rawConnect(server->portNum);
  rawWrite(ok, wireAuth(ENT_A));
  ASSERT_TRUE(runUntil([&] { return b->findConnected(ENT_A) != nullptr; }));
  EXPECT_EQ(1, log_.countEnding("ERROR:Auth refused 101 more time(s) in the last minute: " + me + " wrong access code"));
  EXPECT_EQ(3, authLines());
  // And the next refusal from that host starts a new minute with its line.
  refuse(cases[0].auth, nullptr);
  EXPECT_EQ(2, log_.countContaining(cases[0].start));
}

// A wrong access code makes its party wait, the wait doubling up to a
// minute: a handshake of the party that comes during the wait is held
// unanswered and checked when the wait is over, so the party gets one
// checked try per wait however many it sends; a right code is never
// refused for the wait.  Waits follow the monotonic clock: setting the
// date back lengthens none.
TEST_F(CeConnTest, WrongAccessCodesHoldTheirPartysNextHandshakeUntilItsWait) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  const std::string me = "uid " + std::to_string(geteuid());
  uint32_t wrong = 0;
  ASSERT_EQ(1, ceAuthCode(ENT_A, &wrong));
  wrong ^= 0x100;
  auto send = [&](const std::string& auth, const char* from = nullptr) {
    int fd = rawConnect(server->portNum, from);
    rawWrite(fd, auth);
    return fd;
  };
  auto reset = [&](int fd) { return runUntil([&] { return rawPeek(fd) == "RESET"; }); };
  auto heldOne = [&] {
    return runUntil([&] {
      for (uint32_t i = 0; i < b->authConns->mHighWaterId; ++i)
        if (b->authConns->mArray[i]->mUsed && b->authConns->mArray[i]->mValue.held) return true;
      return false;
    });
  };

  ASSERT_TRUE(reset(send(wireAuth(ENT_A, SYS_1, &wrong))));
  EXPECT_EQ(1, log_.countEnding("WARNING:Auth " + me +
                                ": 1 wrong access code(s) in a row, its next handshake is checked in 1000 ms"));
  // The date set back an hour during the wait, then the right code from
  // another address of the same user: held, not refused, and taken once
  // the second of monotonic time is over.
  stepWallMs(-3600000);
  int right = send(wireAuth(ENT_A), "127.0.0.3");
  ASSERT_TRUE(heldOne());
  stepMs(999);
  settle();
  EXPECT_EQ("", rawPeek(right));
  EXPECT_EQ(nullptr, b->findConnected(ENT_A));
  stepMs(1);
  EXPECT_TRUE(runUntil([&] { return b->findConnected(ENT_A) != nullptr; }));
  EXPECT_EQ(1u, b->authThrottle->failures(me));

  // Each wrong code sent during a wait is checked when it ends, and the
  // next wait is twice as long, up to a minute.
  const int64_t waits[] = {2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (size_t n = 0; n < sizeof waits / sizeof waits[0]; ++n) {
    SCOPED_TRACE(n);
    int fd = send(wireAuth(ENT_A, SYS_1, &wrong));
    if (n == 0) {
      ASSERT_TRUE(reset(fd));  // the first wait was over: checked at once
      continue;
    }
    ASSERT_TRUE(heldOne());
    stepMs(waits[n - 1] - 1);
    settle();
    EXPECT_EQ("", rawPeek(fd));
    EXPECT_EQ(uint32_t(n + 1), b->authThrottle->failures(me));
    stepMs(1);
    EXPECT_TRUE(reset(fd));
    EXPECT_EQ(uint32_t(n + 2), b->authThrottle->failures(me));
  }
  EXPECT_EQ(0, b->authConns->mHoldEleNum);
  EXPECT_FALSE(log_.mentions(hex(wrong)));
}

TEST_F(CeConnTest, SilentPeerIsDroppedAfterTenSeconds) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  int fd = rawConnect(server->portNum);
  rawWrite(fd, wireAuth(ENT_A).substr(0, 15));  // one byte short
  ASSERT_TRUE(runUntil([&] { return b->authConns->mHoldEleNum == 1; }));
  settle();
  stepMs(CE_AUTH_TIMEOUT_MS - 1);
  settle();
  EXPECT_EQ(0, log_.countEnding("ERROR:Auth Timeout"));
  EXPECT_EQ("", rawPeek(fd));
  stepMs(1);
  pass();
  EXPECT_EQ(1, log_.countEnding("ERROR:Auth Timeout"));
  EXPECT_EQ(0, b->authConns->mHoldEleNum);
  EXPECT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET"; }));
}

TEST_F(CeConnTest, HandshakeInPiecesAndHandshakeWithFirstMessage) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);

  int split = rawConnect(server->portNum);
  std::string auth = wireAuth(ENT_A);
  rawWrite(split, auth.substr(0, 10));
  settle();
  EXPECT_EQ(nullptr, b->findConn(ENT_A));
  rawWrite(split, auth.substr(10));
  ASSERT_TRUE(runUntil([&] { return b->findConnected(ENT_A) != nullptr; }));

  const uint32_t ent3 = 0x01000300;
  int joined = rawConnect(server->portNum);
  rawWrite(joined, wireAuth(ent3) + wireMsg(TEST_MSG_B, "first") + wireMsg(TEST_MSG_A, ""));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 2; }));
  EXPECT_EQ(b->findConnected(ent3), msgsSeen[0].conn);
  EXPECT_EQ(TEST_MSG_B, msgsSeen[0].head.msgId);
  EXPECT_EQ("first", msgsSeen[0].body);
  EXPECT_EQ(TEST_MSG_A, msgsSeen[1].head.msgId);
  EXPECT_EQ(0u, msgsSeen[1].head.bodyLen);
  // The newest accepted connection is found first.
  EXPECT_EQ(b->findConnected(ent3), b->connList->mHead->mVal);
}

TEST_F(CeConnTest, AccessMultiplierFromAnOwnerOnlyKeyFile) {
  const std::string path = box_.path("/access.key");
  testWriteFile(path, "0x01234567\n");
  ASSERT_EQ(0, chmod(path.c_str(), 0600));
  uint32_t builtIn = 0;
  ASSERT_EQ(1, ceAuthMultiplier(&builtIn));
  setenv(CE_ACCESS_KEY_ENV, path.c_str(), 1);
  ceAuthForget();
  uint32_t mult = 0;
  EXPECT_EQ(1, ceAuthMultiplier(&mult));
  EXPECT_EQ(0x01234567u, mult);

  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  uint32_t oldCode = ENT_A * builtIn;
  int stale = rawConnect(server->portNum);
  rawWrite(stale, wireAuth(ENT_A, SYS_1, &oldCode));
  EXPECT_TRUE(runUntil([&] { return rawPeek(stale) == "RESET"; }));
  stepMs(CE_AUTH_WAIT_FIRST_MS);  // the host's wait after the stale code
  rawClient(server, ENT_A);       // under the file's multiplier

  // Read once: a later change of the file is not seen until forgotten.
  testWriteFile(path, "0x89abcdef\n");
  ASSERT_EQ(0, chmod(path.c_str(), 0600));
  EXPECT_EQ(1, ceAuthMultiplier(&mult));
  EXPECT_EQ(0x01234567u, mult);

  // Readable by others: refused, logged once, and nothing is accepted or sent.
  ASSERT_EQ(0, chmod(path.c_str(), 0644));
  ceAuthForget();
  EXPECT_EQ(0, ceAuthMultiplier(&mult));
  EXPECT_EQ(0, ceAuthMultiplier(&mult));
  EXPECT_EQ(1, log_.countContaining("open to group or other, refused"));
  int refused = rawConnect(server->portNum);
  uint32_t fileCode = 0x01000300u * 0x01234567u;
  rawWrite(refused, wireAuth(0x01000300, SYS_1, &fileCode));
  EXPECT_TRUE(runUntil([&] { return rawPeek(refused) == "RESET"; }));
  EXPECT_EQ(1, log_.countContaining("open to group or other, refused"));

  struct {
    const char* text;
    uint32_t value;  // 0: refused
  } cases[] = {
      {"010\n", 10},          {"0X1f\r\n", 0x1f},     {"4294967295", 0xFFFFFFFFu}, {"0\n", 0},
      {"12x\n", 0},           {"0x100000000\n", 0}, {"4294967296\n", 0},        {"\n", 0},
      {"-5\n", 0},            {"+5\n", 0},          {" 5\n", 0},                {"0x\n", 0},
      {"0x0000000000000001\n", 1}, {"000000000000000000000000001\n", 0},
  };
  for (const auto& c : cases) {
    testWriteFile(path, c.text);
    ASSERT_EQ(0, chmod(path.c_str(), 0600));
    ceAuthForget();
    mult = 0;
    EXPECT_EQ(c.value != 0 ? 1 : 0, ceAuthMultiplier(&mult)) << c.text;
    if (c.value != 0) {
      EXPECT_EQ(c.value, mult) << c.text;
    }
  }
  if (chown(path.c_str(), 12345, static_cast<gid_t>(-1)) == 0) {
    chmod(path.c_str(), 0600);
    ceAuthForget();
    EXPECT_EQ(0, ceAuthMultiplier(&mult));
    EXPECT_TRUE(log_.mentions("ceAuthMultiplier: key file(" + path + ") owner(12345) is not the user("));
  }
  unsetenv(CE_ACCESS_KEY_ENV);
  ceAuthForget();
  EXPECT_EQ(1, ceAuthMultiplier(&mult));
  EXPECT_EQ(builtIn, mult);
}

// Unset, the setting gives the built-in multiplier; set but empty it names
// no file and is refused like a missing file: no multiplier, so no
// handshake is accepted under the built-in one.
TEST_F(CeConnTest, AnEmptyKeyFileSettingIsRefusedLikeAMissingFile) {
  const std::string good = box_.path("/access.key");
  testWriteFile(good, "0x01234567\n");
  ASSERT_EQ(0, chmod(good.c_str(), 0600));
  const std::string missing = box_.path("/no-such.key");
  const struct {
    const char* value;  // null: unset
    uint32_t mult;      // 0: refused
    std::string line;
  } cases[] = {
      {nullptr, 0x2C9277B5u, ""},
      {"", 0, "ceAuthMultiplier: KVR_ACCESS_KEY_FILE is set but empty: no key file named, refused"},
      {good.c_str(), 0x01234567u, ""},
      {missing.c_str(), 0, "ceAuthMultiplier: key file(" + missing + ") open fail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : "'" + std::string(c.value) + "'");
    if (c.value == nullptr)
      unsetenv(CE_ACCESS_KEY_ENV);
    else
      setenv(CE_ACCESS_KEY_ENV, c.value, 1);
    ceAuthForget();
    uint32_t mult = 0;
    EXPECT_EQ(c.mult != 0 ? 1 : 0, ceAuthMultiplier(&mult));
    if (c.mult != 0) {
      EXPECT_EQ(c.mult, mult);
    }
    if (!c.line.empty()) {
      EXPECT_EQ(1, log_.countContaining(c.line)) << log_.text();
    }
  }

  setenv(CE_ACCESS_KEY_ENV, "", 1);
  ceAuthForget();
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  uint32_t builtInCode = ENT_A * 0x2C9277B5u;
  int fd = rawConnect(server->portNum);
  rawWrite(fd, wireAuth(ENT_A, SYS_1, &builtInCode));
  EXPECT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET"; }));
  EXPECT_EQ(nullptr, b->findConnected(ENT_A));
}

TEST_F(CeConnTest, SecondConnectionForAnIdStaysBehindTheNewerFromAnyAddress) {
  const uint32_t ent = 0x01000500;
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* first = nullptr;
  int fd1 = rawClient(server, ent, &first);
  ASSERT_NE(nullptr, first);

  // The peer comes back from another address (its address changed) while
  // its old socket is still there: neither is refused, the newer is found.
  int fd2 = rawConnect(server->portNum, "127.0.0.2");
  rawWrite(fd2, wireAuth(ent));
  ASSERT_TRUE(runUntil([&] { return b->findConnected(ent) != first; }));
  CeConn* second = b->findConnected(ent);
  ASSERT_NE(nullptr, second);
  EXPECT_STREQ("127.0.0.2", second->hostName);
  EXPECT_EQ(second, b->findConn(ent));
  EXPECT_EQ(2, b->connList->mCount);
  EXPECT_FALSE(sawState(first, CeDESTROYED));
  settle();
  EXPECT_EQ("", rawPeek(fd1));
  EXPECT_EQ("", rawPeek(fd2));

  auto portOf = [](int fd) {
    struct sockaddr_in a;
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len);
    return std::to_string(ntohs(a.sin_port));
  };
  std::vector<std::string> noted = log_.linesFrom("WARNING:Auth entId(" + hex(ent) + ") second connection: conn(");
  ASSERT_EQ(1u, noted.size()) << log_.text();
  EXPECT_NE(std::string::npos,
            noted[0].find(" of 127.0.0.1/" + portOf(fd1) + " stays behind the newer from 127.0.0.2/" + portOf(fd2)));
  EXPECT_EQ(1, log_.countContaining(" MAJ ")) << log_.text();
  EXPECT_FALSE(log_.mentions("refused"));

  // A third from the first host again: all three stay, newest first.
  int fd3 = rawConnect(server->portNum);
  rawWrite(fd3, wireAuth(ent));
  ASSERT_TRUE(runUntil([&] { return b->findConnected(ent) != second; }));
  EXPECT_EQ(3, b->connList->mCount);
  EXPECT_EQ(2, log_.countContaining(" MAJ "));

  // Each one still carries its peer's messages.
  rawWrite(fd1, wireMsg(TEST_MSG_A, "old"));
  rawWrite(fd2, wireMsg(TEST_MSG_A, "moved"));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 2; }));
  for (const MsgSeen& m : msgsSeen) EXPECT_EQ(m.body == "old" ? first : second, m.conn) << m.body;

  // More from the same host: the peer can repeat this without end, so its
  // line went out once for that host and the rest are counted.
  int more[2];
  for (int i = 0; i < 2; ++i) {
    more[i] = rawConnect(server->portNum);
    rawWrite(more[i], wireAuth(ent));
    ASSERT_TRUE(runUntil([&] { return b->connList->mCount == 4 + i; }));
  }
  EXPECT_EQ(2, log_.countContaining("second connection")) << log_.text();
  for (int fd : more) closeFd(fd);
  closeFd(fd3);
}

TEST_F(CeConnTest, TwoEntitiesDialingEachOtherKeepBothConnections) {
  CeEntity* a = makeEntity(ENT_A);
  CeEntity* b = makeEntity(ENT_B);
  CeConn* serverA = listenOn(a);
  CeConn* serverB = listenOn(b);
  // Each asks for its connection to the other before either is up.
  CeConn* aToB = a->requestConnection(ENT_B, "127.0.0.1", serverB->portNum, nullptr, 0, 0, CE_IPV_4);
  CeConn* bToA = b->requestConnection(ENT_A, "127.0.0.1", serverA->portNum, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, aToB);
  ASSERT_NE(nullptr, bToA);
  stepMs(CE_CLIENT_FIRST_MS);
  ASSERT_TRUE(runUntil([&] {
    if (!sawState(aToB, CeCONNECTED) || !sawState(bToA, CeCONNECTED)) stepMs(CE_CLIENT_INPROGRESS_MS);
    return a->connList->mCount == 2 && b->connList->mCount == 2 && sawState(aToB, CeCONNECTED) &&
           sawState(bToA, CeCONNECTED) && a->findConnected(ENT_B) != aToB && b->findConnected(ENT_A) != bToA;
  }));
  CeConn* acceptedByA = a->findConnected(ENT_B);
  EXPECT_EQ(CeGServer, acceptedByA->choice);
  EXPECT_EQ(CeGServer, b->findConnected(ENT_A)->choice);
  settle();
  EXPECT_FALSE(sawState(aToB, CeDESTROYED));
  EXPECT_FALSE(sawState(bToA, CeDESTROYED));
  EXPECT_EQ(1, log_.countContaining("WARNING:Auth entId(" + hex(ENT_B) + ") second connection: conn(")) << log_.text();
  EXPECT_EQ(1, log_.countContaining("WARNING:Auth entId(" + hex(ENT_A) + ") second connection: conn(")) << log_.text();

  // Messages go both ways over both pairs.
  CeMsgBuf buf;
  fillMsg(&buf, TEST_MSG_A, "over a's client");
  ASSERT_EQ(1, aToB->send(&buf));
  fillMsg(&buf, TEST_MSG_A, "over b's client");
  ASSERT_EQ(1, bToA->send(&buf));
  ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == 2; }));
  for (const MsgSeen& m : msgsSeen) {
    SCOPED_TRACE(m.body);
    EXPECT_EQ(m.body == "over a's client" ? b : a, m.entity);
  }
}

// Anyone with the access code can be accepted under an id: that must not
// keep the entity from dialling the id, nor stand in for its own connection.
TEST_F(CeConnTest, AnAcceptedConnectionOfAnIdNeitherBlocksADialNorPassesForTheOwnOne) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* accepted = nullptr;
  rawClient(server, ENT_A, &accepted);
  ASSERT_NE(nullptr, accepted);
  EXPECT_EQ(nullptr, b->findOwnConn(ENT_A));

  CeEntity* a = makeEntity(ENT_A);
  const uint16_t port = listenOn(a)->portNum;
  CeConn* own = b->requestConnection(ENT_A, "127.0.0.1", port, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, own) << log_.text();
  EXPECT_EQ(CeClient, own->choice);
  stepMs(CE_CLIENT_FIRST_MS);
  ASSERT_TRUE(runUntil([&] {
    if (!sawState(own, CeCONNECTED)) stepMs(CE_CLIENT_INPROGRESS_MS);
    return sawState(own, CeCONNECTED) && a->findConnected(ENT_B) != nullptr;
  }));
  EXPECT_EQ(own, b->findOwnConn(ENT_A));
  EXPECT_EQ(accepted, b->findConn(ENT_A)) << "the newest is still the accepted one";
  EXPECT_EQ(0, log_.countContaining("already used"));

  // A second own connection of the id is still refused, and so is a second
  // loop-back.
  EXPECT_EQ(nullptr, b->requestConnection(ENT_A, "127.0.0.1", port, nullptr, 0, 0, CE_IPV_4));
  EXPECT_EQ(1, log_.countEnding("ERROR:remoteEntId=" + hex(ENT_A) + " already used"));
  CeConn* loop = b->requestConnection(ENT_B, "localhost", 0, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, loop);
  EXPECT_EQ(loop, b->findOwnConn(ENT_B));
  EXPECT_EQ(nullptr, b->requestConnection(ENT_B, "localhost", 0, nullptr, 0, 0, CE_IPV_4));
}

TEST_F(CeConnTest, PeerClosingMidMessageIsReportedAndTheClientRetriesForEver) {
  CeEntity* a = makeEntity(ENT_A);
  uint16_t port = 0;
  int lfd = rawListen(&port);
  CeConn* client = connectTo(a, ENT_B, port);
  ASSERT_NE(nullptr, client);
  int peer = rawAccept(lfd);
  ASSERT_EQ(16u, rawRead(peer, 16).size());

  // Asked again from inside the report, as the blocks' hooks do.
  CeConn* again = nullptr;
  onState = [&](CeEntity* e, CeConn* c, uint32_t state) {
    if (state != CeDESTROYED || c->choice != CeClient) return;
    EXPECT_EQ(nullptr, e->findConn(c->remoteEntId));
    again = e->requestConnection(c->remoteEntId, c->hostName, c->portNum, c->localHostName, 0, 0, CE_IPV_4);
  };
  closeFd(lfd);
  rawWrite(peer, wireMsg(TEST_MSG_A, "0123456789").substr(0, 52));
  closeFd(peer);
  ASSERT_TRUE(runUntil([&] { return again != nullptr; }));
  EXPECT_TRUE(sawState(client, CeDESTROYED));
  EXPECT_TRUE(msgsSeen.empty());
  EXPECT_EQ(again, a->findConn(ENT_B));
  EXPECT_TRUE(log_.mentions("ERROR CeMsgSocketClosed"));

  // 10 ms, then 500 ms while in progress and 3000 ms after each failure
  // (the values the peers and the supervisor count on, not the constants).
  auto attempts = [&] {
    return log_.countContaining("INFO: EINPROGRESS retry(") + log_.countContaining("INFO: Fail connect retry(");
  };
  int before = attempts();
  stepMs(9);
  settle(2);
  EXPECT_EQ(before, attempts());
  stepMs(1);
  pass();
  EXPECT_EQ(before + 1, attempts());
  for (int cycle = 0; cycle < 4; ++cycle) {
    stepMs(500);
    pass(2);
    EXPECT_TRUE(log_.mentions("INFO: Fail connect retry(" + std::to_string(2 * cycle + 2) + ")")) << cycle;
    stepMs(3000 - 1);
    settle(2);
    EXPECT_EQ(before + 2 * cycle + 2, attempts());
    stepMs(1);
    pass();
    EXPECT_EQ(before + 2 * cycle + 3, attempts());
  }
  EXPECT_EQ(CeINITIALIZED, again->state);

  // The peer listens again: the next attempt gets through.
  lfd = rawListen(&port);
  for (int i = 0; i < 6 && again->state != CeCONNECTED; ++i) {
    stepMs(3000);
    pass(2);
  }
  EXPECT_EQ(CeCONNECTED, again->state);
  EXPECT_TRUE(sawState(again, CeCONNECTED));
}

TEST_F(CeConnTest, ListeningRetriesEveryThreeSecondsUntilThePortIsFree) {
  uint16_t port = 0;
  int taken = rawListen(&port);
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = b->serverInitialize("127.0.0.1", port, 1, CE_IPV_4);
  ASSERT_NE(nullptr, server);
  EXPECT_EQ(CeINITIALIZED, server->state);
  for (int i = 1; i <= 2; ++i) {
    stepMs(CE_SERVER_RETRY_MS);
    pass();
    EXPECT_EQ(i, log_.countContaining("ERROR:server bind ErrorMsg[Address already in use]"));
  }
  closeFd(taken);
  stepMs(CE_SERVER_RETRY_MS);
  pass();
  EXPECT_EQ(CeLISTENING, server->state);
  stepMs(CE_SERVER_RETRY_MS * 3);
  settle();
  EXPECT_EQ(1, countStates(CeLISTENING, CeServer));
  rawClient(server, ENT_A);

  // Without retry a taken port fails at once and uses up no serial number.
  uint32_t nextSerial = server->remoteEntId + 1;
  EXPECT_EQ(nullptr, b->serverInitialize("127.0.0.1", server->portNum, 0, CE_IPV_4));
  CeConn* other = b->serverInitialize("127.0.0.1", 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, other);
  EXPECT_EQ(nextSerial, other->remoteEntId);
}

CeEntity* dropEntity = nullptr;
CeConn* dropVictim = nullptr;
void dropVictimOnce(SkSensorTimer* t) {
  SkWorld::sUnregisterTimer(t);
  dropEntity->requestDisConn(dropVictim);
}

// A timer closes a readable connection; in the same pass the listener
// accepts a silent peer that gets the same descriptor number, and the
// handshake sensor is served with the old socket's ready bit.  The read
// must not wait for the silent peer.
TEST_F(CeConnTest, AcceptedSocketOnAClosedConnectionsDescriptorNeverBlocksThePass) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* victim = nullptr;
  int talker = rawClient(server, ENT_A, &victim);
  ASSERT_NE(nullptr, victim);
  settle();
  rawWrite(talker, "xyz");                // the victim's socket is readable
  int silent = rawConnect(server->portNum);  // waits in the backlog
  dropEntity = b;
  dropVictim = victim;
  SkSensorTimer drop(dropVictimOnce, 0, 0, nullptr, 0, 3000, 3);
  ASSERT_NE(nullptr, SkWorld::sRegisterTimer(&drop));
  usleep(20000);
  // Should the read block, a byte from the silent peer ends it, but only
  // when the pass has not come back long after (a guard against a hang).
  std::mutex m;
  std::condition_variable cv;
  bool passed = false, unblocked = false;
  std::thread unblock([&] {
    std::unique_lock<std::mutex> lock(m);
    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return passed; })) {
      unblocked = true;
      (void)!write(silent, "z", 1);
    }
  });
  pass(0);
  {
    std::lock_guard<std::mutex> lock(m);
    passed = true;
  }
  cv.notify_one();
  unblock.join();
  EXPECT_FALSE(unblocked) << "the pass waited for the silent peer";
  EXPECT_EQ(1u, b->authConns->mHoldEleNum);
}

TEST_F(CeConnTest, AcceptWithoutDescriptorsPausesTheListener) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  int fd = rawConnect(server->portNum);

  struct rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  int lowest = open("/dev/null", O_RDONLY);
  ASSERT_GE(lowest, 0);
  close(lowest);
  struct rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowest);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  int calls = 0;
  for (int i = 0; i < 50; ++i) calls += pass(1);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));

  // One failed accept, then the listener rests instead of spinning.
  EXPECT_EQ(1, calls);
  EXPECT_EQ(0, server->mSensorRdFd->mEnabled);
  EXPECT_EQ(0, b->authConns->mHoldEleNum);
  stepMs(CE_ACCEPT_PAUSE_MS);
  pass();
  EXPECT_EQ(1, server->mSensorRdFd->mEnabled);
  rawWrite(fd, wireAuth(ENT_A));
  EXPECT_TRUE(runUntil([&] { return b->findConnected(ENT_A) != nullptr; }));
}

TEST_F(CeConnTest, OtherIpModesConnectAndCarryMessages) {
  struct Case {
    uint32_t mode;
    const char* host;
  };
  const Case cases[] = {{CE_IPV_6, "::1"}, {CE_IPV_ANY, "127.0.0.1"}, {CE_IPV_ANY, "::1"}};
  uint32_t peerId = 0x01000600;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " mode " + std::to_string(c.mode));
    CeEntity* a = makeEntity(ENT_A + (peerId & 0xF00));
    CeEntity* b = makeEntity(peerId);
    CeConn* server = b->serverInitialize(c.host, 0, 0, c.mode);
    ASSERT_NE(nullptr, server);
    // A client of mode 0 without a local host takes the family of its peer.
    CeConn* client = a->requestConnection(peerId, c.host, server->portNum, nullptr, 0, 0, c.mode);
    ASSERT_NE(nullptr, client);
    stepMs(CE_CLIENT_FIRST_MS);
    pass();
    for (int i = 0; i < 4 && client->state != CeCONNECTED; ++i) {
      stepMs(CE_CLIENT_INPROGRESS_MS);
      pass(2);
    }
    ASSERT_EQ(CeCONNECTED, client->state);
    ASSERT_TRUE(runUntil([&] { return b->findConnected(a->entId) != nullptr; }));
    CeConn* accepted = b->findConnected(a->entId);
    EXPECT_STREQ(c.host, accepted->hostName);
    EXPECT_EQ(c.mode, accepted->mIPvMode);
    CeMsgBuf buf;
    fillMsg(&buf, TEST_MSG_A, c.host);
    size_t seen = msgsSeen.size();
    ASSERT_EQ(1, client->send(&buf));
    ASSERT_TRUE(runUntil([&] { return msgsSeen.size() == seen + 1; }));
    EXPECT_EQ(c.host, msgsSeen.back().body);
    EXPECT_EQ(accepted, msgsSeen.back().conn);
    peerId += 0x100;
  }
}
