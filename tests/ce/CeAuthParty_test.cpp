// The handshake throttle slows a party, never a place others share: a
// guesser of another user cannot delay the unit's own user, and any number
// of unknown addresses get no more checked tries than one.
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/resource.h>

#include "CeTestWorld.h"
#include "ce/CeAuthParty.h"
#include "support/ChildRun.h"
#include "support/ChildTest.h"
#include "support/OtherHost.h"
#include "support/PrivateNet.h"
#include "support/SocketAs.h"

using namespace cetest;

namespace {

class CeAuthPartyTest : public World {
 protected:
  // The held handshakes of a party (of all with none named).
  uint32_t heldOf(CeEntity* e, const std::string& party = "") const {
    uint32_t n = 0;
    for (uint32_t i = 0; i < e->authConns->mHighWaterId; ++i) {
      const CeAuthConn& ac = e->authConns->mArray[i]->mValue;
      if (e->authConns->mArray[i]->mUsed && ac.held && (party.empty() || party == ac.party)) ++n;
    }
    return n;
  }
};

// A wrong code of this test's entity, for ENT_A.
uint32_t wrongCode() {
  uint32_t code = 0;
  EXPECT_EQ(1, ceAuthCode(ENT_A, &code));
  return code ^ 0x100;
}

}  // namespace

// A process of another user (nobody) sends wrong handshakes without pause,
// from many sockets at once; meanwhile a client of this process's user
// presents the right code and is taken at once.  The guesser's tries count
// against its user only, and its wait holds its own handshakes.
TEST_F(CeAuthPartyTest, GuesserOfAnotherUserNeverDelaysTheUnitsUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the guesser runs as another user";
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  uint32_t wrong = wrongCode();
  const std::string wrongAuth = wireAuth(ENT_A, SYS_1, &wrong);
  const uint16_t port = server->portNum;
  pid_t child = forkPeer();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    signal(SIGPIPE, SIG_IGN);
    // Sixteen sockets at once: each one the listener holds stays open, and
    // each it closes is opened again at once with another wrong code.
    int open[16];
    for (int& fd : open) fd = -1;
    for (;;) {
      for (int& fd : open) {
        struct pollfd p = {fd, POLLIN, 0};
        if (fd >= 0 && poll(&p, 1, 0) == 0) continue;
        if (fd >= 0) close(fd);
        fd = peerConnect(port);
        if (fd >= 0)
          (void)!write(fd, wrongAuth.data(), wrongAuth.size());  // one closed at once is opened again
      }
      usleep(200);
    }
  }
  const std::string nobody = "uid 65534";
  const std::string me = "uid " + std::to_string(geteuid());
  // The guesser has failed once and now waits, its handshakes held.
  ASSERT_TRUE(runUntil([&] { return log_.mentions("1 wrong access code(s) in a row") && heldOf(b) >= 4; }))
      << log_.text();
  for (uint32_t id : {ENT_A, 0x01000300u}) {
    int fd = rawConnect(port);
    rawWrite(fd, wireAuth(id));
    EXPECT_TRUE(runUntil([&] { return b->findConnected(id) != nullptr || rawPeek(fd) == "RESET"; }));
    EXPECT_NE(nullptr, b->findConnected(id));
  }
  settle(20);
  EXPECT_EQ(1u, b->authThrottle->failures(nobody)) << "one checked try while its wait runs";
  EXPECT_GE(heldOf(b, nobody), 4u);
  EXPECT_EQ(0u, b->authThrottle->failures(me));
  EXPECT_LE(heldOf(b, nobody), CE_AUTH_PENDING_PER_PARTY);
}

