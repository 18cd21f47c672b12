// A child forked by a handler in a pass shares the parent's connections
// and what they gathered in that pass: the parent writes it, once.
#include <sys/wait.h>
#include <unistd.h>

#include "CeTestWorld.h"

using namespace cetest;

namespace {

class CeForkInPassTest : public World {};

}  // namespace

// The child sends more than the write record holds, which makes the
// connection write what it gathered: the parent's reply must not go out a
// second time from the child.  (The child ends without its own pass end,
// so that only the parent's output can reach the peer.)
TEST_F(CeForkInPassTest, ChildNeverWritesWhatTheParentGathered) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  int fd = rawClient(server, ENT_A);
  pid_t child = -1;
  int childStatus = -1;
  onMsg = [&](CeMsg*, CeEntity*, CeConn* c) {
    CeMsgBuf reply;
    fillMsg(&reply, TEST_MSG_B, "reply", 1);
    EXPECT_EQ(1, c->send(&reply));
    child = fork();
    if (child == 0) {
      CeMsgBuf* big = new CeMsgBuf;
      for (int i = 0; i < 60; ++i) {
        fillMsg(big, TEST_MSG_B, std::string(1000, 'c'), 2);
        (void)c->send(big);
      }
      _exit(0);
    }
    waitpid(child, &childStatus, 0);
  };
  rawWrite(fd, wireMsg(TEST_MSG_A, "go", 1));
  const size_t replyLen = CE_MSG_HEAD_LEN + 5;
  std::string got = rawRead(fd, replyLen);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << childStatus;
  ASSERT_EQ(replyLen, got.size());
  CeMsgHead h;
  memcpy(&h, got.data(), sizeof h);
  ceMsgHeadToHost(&h);
  EXPECT_EQ(1u, h.param1);
  EXPECT_EQ("reply", got.substr(CE_MSG_HEAD_LEN));
  // The child wrote before it ended, so anything it sent is there by now.
  settle();
  EXPECT_EQ("", rawPeek(fd));
}
