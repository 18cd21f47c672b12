// Frames read ahead and output gathered within a loop pass, through real
// loopback sockets: the whole frames of one segment reach the owner in one
// pass, within the pass's budget and behind a timer that fell due; what a
// pass sends leaves when the pass is over, whole and in order, also ahead
// of a soft close, and never from a child forked in the pass (the first
// message of a pass on an idle connection goes at once).
#include <sys/ioctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sk/SkPTm.h"
#include "sk/SkTCPTestWorld.h"

namespace {

using namespace tcptest;

std::function<void(SkTCPEntity*, SkTCPConn*)> onFrame;
int framesInPass = 0;
// The tags of the frames in the order they came, 0 where a test's timer ran.
std::vector<uint32_t> order;

uint32_t tagOf(const std::string& bytes) {
  uint32_t tag = 0;
  memcpy(&tag, bytes.data(), sizeof tag);
  return tag;  // the body-length call-back left the header in host order
}

void frameRead(SkTCPEntity* e, SkTCPConn* c, SkTCPMsg* m) {
  recordRead(e, c, m);
  order.push_back(tagOf(received.back().bytes));
  ++framesInPass;
  if (onFrame) onFrame(e, c);
}

// Frames tagged from..to, body i bytes of a letter of its own.
std::string frames(uint32_t from, uint32_t to, size_t bodyLen = 0) {
  std::string s;
  for (uint32_t i = from; i <= to; ++i) s += head24Message(i, std::string(bodyLen ? bodyLen : i, char('a' + i % 26)));
  return s;
}

size_t queued(int fd) {
  int n = 0;
  return ioctl(fd, FIONREAD, &n) == 0 ? size_t(n) : 0;
}

class SkTCPPassBatch : public TcpWorld {
 protected:
  void SetUp() override {
    TcpWorld::SetUp();
    onFrame = nullptr;
    framesInPass = 0;
    order.clear();
    budget_ = SkWorld::sMaxEventsPerRound;
  }
  void TearDown() override {
    onFrame = nullptr;
    SkWorld::sMaxEventsPerRound = budget_;
    TcpWorld::TearDown();
    if (ptm_ != nullptr) skPTmClose(ptm_);
  }

  // An accepted connection of an owner-header entity, fed by a plain
  // client socket; soft closing with a 10-ms tick service when asked.
  void start(uint32_t maxBody = 65000, bool soft = false) {
    if (soft) {
      ptm_ = skPTmOpen(SK_PTM_10MSEC, 0, 0, 0, -1, -1, 0);
      ASSERT_NE(nullptr, ptm_);
    }
    e_ = new SkTCPEntity(SK_TCP_TYPE_OWNER, frameRead, recordEvent, 0, 4, 4, 1024, 81920, 10, head24BodyLen, HEAD24,
                         0, 0, maxBody, ptm_, nullptr);
    entities_.push_back(e_);
    SkTCPConn* s = server(e_, soft ? 1 : 0);
    ASSERT_NE(nullptr, s);
    peer_ = plainClient(s->mPort);
    conn_ = acceptOne(e_);
    ASSERT_NE(nullptr, conn_);
  }

  // Writes the bytes with one call and waits until the connection's socket
  // holds them all, so that one read takes them.
  void feed(const std::string& bytes) {
    size_t before = queued(conn_->mFd);
    writeAll(peer_, bytes);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (queued(conn_->mFd) < before + bytes.size() && std::chrono::steady_clock::now() < end) {
      struct pollfd p = {conn_->mFd, POLLIN, 0};
      (void)poll(&p, 1, 1);
    }
    ASSERT_GE(queued(conn_->mFd), before + bytes.size());
  }

  // One loop pass; the frames it handed to the owner.
  int pass() {
    framesInPass = 0;
    testLoopPass(5);
    return framesInPass;
  }

  // What the peer reads until it has want bytes (the loop runs meanwhile).
  std::string peerRead(size_t want, bool toEnd = false) {
    std::string got;
    bool ended = false;
    runUntil(
        [&] {
          char buf[65536];
          ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
          if (n > 0) got.append(buf, size_t(n));
          ended = n == 0;
          return toEnd ? ended : got.size() >= want;
        },
        5000);
    return got;
  }