// Three hundred unknown addresses, each with a wrong code, are one party:
// one of their handshakes is checked per wait, not one per address, and a
// configured peer is not slowed by them.  The kernel's answer is replaced
// so that loop-back addresses other than 127.0.0.1 stand for remote hosts.
TEST_F(CeAuthPartyTest, ThreeHundredStrangersGetNoMoreCheckedTriesThanOne) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  ceSetPeerOwnerFn([](int, const struct sockaddr_storage* peer, uint32_t* uid) {
    const struct sockaddr_in* p = reinterpret_cast<const struct sockaddr_in*>(peer);
    if (p->sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return int(CE_PEER_REMOTE);
    *uid = geteuid();
    return int(CE_PEER_LOCAL);
  });
  b->authKnownPeer = [](const struct in6_addr* a, void*) {
    return int(IN6_IS_ADDR_V4MAPPED(a) && a->s6_addr[12] == 127 && a->s6_addr[15] == 250 && a->s6_addr[14] == 0);
  };
  uint32_t wrong = wrongCode();
  const std::string wrongAuth = wireAuth(ENT_A, SYS_1, &wrong);
  for (int i = 0; i < 300; ++i) {
    char from[32];
    snprintf(from, sizeof from, "127.%d.%d.%d", 1 + i / 200, (i / 100) % 2 + 1, i % 100 + 1);
    int fd = rawConnect(server->portNum, from);
    rawWrite(fd, wrongAuth);
    pass();
    closeFd(fd);
  }
  settle(20);
  EXPECT_EQ(1u, b->authThrottle->failures(CE_AUTH_STRANGERS));
  EXPECT_EQ(1u, b->authThrottle->parties());
  EXPECT_EQ(1, log_.countContaining("WARNING:Auth strangers: 1 wrong access code(s) in a row"));

  // A configured peer with the right code: in at once, though the
  // strangers wait.
  int peer = rawConnect(server->portNum, "127.0.0.250");
  rawWrite(peer, wireAuth(ENT_A));
  EXPECT_TRUE(runUntil([&] { return b->findConnected(ENT_A) != nullptr || rawPeek(peer) == "RESET"; }));
  EXPECT_NE(nullptr, b->findConnected(ENT_A));

  // When the wait is over, one more of the held tries is checked.
  stepMs(CE_AUTH_WAIT_FIRST_MS);
  EXPECT_TRUE(runUntil([&] { return b->authThrottle->failures(CE_AUTH_STRANGERS) == 2; }));
  settle(20);
  EXPECT_EQ(2u, b->authThrottle->failures(CE_AUTH_STRANGERS));
}

