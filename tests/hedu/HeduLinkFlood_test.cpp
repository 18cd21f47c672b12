// The link listener under a connect flood: anyone who reaches the port can
// open connections as fast as it likes, from an address of the tables or
// any other, close them at once or send a header no frame can have.  At the
// levels a unit logs by default the flood writes a handful of lines however
// long it goes on, not lines per connection.
#include "HeduFixture.h"

using namespace hedutest;

namespace {

class HeduLinkFlood : public HeduInProc {
 protected:
  void SetUp() override {
    startRelay(1, "[LINK]\nLINK_INIT_TOUT 1\n");
    supervisorStarts();
  }
  int dial(const std::string& from) {
    int c = -1;
    runUntil([&] { return (c = peer_.connect(NPU_ADDR, linkPort_, from)) >= 0; });
    return c;
  }
  LinkPeer peer_;
};

// A header whose body length no frame may have.
std::string badHeader() {
  std::string h(HEDU_HEAD_LEN, '\0');
  for (size_t i = 12; i < 16; ++i) h[i] = '\x7f';
  return h;
}

TEST_F(HeduLinkFlood, AConnectFloodWritesAFewLinesNotLinesPerConnection) {
  // The levels and category a unit's log has by default: CRIT to INFO, APP.
  uLogCtx.logLev = ULOG_CRIT | ULOG_MAJ | ULOG_MIN | ULOG_WARN | ULOG_INFO | ULOG_FILE;
  uLogCtx.procMask = ULOG_CAT_APP;
  const size_t before = log_.lines().size();

  constexpr int kRounds = 60;
  std::vector<int> waitFor;
  for (int round = 0; round < kRounds; ++round) {
    // Opened and closed at once, from an address of the tables.
    peer_.close(dial(GWU_ADDR));
    // From an address of no system: refused as it is accepted.
    waitFor.push_back(dial("127.0.31.77"));
    // A header of a wrong length: the connection is dropped.
    int bad = dial(GWU_ADDR);
    peer_.sendRaw(bad, badHeader());
    waitFor.push_back(bad);
    runFor(5);
  }
  // Every connection that the relay must close was seen and closed.
  ASSERT_TRUE(runUntil([&] {
    for (int c : waitFor)
      if (!peer_.peerClosed(c)) return false;
    return true;
  })) << log_.text();

  std::vector<std::string> lines = log_.lines();
  std::string flood;
  for (size_t i = before; i < lines.size(); ++i) flood += lines[i] + "\n";
  // 3 * kRounds connections; each kind of line once (the buffer sizes, the
  // refusal, the wrong length).
  EXPECT_LE(lines.size() - before, 8u) << flood;
}

}  // namespace
