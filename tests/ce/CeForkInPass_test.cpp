// A child forked by a handler in a pass shares the parent's connections
// and what they gathered in that pass: the parent writes it, once; what
// the child sends itself is the child's to write.
#include <sys/wait.h>
#include <unistd.h>

#include "CeTestWorld.h"

using namespace cetest;

namespace {

class CeForkInPassTest : public World {
 protected:
  // A client of an ENT_B listener whose message makes the handler gather a
  // reply ("reply", param 1) and then fork: the child runs childBody on the
  // shared connection and exits with what it returns; the parent waits for
  // it before its pass ends.
  int clientWhoseMessageForks(int (*childBody)(CeConn*)) {
    CeEntity* b = makeEntity(ENT_B);
    CeConn* server = listenOn(b);
    int fd = rawClient(server, ENT_A);
    onMsg = [this, childBody](CeMsg*, CeEntity*, CeConn* c) {
      CeMsgBuf reply;
      fillMsg(&reply, TEST_MSG_B, "reply", 1);
      EXPECT_EQ(1, c->send(&reply));
      child_ = fork();
      if (child_ == 0) _exit(childBody(c));
      waitpid(child_, &childStatus_, 0);
    };
    rawWrite(fd, wireMsg(TEST_MSG_A, "go", 1));
    return fd;
  }
  void expectChildEndedWell() const {
    ASSERT_GT(child_, 0);
    EXPECT_TRUE(WIFEXITED(childStatus_) && WEXITSTATUS(childStatus_) == 0) << childStatus_;
  }

  pid_t child_ = -1;
  int childStatus_ = -1;
};

}  // namespace

// The child sends more than the write record holds, which makes the
// connection write what it gathered: what goes out from the child is its
// own messages, never a second copy of the parent's reply.  (The child ends
// without its own pass end, so what its record still holds stays unsent.)
TEST_F(CeForkInPassTest, ChildNeverWritesWhatTheParentGathered) {
  int fd = clientWhoseMessageForks([](CeConn* c) {
    CeMsgBuf* big = new CeMsgBuf;
    for (int i = 0; i < 60; ++i) {
      fillMsg(big, TEST_MSG_B, std::string(1000, 'c'), 2);
      (void)c->send(big);
    }
    return 0;
  });
  // Message by message up to the parent's reply, the child's before it.
  int childMsgs = 0;
  std::string body;
  for (;;) {
    std::string head = rawRead(fd, CE_MSG_HEAD_LEN);
    ASSERT_EQ(CE_MSG_HEAD_LEN, head.size()) << "no reply came";
    CeMsgHead h;
    memcpy(&h, head.data(), sizeof h);
    ceMsgHeadToHost(&h);
    body = rawRead(fd, h.bodyLen);
    ASSERT_EQ(h.bodyLen, body.size());
    if (h.param1 == 1) break;
    EXPECT_EQ(2u, h.param1);
    EXPECT_EQ(std::string(1000, 'c'), body);
    ++childMsgs;
  }
  EXPECT_EQ("reply", body);
  EXPECT_GT(childMsgs, 0);  // the full records the child wrote
  expectChildEndedWell();
  // The child wrote before it ended, so anything it sent is there by now.
  settle();
  EXPECT_EQ("", rawPeek(fd));
}

// What the child sends itself on the shared connection is its own output:
// its send said so, so its pass end writes it, without the parent's
// gathered reply (which the parent writes, once).
TEST_F(CeForkInPassTest, ChildWritesItsOwnSendButNotWhatTheParentGathered) {
  int fd = clientWhoseMessageForks([](CeConn* c) {
    CeMsgBuf own;
    fillMsg(&own, TEST_MSG_B, "child", 2);
    int sent = c->send(&own);
    SkWorld::term();  // the child's pass end
    return sent == 1 ? 0 : 3;
  });
  const size_t msgLen = CE_MSG_HEAD_LEN + 5;
  auto next = [&](uint32_t* param) {
    std::string got = rawRead(fd, msgLen);
    if (got.size() != msgLen) return std::string("nothing");
    CeMsgHead h;
    memcpy(&h, got.data(), sizeof h);
    ceMsgHeadToHost(&h);
    *param = h.param1;
    return got.substr(CE_MSG_HEAD_LEN);
  };
  // The child wrote before the parent's pass ended: its message comes first.
  uint32_t param = 0;
  EXPECT_EQ("child", next(&param));
  EXPECT_EQ(2u, param);
  expectChildEndedWell();
  EXPECT_EQ("reply", next(&param));
  EXPECT_EQ(1u, param);
  settle();
  EXPECT_EQ("", rawPeek(fd));
}