// Handshakes of another user closed at once: by the time they are accepted
// the kernel knows no owner for them (it keeps none for a closed socket),
// so they cannot join their user's party; they are refused unchecked and
// give that user no tries besides those of its own party, whose next
// handshake is then checked at once as its first.
TEST_F(CeAuthPartyTest, HandshakesClosedAtOnceGiveTheirUserNoCheckedTry) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the sender runs as another user";
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  uint32_t wrong = wrongCode();
  const std::string wrongAuth = wireAuth(ENT_A, SYS_1, &wrong);
  const uint16_t port = server->portNum;
  auto asNobody = [&](int count, bool waitForAnswer) {
    pid_t child = fork();
    if (child == 0) {
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
      for (int i = 0; i < count; ++i) {
        int fd = peerConnect(port);
        if (fd < 0) _exit(2);
        if (write(fd, wrongAuth.data(), wrongAuth.size()) != ssize_t(wrongAuth.size())) _exit(3);
        char c;
        if (waitForAnswer) (void)!read(fd, &c, 1);  // the listener's close
        close(fd);
      }
      _exit(0);
    }
    return child;
  };
  // Sent and closed before the listener took any of them.
  pid_t closer = asNobody(5, false);
  ASSERT_GT(closer, 0);
  int status = -1;
  ASSERT_EQ(closer, waitpid(closer, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(runUntil([&] { return b->authSeq >= 5; })) << log_.text();
  settle(20);
  EXPECT_EQ(0, b->authConns->mHoldEleNum);
  EXPECT_EQ(0u, b->authThrottle->failures(CE_AUTH_LOCAL_GONE));
  EXPECT_EQ(0u, b->authThrottle->parties());
  EXPECT_FALSE(log_.mentions("WARNING:Auth")) << log_.text();
  EXPECT_TRUE(log_.mentions("not checked: its sender's socket was gone")) << log_.text();

  // The user's own first try, with its socket open: checked at once.
  pid_t waiter = asNobody(1, true);
  ASSERT_GT(waiter, 0);
  ASSERT_TRUE(runUntil([&] { return waitpid(waiter, &status, WNOHANG) == waiter; })) << log_.text();
  EXPECT_EQ(1u, b->authThrottle->failures("uid 65534"));
  EXPECT_EQ(1u, b->authThrottle->parties());
}

// The throttle's table filled to its limit with waiting parties: none of
// them is dropped to make room (each keeps its failure and its wait), and
// every party past the limit shares the one overflow entry, its failures
// and its wait.  Once all are quiet long enough they are forgotten and a new
// party gets an entry of its own again.
TEST(CeAuthThrottleTable, AFullTableKeepsEveryWaitingPartyAndSharesOneOverflowEntry) {
  CeAuthThrottle t(CE_AUTH_WAIT_FIRST_MS, CE_AUTH_WAIT_MAX_MS);
  const int64_t now = 5000000;
  auto user = [](size_t i) { return "uid " + std::to_string(i); };
  // One party a millisecond: the first one's wait ends first.
  for (size_t i = 0; i + 1 < CE_AUTH_PARTIES; ++i)
    ASSERT_EQ(CE_AUTH_WAIT_FIRST_MS, t.failed(user(i), now + int64_t(i) / 8)) << i;
  ASSERT_EQ(CE_AUTH_PARTIES - 1, t.parties());
  EXPECT_EQ(0u, t.failures(CE_AUTH_PARTIES_OTHER));

  const int64_t later = now + int64_t(CE_AUTH_PARTIES) / 8;
  EXPECT_EQ(CE_AUTH_WAIT_FIRST_MS, t.failed("uid 100000", later));
  EXPECT_EQ(CE_AUTH_PARTIES, t.parties());
  EXPECT_EQ(1u, t.failures(CE_AUTH_PARTIES_OTHER));
  // Another newcomer: its failure doubles the shared wait, and a third,
  // which never failed, waits with them.
  EXPECT_EQ(2 * CE_AUTH_WAIT_FIRST_MS, t.failed("uid 100001", later));
  EXPECT_EQ(2u, t.failures("uid 100000"));
  EXPECT_EQ(2 * CE_AUTH_WAIT_FIRST_MS, t.waitLeft("uid 100002", later));
  EXPECT_EQ(CE_AUTH_PARTIES, t.parties());
  for (size_t i = 0; i + 1 < CE_AUTH_PARTIES; ++i) {
    ASSERT_EQ(1u, t.failures(user(i))) << user(i);
    ASSERT_EQ(now + int64_t(i) / 8 + CE_AUTH_WAIT_FIRST_MS - later, t.waitLeft(user(i), later)) << user(i);
  }

  // All quiet for long enough after their waits: forgotten, room again.
  const int64_t quiet = later + 2 * CE_AUTH_WAIT_FIRST_MS + CE_AUTH_WAIT_FORGET_MS;
  EXPECT_EQ(0, t.waitLeft(user(0), quiet));
  EXPECT_EQ(0u, t.parties());
  EXPECT_EQ(CE_AUTH_WAIT_FIRST_MS, t.failed("uid 100003", quiet));
  EXPECT_EQ(1u, t.failures("uid 100003"));
  EXPECT_EQ(0u, t.failures(CE_AUTH_PARTIES_OTHER));
}

namespace {

// A machine with another host at TestOtherHost::THERE (in a child run: the
// test's network namespace is its own).
class CePeerOwnerNet : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateNet(&why) || !other_.start(&why)) GTEST_SKIP() << why;
  }
  TestOtherHost other_;
};

enum Holder { NO_HOLDER, SQUATTER, MIRROR };

// A socket of nobody here holding the port a client sends from: a listener
// on the wild-card address of that port, or one carrying the client's
// connection's addresses (`from` the client's end, `to` the listener's).
// Its descriptor, -2 for NO_HOLDER, -1 when it could not be made.
int holderAsNobody(Holder h, const struct sockaddr_in& from, const struct sockaddr_in& to) {
  uint16_t bound = 0;
  if (h == SQUATTER) return testListenAs(65534, "0.0.0.0", ntohs(from.sin_port), &bound);
  return h == MIRROR ? testConnectingAs(65534, from, to) : -2;
}