  SkPTmEntity* ptm_ = nullptr;
  SkTCPEntity* e_ = nullptr;
  SkTCPConn* conn_ = nullptr;
  int peer_ = -1;
  uint32_t budget_ = 0;
};

TEST_F(SkTCPPassBatch, WholeFramesOfOneSegmentGoInOnePass) {
  start();
  feed(frames(1, 40));
  int first = 0;
  for (int i = 0; i < 100 && first == 0; ++i) first = pass();
  EXPECT_EQ(40, first);
  ASSERT_EQ(40u, received.size());
  for (uint32_t i = 1; i <= 40; ++i) {
    EXPECT_EQ(i, tagOf(received[i - 1].bytes));
    EXPECT_EQ(std::string(i, char('a' + i % 26)), received[i - 1].bytes.substr(HEAD24)) << i;
    EXPECT_EQ(int32_t(i), received[i - 1].bodyLen);
  }
  EXPECT_EQ(0, SkWorld::sRdPending(conn_->mFd));
}

// The budget bounds the call-backs of a pass; the frames beyond it wait in
// the buffer, the descriptor marked, for the next passes.
TEST_F(SkTCPPassBatch, BudgetBoundsTheFramesOfAPass) {
  start();
  SkWorld::sMaxEventsPerRound = 4;
  feed(frames(1, 40));
  int most = 0, passes = 0;
  while (received.size() < 40 && passes < 200) {
    int n = pass();
    most = std::max(most, n);
    if (n == 0) continue;
    ++passes;
    EXPECT_EQ(received.size() < 40 ? 1 : 0, SkWorld::sRdPending(conn_->mFd)) << received.size();
  }
  EXPECT_EQ(5, most) << "the budget and the call it overruns";
  EXPECT_LE(8, passes);
  ASSERT_EQ(40u, order.size());
  for (uint32_t i = 1; i <= 40; ++i) EXPECT_EQ(i, order[i - 1]);
}

// A 0-ms timer that the first frame's handler arms runs before the second
// frame, though both came with one read.
TEST_F(SkTCPPassBatch, TimerArmedByAFrameRunsBeforeTheNextFrame) {
  start();
  onFrame = [](SkTCPEntity*, SkTCPConn*) {
    if (order.back() != 1) return;
    SkSensorTimer t([](SkSensorTimer*) { order.push_back(0); }, 0, 0, nullptr, 1, 3000, 3);
    ASSERT_NE(nullptr, SkWorld::sRegisterTimer(&t));
  };
  feed(frames(1, 5));
  ASSERT_TRUE(runUntil([] { return order.size() == 6; }));
  EXPECT_EQ((std::vector<uint32_t>{1, 0, 2, 3, 4, 5}), order);
}

// Frames cut anywhere (in a header, in a body, a body beyond the read-ahead
// buffer) come whole and in order.
TEST_F(SkTCPPassBatch, FramesCutAnywhereComeWholeAndInOrder) {
  start(200000);
  const std::string big = head24Message(4, std::string(150000, 'B'));
  const std::string stream = frames(1, 3) + big + frames(5, 9);
  const size_t bigAt = frames(1, 3).size();
  for (size_t cut : {size_t(10), bigAt + 5, bigAt + 30, bigAt + 70000, stream.size() - 3}) {
    received.clear();
    writeAll(peer_, stream.substr(0, cut));
    runFor(20);
    writeAll(peer_, stream.substr(cut));
    ASSERT_TRUE(runUntil([] { return received.size() == 9; })) << cut;
    std::string got;
    for (size_t i = 0; i < received.size(); ++i) {
      EXPECT_EQ(uint32_t(i + 1), tagOf(received[i].bytes)) << cut;
      got += received[i].bytes.substr(HEAD24);
    }
    EXPECT_EQ(frames(1, 3).size() - 3 * HEAD24 + 150000 + frames(5, 9).size() - 5 * HEAD24, got.size()) << cut;
    EXPECT_EQ(std::string(150000, 'B'), received[3].bytes.substr(HEAD24)) << cut;
  }
}

// What a handler sends after its first message goes out when the pass is
// over, in order, also when it is several times what one write takes.
TEST_F(SkTCPPassBatch, SendsOfAPassLeaveWhenThePassEndsWholeAndInOrder) {
  start();
  const uint32_t count = 300;
  const size_t bodyLen = 1000;
  size_t onWireDuringPass = 1;
  onFrame = [&](SkTCPEntity*, SkTCPConn* c) {
    for (uint32_t i = 1; i <= count; ++i) {
      std::string m = head24Message(i, std::string(bodyLen, char('a' + i % 26)));
      EXPECT_EQ(1, c->mSend(m.data(), uint32_t(m.size()))) << i;
      if (i == 10) onWireDuringPass = queued(peer_);
    }
  };
  writeAll(peer_, frames(1, 1));
  std::string all = frames(1, count, bodyLen);
  std::string got = peerRead(all.size());
  EXPECT_EQ(HEAD24 + bodyLen, onWireDuringPass) << "the first at once, the rest held until the pass is over";
  ASSERT_EQ(all.size(), got.size());
  EXPECT_TRUE(all == got) << "the stream differs from what was sent";
}

// A soft close right behind the sends of its pass: the peer reads every
// byte, then an orderly end.
TEST_F(SkTCPPassBatch, SoftCloseAfterSendsOfThePassDeliversEverything) {
  start(65000, true);
  onFrame = [](SkTCPEntity* e, SkTCPConn* c) {
    for (uint32_t i = 1; i <= 20; ++i) {
      std::string m = frames(i, i, 100);
      c->mSend(m.data(), uint32_t(m.size()));
    }
    skTCPCloseConn(e, c);
  };
  writeAll(peer_, frames(1, 1));
  std::string got = peerRead(0, true);
  EXPECT_TRUE(frames(1, 20, 100) == got) << got.size();
}

// A hard close right behind the sends of its pass offers them to the socket
// first, as a write at once would have.
TEST_F(SkTCPPassBatch, HardCloseAfterSendsOfThePassOffersThemFirst) {
  start();
  onFrame = [](SkTCPEntity* e, SkTCPConn* c) {
    for (uint32_t i = 7; i <= 9; ++i) {
      std::string m = frames(i, i, 50);
      c->mSend(m.data(), uint32_t(m.size()));
    }
    skTCPCloseConn(e, c);
  };
  writeAll(peer_, frames(1, 1));
  std::string got;
  ASSERT_TRUE(runUntil([&] {
    char buf[4096];
    ssize_t n = recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) got.append(buf, size_t(n));
    return n == 0 || (n < 0 && errno != EAGAIN);
  }));
  EXPECT_TRUE(frames(7, 9, 50) == got) << got.size();
}

