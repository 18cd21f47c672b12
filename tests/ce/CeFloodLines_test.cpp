// A flood of sockets at a listener, with every log level on (the messaging
// layer's categories): whatever the
// sockets do (a wrong handshake, nothing, an end before the handshake), the
// log gets a bounded number of lines a minute, not lines per socket.
#include "CeTestWorld.h"

using namespace cetest;

namespace {

class CeFloodLinesTest : public World {
 protected:
  // n sockets of each kind at the port; lines the log got for them, the
  // silent ones timed out.
  size_t flood(uint16_t port, int n) {
    size_t before = log_.lines().size();
    const uint32_t wrong = 0x5A5A5A5A;
    for (int i = 0; i < n; ++i) {
      int bad = rawConnect(port);
      rawWrite(bad, wireAuth(ENT_A, SYS_1, &wrong));
      closeFd(bad);
      closeFd(rawConnect(port));
      silent_.push_back(rawConnect(port));
      pass(1);
    }
    settle(20);
    stepMs(CE_AUTH_TIMEOUT_MS);
    settle(20);
    for (int fd : silent_) closeFd(fd);
    silent_.clear();
    settle(20);
    return log_.lines().size() - before;
  }

  std::vector<int> silent_;
};

}  // namespace

TEST_F(CeFloodLinesTest, WrongHandshakesWriteBoundedLinesAMinuteAtEveryLevel) {
  // The messaging layer's categories; the event world's own trace of every
  // sensor (its category, off in the units) is not about peers.
  uLogCtx.procMask = ULOG_CAT_APP | ULOG_CAT_CE;
  ASSERT_TRUE(ULOG_ON(ULOG_DEB2, ULOG_CAT_APP));
  ASSERT_TRUE(ULOG_ON(ULOG_DEB1, ULOG_CAT_CE));
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  ASSERT_NE(nullptr, server);
  settle();

  // 40 sockets of each kind: a few lines per kind, not several per socket.
  // The bound leaves room for the first line of every kind and reason, the
  // connection dumps that follow them and the minute's counts.
  size_t first = flood(server->portNum, 40);
  EXPECT_LE(first, 40u) << log_.text();
  // Not a bound met by writing nothing.
  EXPECT_GE(first, 3u);
  // The next minute, as many sockets again: as few lines again.
  stepMs(61000);
  size_t second = flood(server->portNum, 40);
  EXPECT_LE(second, 40u) << log_.text();
}