// cePeerOwner's answer for a client socket bound to the address `from`
// once it is connected to the listener at TestOtherHost::HERE and port, and
// the holder is made; -1 when that could not be made.
int ownerSeen(int client, const char* from, int listener, uint16_t port, Holder h, uint32_t* uid) {
  struct sockaddr_in a, to;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  to = a;
  to.sin_port = htons(port);
  inet_pton(AF_INET, TestOtherHost::HERE, &to.sin_addr);
  socklen_t len = sizeof a;
  if (client < 0 || bind(client, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(client, reinterpret_cast<struct sockaddr*>(&a), &len) != 0 ||
      connect(client, reinterpret_cast<struct sockaddr*>(&to), sizeof to) != 0)
    return -1;
  int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  int holder = holderAsNobody(h, a, to);
  struct sockaddr_storage peer;
  socklen_t peerLen = sizeof peer;
  int kind = -1;
  if (accepted >= 0 && holder != -1 && getpeername(accepted, reinterpret_cast<struct sockaddr*>(&peer), &peerLen) == 0)
    kind = cePeerOwner(accepted, &peer, uid);
  if (holder >= 0) close(holder);
  if (accepted >= 0) close(accepted);
  return kind;
}


// A TCP socket here whose owner, as the kernel records it, is owner.
int socketOf(uid_t owner) {
  int before = setfsuid(owner);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setfsuid(uid_t(before));
  return fd;
}

}  // namespace

// A client on another host is a remote peer, whatever socket here holds
// the port it sends from: a listener on the wild-card address of that port,
// or one carrying the very addresses of its connection.  A client of this
// machine is still its user's, also one sending from an address that no
// interface carries and only a local route makes this machine's.
TEST(CePeerOwner, AClientOnAnotherHostIsRemoteWhateverHoldsItsPortHere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces and sockets of another user";
  TestChildRun r = testRunChildTest("CePeerOwnerChild.AClientOnAnotherHostIsRemoteWhateverHoldsItsPortHere");
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

TEST_CHILD_F(CePeerOwnerNet, CePeerOwnerChild, AClientOnAnotherHostIsRemoteWhateverHoldsItsPortHere) {
  std::string ipOut;
  ASSERT_TRUE(testAddLocalRoute(&ipOut)) << ipOut;
  uint16_t port = 0;
  int listener = testListenAs(0, TestOtherHost::HERE, 0, &port);
  ASSERT_GE(listener, 0) << strerror(errno);
  const uint32_t NONE_GIVEN = 12345;
  const struct {
    const char* from;
    Holder holder;
    int kind;
    uint32_t uid;  // the client's owner here, NONE_GIVEN for one there
  } cases[] = {
      {TestOtherHost::THERE, SQUATTER, CE_PEER_REMOTE, NONE_GIVEN},
      {TestOtherHost::THERE, MIRROR, CE_PEER_REMOTE, NONE_GIVEN},
      {TestOtherHost::HERE, NO_HOLDER, CE_PEER_LOCAL, 0},
      {TEST_LOCAL_ROUTED, NO_HOLDER, CE_PEER_LOCAL, 65534},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("client at ") + c.from + ", holder " + std::to_string(c.holder));
    const bool there = c.uid == NONE_GIVEN;
    int client = there ? other_.socketThere(SOCK_STREAM) : socketOf(c.uid);
    uint32_t uid = NONE_GIVEN;
    EXPECT_EQ(c.kind, ownerSeen(client, c.from, listener, port, c.holder, &uid)) << strerror(errno);
    EXPECT_EQ(c.uid, uid);
    if (client >= 0) close(client);
  }
  close(listener);
}

// A client of this machine is its user's however its connection is routed:
// one at an address that a policy rule makes this machine's only for the
// unit's replies (their source selects it), and one bound to a device,
// which the kernel finds only on that device.  With no descriptor left to
// ask the kernel, a client at an address other than the loop-back's is of
// an unknown owner, not a remote peer.
TEST(CePeerOwner, AClientHereIsItsUsersHoweverItsConnectionIsRouted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces and sockets of another user";
  TestChildRun r = testRunChildTest("CePeerOwnerChild.AClientHereIsItsUsersHoweverItsConnectionIsRouted");
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

namespace {

// Every descriptor the process may have but `spare` is taken until the
// object ends.
class NoDescriptorLeft {
 public:
  explicit NoDescriptorLeft(size_t spare = 0) {
    getrlimit(RLIMIT_NOFILE, &before_);
    struct rlimit low = before_;
    low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = dup(0)) >= 0;) taken_.push_back(fd);
    for (; spare > 0 && !taken_.empty(); --spare) {
      close(taken_.back());
      taken_.pop_back();
    }
  }
  ~NoDescriptorLeft() {
    for (int fd : taken_) close(fd);
    setrlimit(RLIMIT_NOFILE, &before_);
  }

 private:
  struct rlimit before_;
  std::vector<int> taken_;
};