// A child forked in a pass does not write what the parent gathered: the
// peer gets it once.
TEST_F(SkTCPPassBatch, ForkedChildDoesNotWriteTheParentsOutput) {
  start();
  pid_t child = -1;
  onFrame = [&](SkTCPEntity*, SkTCPConn* c) {
    for (uint32_t i = 5; i <= 6; ++i) {
      std::string m = frames(i, i, 10);
      c->mSend(m.data(), uint32_t(m.size()));
    }
    child = fork();
    if (child == 0) {
      SkWorld::term();  // ends the child's passes: its pass-end work runs
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
  };
  writeAll(peer_, frames(1, 1));
  const std::string want = frames(5, 6, 10);
  std::string got = peerRead(want.size());
  runFor(30);
  got += peerRead(0);
  ASSERT_GT(child, 0);
  EXPECT_TRUE(want == got) << got.size();
}

// Every layer that holds output back within a pass (the framed transport,
// the block connections) gets its pass-end call, once however often it
// asks; what that call causes is no longer held for a later pass.
TEST_F(SkTCPPassBatch, EveryPassEndFunctionRunsOncePerPass) {
  static std::vector<std::string> ran;
  ran.clear();
  auto first = [] { ran.push_back(SkWorld::sInPass() ? "first in pass" : "first"); };
  auto second = [] { ran.push_back("second"); };
  ASSERT_EQ(1, SkWorld::sAddPassEndFn(first));
  ASSERT_EQ(1, SkWorld::sAddPassEndFn(second));
  ASSERT_EQ(1, SkWorld::sAddPassEndFn(first));
  testLoopPass(0);
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), ran);
}

}  // namespace
