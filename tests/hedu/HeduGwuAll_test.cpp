// The GWU-all fallback: an NPU that does not answer the link-init is asked
// for a GWU-all address; only a valid answer reaches the hosts file (every
// other line kept byte for byte) and the next connection goes there.
#include "HeduFixture.h"

using namespace hedutest;

namespace {

// The kvr-gwuall line carries a second name, which must go with it; the tab, double spaces and
// trailing comment show whether other lines are kept exactly.
const std::string HOSTS =
    "# the board's hosts\n"
    "127.0.0.1\tlocalhost   # loopback\n"
    "10.9.9.9  kvr-gwuall old-name\n"
    "10.1.1.1 a b c\n";

// Calls the writer directly, with no relay running, on a hosts file inside the sandbox.
TEST(HeduHosts, RewriteChangesOnlyTheGwuAllLines) {
  TestSandbox sb;
  TestLogCapture log(sb);
  sb.makeDir("/etc");
  sb.makeDir("/GW/config");
  heduReset();
  gheduUtilReadConfig();
  std::string path = sb.path("/etc/hosts");
  struct Case {
    const char* what;
    std::string before;
    // A null address means that link gets no line; the call below then passes a null name too.
    const char* addr0;
    const char* addr1;
    std::string after;
  } cases[] = {
      {"link 0 replaces its old line", HOSTS, "192.168.7.7", nullptr,
       "# the board's hosts\n127.0.0.1\tlocalhost   # loopback\n10.1.1.1 a b c\n"
       "192.168.7.7         kvr-gwuall          \n"},
      {"both links, no end of line", "127.0.0.1 localhost", "1.2.3.4", "5.6.7.8",
       "127.0.0.1 localhost\n1.2.3.4             kvr-gwuall          \n5.6.7.8             kvr-gwuall2         \n"},
      {"no hosts file yet", "", nullptr, "5.6.7.8", "5.6.7.8             kvr-gwuall2         \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's result. An empty `before` then means no file at all, not an empty
    // one.
    unlink(path.c_str());
    if (!c.before.empty()) testWriteFile(path, c.before);
    EXPECT_EQ(1, FN_WriteGwuAllHosts(c.addr0, c.addr0 ? heduHosts.gwuall : nullptr, c.addr1,
                                     c.addr1 ? heduHosts.gwuall2 : nullptr));
    EXPECT_EQ(c.after, testReadFile(path));
    // The temporary file beside the hosts file must be gone once the write has succeeded.
    EXPECT_FALSE(testFileExists(path + ".hedu.tmp"));
  }
}

class HeduGwuAll : public HeduInProc {};

// Each case uses up one connection: the relay dials, gets no link-init answer, asks for an
// address, and closes after the reply. The valid case has to come last, because it moves the
// relay's next dial away from `npu`.
TEST_F(HeduGwuAll, OnlyAValidAnswerReachesTheHostsFile) {
  // Short times keep the five rounds quick: the query follows an unanswered link-init after one
  // tick, and the redial is hardly held back.
  startRelay(2, "[LINK]\nLINK_INIT_TOUT 1\nLINK_INIT_DEAD 0\n", HOSTS);
  uint32_t npuEnt = entOf("NHEDU");
  LinkPeer npu, gwuall;
  ASSERT_EQ(1, npu.listen(NPU_ADDR, linkPort_));
  ASSERT_EQ(1, gwuall.listen(GWUALL_ADDR, linkPort_));
  supervisorStarts();
  struct Case {
    const char* what;
    // Sent as the whole reply body, so the terminating zero is written out where a case has one.
    // The second-host-line case begins with a good address, so checking only the start of the body
    // would let an extra kvr-npu entry through.
    std::string body;
    bool valid;
  } cases[] = {
      {"empty", "", false},
      {"300 bytes", std::string(300, '7'), false},
      {"a second host line", std::string(GWUALL_ADDR) + "\n127.0.0.9 kvr-npu" + std::string(1, '\0'), false},
      {"not dotted", std::string("localhost") + std::string(1, '\0'), false},
      {"valid", std::string(GWUALL_ADDR) + std::string(1, '\0'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int conn = acceptFrom(npu, 6000);
    ASSERT_GE(conn, 0) << log_.text();
    LinkFrame init;
    ASSERT_TRUE(readFrame(npu, conn, &init));
    ASSERT_EQ(LINK_RQ_INIT, init.head.msgId);
    // No answer: after LINK_INIT_TOUT the relay asks for a GWU-all address.
    LinkFrame query;
    ASSERT_TRUE(readFrame(npu, conn, &query, 3000)) << log_.text();
    EXPECT_EQ(LINK_RQ_GWUALL, query.head.msgId);
    EXPECT_EQ(0x64001000u, query.head.dest);
    EXPECT_EQ(0u, query.head.bodyLen);
    ASSERT_EQ(1, npu.sendNext(conn, npuEnt, init.head.src, LINK_RS_GWUALL, 0, c.body));
    // The relay closes after good and bad answers alike. Waiting for that means the answer has
    // been handled before the hosts file is read; otherwise an unchanged file would prove nothing.
    ASSERT_TRUE(runUntil([&] { return npu.peerClosed(conn); }, 4000)) << log_.text();
    npu.close(conn);
    if (!c.valid) {
      // Compares the whole file, so even a changed space after a refused answer fails.
      EXPECT_EQ(HOSTS, testReadFile(sb_.path("/etc/hosts")));
      continue;
    }
    EXPECT_EQ("# the board's hosts\n127.0.0.1\tlocalhost   # loopback\n10.1.1.1 a b c\n" + std::string(GWUALL_ADDR) +
                  "          kvr-gwuall          \n",
              testReadFile(sb_.path("/etc/hosts")));
    // The next connection goes to the GWU-all host.
    int next = acceptFrom(gwuall, 6000);
    ASSERT_GE(next, 0) << log_.text();
    EXPECT_STREQ(HEDU_GWUALL_HOST, heduHosts.primary);
  }
}

}  // namespace