// cePeerOwner's answer for a client of nobody bound to `from` (made free
// to take an address no interface carries) and to device when given,
// connected to the listener at `to` and port; -1 when that could not be
// made.
int kindOfClient(const char* from, const char* device, int listener, const char* to, uint16_t port, bool fdsLeft,
                 uint32_t* uid) {
  struct sockaddr_storage a, b;
  socklen_t aLen = testAddrOf(from, 0, &a), bLen = testAddrOf(to, port, &b);
  int client = aLen != 0 && bLen != 0 ? testSocketAs(65534, a.ss_family) : -1;
  int on = 1;
  bool made = client >= 0 &&
              setsockopt(client, a.ss_family == AF_INET6 ? IPPROTO_IPV6 : IPPROTO_IP,
                         a.ss_family == AF_INET6 ? IPV6_FREEBIND : IP_FREEBIND, &on, sizeof on) == 0 &&
              (device == nullptr ||
               setsockopt(client, SOL_SOCKET, SO_BINDTODEVICE, device, socklen_t(strlen(device))) == 0) &&
              bind(client, reinterpret_cast<struct sockaddr*>(&a), aLen) == 0 &&
              connect(client, reinterpret_cast<struct sockaddr*>(&b), bLen) == 0;
  int accepted = made ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  struct sockaddr_storage peer;
  socklen_t peerLen = sizeof peer;
  int kind = -1;
  if (accepted >= 0 && getpeername(accepted, reinterpret_cast<struct sockaddr*>(&peer), &peerLen) == 0) {
    if (fdsLeft) {
      kind = cePeerOwner(accepted, &peer, uid);
    } else {
      NoDescriptorLeft none;
      kind = cePeerOwner(accepted, &peer, uid);
    }
  }
  if (accepted >= 0) close(accepted);
  if (client >= 0) close(client);
  return kind;
}

}  // namespace

TEST_CHILD_F(TestInPrivateNet, CePeerOwnerChild, AClientHereIsItsUsersHoweverItsConnectionIsRouted) {
  std::string ipOut;
  ASSERT_TRUE(testAddLocalRoute(&ipOut)) << ipOut;
  // Elsewhere by the address alone: only the unit's source makes it local.
  for (const char* ip : {"-6 addr add fd95::1/128 dev lo nodad", "-6 rule add from fd95::1 lookup 100",
                         "-6 route add local fd96::/64 dev lo table 100", "-6 route add default dev lo"}) {
    ASSERT_TRUE(testIp(ip, &ipOut)) << ip << ": " << ipOut;
  }
  struct sockaddr_storage any;
  socklen_t anyLen = testAddrOf("::", 0, &any);
  int listener = testSocketAs(0, AF_INET6);
  ASSERT_GE(listener, 0) << strerror(errno);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<struct sockaddr*>(&any), anyLen)) << strerror(errno);
  ASSERT_EQ(0, listen(listener, 8)) << strerror(errno);
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<struct sockaddr*>(&any), &anyLen)) << strerror(errno);
  const uint16_t port = ntohs(reinterpret_cast<struct sockaddr_in6*>(&any)->sin6_port);
  const uint32_t NONE_GIVEN = 12345;
  const struct {
    const char* from;
    const char* device;
    const char* to;
    bool fdsLeft;
    int kind;
    uint32_t uid;
  } cases[] = {
      {"fd96::9", nullptr, "fd95::1", true, CE_PEER_LOCAL, 65534},
      {"127.0.0.1", "lo", "127.0.0.1", true, CE_PEER_LOCAL, 65534},
      {TEST_LOCAL_ROUTED, nullptr, "127.0.0.1", false, CE_PEER_LOCAL_UNKNOWN, NONE_GIVEN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("client at ") + c.from + (c.device != nullptr ? std::string(" on ") + c.device : "") +
                 " to " + c.to + (c.fdsLeft ? "" : ", no descriptor left"));
    uint32_t uid = NONE_GIVEN;
    EXPECT_EQ(c.kind, kindOfClient(c.from, c.device, listener, c.to, port, c.fdsLeft, &uid)) << strerror(errno);
    EXPECT_EQ(c.uid, uid);
  }
  close(listener);
}

