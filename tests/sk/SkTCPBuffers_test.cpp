// An entity whose slots keep their buffers only while a connection holds
// them: buffers are made on accept and freed on close, and a slot used
// again works as a fresh one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sk/SkTCPTestWorld.h"

namespace {

using namespace tcptest;

class SkTCPBuffersOnDemand : public TcpWorld {
 protected:
  static int slotsWithBuffers(const SkTCPEntity* e) {
    int n = 0;
    for (uint32_t i = 0; i < e->mConnArray->mMaxEleNum; ++i) n += e->mConnArray->mArray[i]->mUserInt != 0 ? 1 : 0;
    return n;
  }
};

TEST_F(SkTCPBuffersOnDemand, BuffersLiveAsLongAsTheirConnection) {
  SkTCPEntity* e = entity();
  e->mSetBuffersOnDemand();
  EXPECT_EQ(0, slotsWithBuffers(e));
  SkTCPConn* listener = server(e);
  ASSERT_NE(nullptr, listener);
  std::vector<int> peers;
  std::vector<SkTCPConn*> conns;
  // More peers than the entity's 4 first slots: the grown slots behave alike.
  for (int i = 0; i < 6; ++i) {
    peers.push_back(plainClient(listener->mPort));
    conns.push_back(acceptOne(e));
    ASSERT_NE(nullptr, conns.back());
    ASSERT_NE(nullptr, conns.back()->mMsg);
  }
  EXPECT_EQ(7, slotsWithBuffers(e));
  writeAll(peers[5], head24Message(5, "fifth"));
  ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
  EXPECT_EQ("fifth", received[0].bytes.substr(HEAD24));

  for (int fd : peers) shutdown(fd, SHUT_RDWR);
  ASSERT_TRUE(runUntil([&] { return countEvents(skTCPStateCLOSE, e) + countEvents(skTCPStateABORT, e) == 6; }));
  EXPECT_EQ(1, slotsWithBuffers(e)) << "only the listener's";

  // A slot taken again gets fresh buffers and carries messages both ways.
  int again = plainClient(listener->mPort);
  SkTCPConn* conn = acceptOne(e);
  ASSERT_NE(nullptr, conn);
  writeAll(again, head24Message(6, "again"));
  ASSERT_TRUE(runUntil([&] { return received.size() == 2; }));
  EXPECT_EQ("again", received[1].bytes.substr(HEAD24));
  std::string back = head24Message(7, "back");
  ASSERT_EQ(1, conn->mSend(back.data(), uint32_t(back.size())));
  char got[64];
  ASSERT_EQ(ssize_t(back.size()), recv(again, got, back.size(), MSG_WAITALL));
  EXPECT_EQ(2, slotsWithBuffers(e));
}

}  // namespace
