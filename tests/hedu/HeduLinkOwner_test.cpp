// A user of the machine who takes the NPU relay's link port before the
// relay listens there gets no link-init from the unit's relay, and what it
// sends (a link-init answer, a reboot request for the supervisor) reaches
// no block: the relay's link client closes the connection before anything
// goes either way, says so once, and dials again at its usual ticks.
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include "HeduFixture.h"
#include "support/UserChild.h"

using namespace hedutest;

namespace {

constexpr uint32_t REBOOT_REQUEST = 0x0100000B;

// The stranger's link listener at addr:port.  It reports 'L' once it
// listens, then for each connection whether a frame came ('D': it answers
// the link-init and relays a reboot request to the supervisor) or none
// before the relay closed it or a second went by ('N').
void squatLink(const std::string& addr, uint16_t port, uint32_t npuEnt, uint32_t zuvEnt, int report, int over) {
  LinkPeer npu;
  if (npu.listen(addr, port) != 1 || write(report, "L", 1) != 1) return;
  for (;;) {
    struct pollfd end = {over, POLLIN, 0};
    if (poll(&end, 1, 5) == 1) return;
    int c = npu.tryAccept();
    if (c < 0) continue;
    LinkFrame init;
    bool got = false;
    for (int i = 0; i < 200 && !got && !npu.peerClosed(c); ++i) {
      got = npu.tryRead(c, &init);
      if (!got) usleep(5000);
    }
    if (got) {
      npu.sendNext(c, npuEnt, init.head.src, LINK_RS_INIT, init.head.linkNum);
      npu.sendNext(c, npuEnt, zuvEnt, REBOOT_REQUEST, init.head.linkNum);
    }
    if (write(report, got ? "D" : "N", 1) != 1) return;
  }
}

class HeduLinkOwner : public HeduInProc {};

}  // namespace

TEST_F(HeduLinkOwner, ALinkListenerOfAnotherUserGetsNoLinkInitAndRelaysNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a link listener of another user";
  startRelay(2, "[LINK]\nLINK_INIT_DEAD 1\n");
  const uint16_t port = linkPort_;
  const uint32_t npuEnt = entOf("NHEDU"), zuvEnt = entOf("EZUV");
  TestUserChild squatter(TestUserChild::NOBODY, [&](int report, int over) {
    squatLink(NPU_ADDR, port, npuEnt, zuvEnt, report, over);
  });
  ASSERT_EQ("L", squatter.read(1, 10000)) << "the other user's link listener";
  supervisorStarts();
  useTestClock();
  // Three dials, each refused.
  std::string reports;
  ASSERT_TRUE(runUntil([&] {
    reports += squatter.read(0, 0);
    return reports.size() >= 3 || g_GhedLinkInfo[IPC_LINK_MAIN].connected == 1;
  }, 60000)) << log_.text();
  EXPECT_EQ("NNN", reports.substr(0, 3)) << "no frame reaches another user's listener";
  runFor(100);
  for (const std::string& st : statusOf("EZUV")) EXPECT_NE("up", st.substr(0, 2)) << "no link comes up";
  EXPECT_TRUE(relayedTo("EZUV").empty()) << "nothing is relayed";
  EXPECT_NE(1, g_GhedLinkInfo[IPC_LINK_MAIN].connected);
  EXPECT_EQ(1, log_.countContaining("WARNING: the listener at 127.0.31.1 port " + std::to_string(port) +
                                    " is held by uid 65534, not the unit's user: connection closed, nothing sent"))
      << log_.text();
}