// The accepting block with no descriptor left once it has accepted a
// client: whether the client is another host's is still asked (the
// listener readied that question when it started), so a client on another
// host keeps a remote party, a configured peer its own; only the owner of
// a local client, at the loop-back or at an address a local route alone
// makes this machine's, cannot be asked for.
TEST(CePeerOwner, AClientOnAnotherHostIsRemoteWithNoDescriptorLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: network namespaces";
  TestChildRun r = testRunChildTest("CePeerOwnerChild.AClientOnAnotherHostIsRemoteWithNoDescriptorLeft");
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

namespace {

// The messaging world on a machine with another host at
// TestOtherHost::THERE (in a child run: the namespace is the test's own).
class CePartyNet : public World {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateNet(&why) || !other_.start(&why)) GTEST_SKIP() << why;
    World::SetUp();
  }
  TestOtherHost other_;

  // The party of the entity's latest accepted socket.
  static std::string lastParty(const CeEntity* e) {
    for (uint32_t i = 0; i < e->authConns->mHighWaterId; ++i) {
      const CeAuthConn& ac = e->authConns->mArray[i]->mValue;
      if (e->authConns->mArray[i]->mUsed && ac.acceptSeq == e->authSeq) return ac.party;
    }
    return "";
  }
};

// A client socket bound to `from` (there: on the other host) connected to
// `to` and port; -1 when that failed.
int clientOf(const TestOtherHost& other, bool there, const char* from, const char* to, uint16_t port) {
  struct sockaddr_storage a, b;
  socklen_t aLen = testAddrOf(from, 0, &a), bLen = testAddrOf(to, port, &b);
  int fd = there ? other.socketThere(SOCK_STREAM) : socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  if (fd >= 0 && setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) == 0 &&
      bind(fd, reinterpret_cast<struct sockaddr*>(&a), aLen) == 0 &&
      connect(fd, reinterpret_cast<struct sockaddr*>(&b), bLen) == 0)
    return fd;
  if (fd >= 0) close(fd);
  return -1;
}

}  // namespace

TEST_CHILD_F(CePartyNet, CePeerOwnerChild, AClientOnAnotherHostIsRemoteWithNoDescriptorLeft) {
  std::string ipOut;
  ASSERT_TRUE(testAddLocalRoute(&ipOut)) << ipOut;
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = b->serverInitialize("0.0.0.0", 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, server);
  bool known = false;
  b->authKnownPeerUser = &known;
  b->authKnownPeer = [](const struct in6_addr* a, void* user) {
    struct in_addr there;
    return int(*static_cast<bool*>(user) && IN6_IS_ADDR_V4MAPPED(a) &&
               inet_pton(AF_INET, TestOtherHost::THERE, &there) == 1 && memcmp(&a->s6_addr[12], &there, 4) == 0);
  };
  const struct {
    bool there;
    const char* from;
    const char* to;
    bool configured;
    std::string party;
  } cases[] = {
      {true, TestOtherHost::THERE, TestOtherHost::HERE, false, CE_AUTH_STRANGERS},
      {true, TestOtherHost::THERE, TestOtherHost::HERE, true, std::string("peer ") + TestOtherHost::THERE},
      {false, "127.0.0.1", "127.0.0.1", false, CE_AUTH_LOCAL_UNKNOWN},
      {false, TEST_LOCAL_ROUTED, "127.0.0.1", false, CE_AUTH_LOCAL_UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("client at ") + c.from + (c.configured ? ", a configured peer" : ""));
    known = c.configured;
    int client = clientOf(other_, c.there, c.from, c.to, server->portNum);
    ASSERT_GE(client, 0) << strerror(errno);
    const uint64_t accepted = b->authSeq;
    {
      NoDescriptorLeft lastForTheClient(1);
      EXPECT_TRUE(runUntil([&] { return b->authSeq > accepted; }, 10000));
    }
    EXPECT_EQ(c.party, lastParty(b));
    close(client);
  }
}
