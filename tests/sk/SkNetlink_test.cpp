// A question to the kernel waits for its answer a bounded time in all: an
// answer that never comes, or messages that are never the answer, leave it
// unanswered rather than hold the block.  A route question is answered
// for the network namespace of the thread that asks.
#include "sk/SkNetlink.h"

#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "sk/SkPeerOwner.h"
#include "support/ChildTest.h"
#include "support/PrivateNet.h"
#include "support/SocketAs.h"

namespace {

// How a kernel played over a socket pair answers the one request it reads.
enum Kernel { SILENT, WRONG_NUMBERS, NOT_WHOLE, LATE_ANSWER };

// A message numbered seq whose header claims len bytes; sent at once or
// not at all with `flags` MSG_DONTWAIT.
void sendMessage(int fd, uint32_t seq, uint32_t len, int flags = MSG_DONTWAIT) {
  struct nlmsghdr h;
  memset(&h, 0, sizeof h);
  h.nlmsg_len = len;
  h.nlmsg_type = NLMSG_DONE;
  h.nlmsg_seq = seq;
  (void)!send(fd, &h, sizeof h, flags);
}

// Plays the kernel on fd: reads the request and answers it as `how` says,
// repeating until `stop` is readable.  Five seconds on, it gives the right
// answer, so that a wait without end fails the test instead of hanging it.
void playKernel(int fd, Kernel how, int stop) {
  struct nlmsghdr req;
  if (recv(fd, &req, sizeof req, 0) < ssize_t(sizeof req)) return;
  const auto rescue = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < rescue) {
    struct pollfd p = {stop, POLLIN, 0};
    if (poll(&p, 1, how == SILENT ? 5000 : 1) != 0) return;
    if (how == WRONG_NUMBERS) sendMessage(fd, req.nlmsg_seq + 1, sizeof req);
    if (how == NOT_WHOLE) sendMessage(fd, req.nlmsg_seq, sizeof req + 64);
  }
  sendMessage(fd, req.nlmsg_seq, sizeof req);
}

}  // namespace

TEST(SkNetlink, AQuestionWaitsForItsAnswerABoundedTimeInAll) {
  const struct {
    Kernel how;
    const char* name;
    bool answered;
  } cases[] = {{SILENT, "silent", false},
               {WRONG_NUMBERS, "answering other requests", false},
               {NOT_WHOLE, "answering in messages cut short", false},
               {LATE_ANSWER, "answering after stale answers", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("a kernel ") + c.name);
    int pair[2], stop[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair)) << strerror(errno);
    ASSERT_EQ(0, pipe2(stop, O_CLOEXEC)) << strerror(errno);
    // The late answer is queued behind its stale ones before the question
    // is asked (the kernel answers before the send returns), so no thread
    // has to keep up with the wait: more stale answers than a count of
    // tries would wait through, and no more than a datagram queue holds.
    if (c.how == LATE_ANSWER) {
      for (uint32_t i = 9; i >= 1; --i) sendMessage(pair[1], 77 - i, sizeof(struct nlmsghdr));
      sendMessage(pair[1], 77, sizeof(struct nlmsghdr));
    }
    std::thread kernel;
    if (c.how != LATE_ANSWER) kernel = std::thread(playKernel, pair[1], c.how, stop[0]);
    struct nlmsghdr ask;
    memset(&ask, 0, sizeof ask);
    ask.nlmsg_len = sizeof ask;
    ask.nlmsg_type = RTM_GETROUTE;
    ask.nlmsg_flags = NLM_F_REQUEST;
    alignas(struct nlmsghdr) char buf[256];
    const auto start = std::chrono::steady_clock::now();
    const struct nlmsghdr* answer = skNetlinkAskOn(pair[0], 77, &ask, buf, sizeof buf);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(1, write(stop[1], "x", 1));
    if (kernel.joinable()) kernel.join();
    if (c.answered) {
      ASSERT_NE(nullptr, answer);
      EXPECT_EQ(77u, answer->nlmsg_seq);
    } else {
      EXPECT_EQ(nullptr, answer);
      // Its whole bound, and not much more, however many messages came.
      EXPECT_GE(waited, SK_NETLINK_WAIT_MS - 1);
      EXPECT_LT(waited, 2500);
    }
    for (int fd : {pair[0], pair[1], stop[0], stop[1]}) close(fd);
  }
}

// The route socket made in one network namespace answers for that one
// only: once the process is in another, a new one is made there.
TEST(SkNetlink, TheKeptRouteSocketAnswersForTheProcesssNetworkNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces";
  TestChildRun r = testRunChildTest("SkNetlinkChild.TheKeptRouteSocketAnswersForTheProcesssNetworkNamespace");
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

// A connection to an address that no route of the first namespace leads
// to, asked about through the process's kept route socket.
static void askAboutTheRoutedPeer(SkConn* conn, int* peerIf) {
  memset(conn, 0, sizeof *conn);
  ASSERT_NE(0u, testAddrOf(TEST_LOCAL_ROUTED, 5000, &conn->peer));
  ASSERT_NE(0u, testAddrOf("0.0.0.0", 40000, &conn->own));
  ASSERT_EQ(1, skNetlinkKeepRoute());
  EXPECT_EQ(SK_PEER_UNKNOWN, skPeerIsHere(*conn, peerIf));
}

TEST_CHILD_F(TestInPrivateNet, SkNetlinkChild, TheKeptRouteSocketAnswersForTheProcesssNetworkNamespace) {
  SkConn conn;
  int peerIf = 0;
  // No route there in the first namespace; this machine's in the next.
  ASSERT_NO_FATAL_FAILURE(askAboutTheRoutedPeer(&conn, &peerIf));
  std::string why;
  ASSERT_TRUE(testEnterPrivateNet(&why)) << why;
  ASSERT_TRUE(testAddLocalRoute(&why)) << why;
  EXPECT_EQ(SK_PEER_HERE, skPeerIsHere(conn, &peerIf));
}

// A thread in a network namespace of its own (a media thread set in
// another) is answered for that one, not for the process's kept socket's;
// the process's own questions are answered for its namespace before and
// after.
TEST(SkNetlink, ARouteQuestionIsAnsweredForTheAskingThreadsNetworkNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces";
  TestChildRun r = testRunChildTest("SkNetlinkChild.ARouteQuestionIsAnsweredForTheAskingThreadsNetworkNamespace");
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

TEST_CHILD_F(TestInPrivateNet, SkNetlinkChild, ARouteQuestionIsAnsweredForTheAskingThreadsNetworkNamespace) {
  SkConn conn;
  int peerIf = 0;
  ASSERT_NO_FATAL_FAILURE(askAboutTheRoutedPeer(&conn, &peerIf));
  // The thread's namespace ends with it: it asks while it is there.
  std::string why;
  SkPeerPlace inThread[2] = {SK_PEER_UNKNOWN, SK_PEER_UNKNOWN};
  bool entered = false;
  std::thread other([&] {
    entered = testEnterPrivateNet(&why) && testAddLocalRoute(&why);
    if (!entered) return;
    int ifIndex = 0;
    for (SkPeerPlace& place : inThread) place = skPeerIsHere(conn, &ifIndex);
  });
  other.join();
  ASSERT_TRUE(entered) << why;
  EXPECT_EQ(SK_PEER_HERE, inThread[0]);
  EXPECT_EQ(SK_PEER_HERE, inThread[1]);  // asked again, on what the first left
  EXPECT_EQ(SK_PEER_UNKNOWN, skPeerIsHere(conn, &peerIf));
}
