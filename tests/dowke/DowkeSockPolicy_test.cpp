// The socket-buffer watch's counting and rules in the test's own process:
// listings are handed to the policy pass directly, owners are real child
// processes or none; a real socket's line is taken from the kernel's
// listing and handed on alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "DowkeSockWatch.h"
#include "DowkeTableFixture.h"
#include "support/PrivateMount.h"

namespace {

// A listening TCP socket on the loopback at a port the system picks.
int spListen() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return -1;
  return fd;
}

// A client of the listening socket (in the caller's process).
int spConnect(int lfd) {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(lfd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) return -1;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&a), len) != 0) return -1;
  return fd;
}

// The kernel's line of the socket with a non-empty receive queue held by pid.
bool spLineOf(pid_t pid, NsSocketLine* out) {
  static NsSocketLine lines[NS_INFO_MAX];
  int count = nsListSockets(lines, NS_INFO_MAX);
  for (int n = 0; n < count; ++n) {
    if (lines[n].pid != pid || lines[n].recvQ == 0) continue;
    *out = lines[n];
    return true;
  }
  return false;
}

class DowkeSockPolicy : public DowkeTableTest {
 protected:
  void SetUp() override {
    DowkeTableTest::SetUp();
    nsInfoInit();
    nsInfoReadCfg();  // no file: the defaults
  }
  void TearDown() override {
    for (pid_t pid : children_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    DowkeTableTest::TearDown();
  }
  // One check listing one socket (none when both queues are 0).
  void check(uint32_t inode, uint32_t recvQ, uint32_t sendQ, pid_t pid) {
    NsSocketLine line{inode, recvQ, sendQ, pid};
    nsInfoCheckLines(&line, 1);
  }
  pid_t child() {
    pid_t pid = fork();
    if (pid == 0) {
      pause();
      _exit(0);
    }
    children_.push_back(pid);
    return pid;
  }
  std::vector<pid_t> children_;
};

TEST_F(DowkeSockPolicy, QueueThatDoesNotDrainCountsAndOneThatShrinksStartsOver) {
  struct Case {
    std::vector<uint32_t> sizes;  // Recv-Q at each check
    std::vector<int> counts;      // count after each check, -1: no record
  };
  const Case cases[] = {
      {{100, 100, 100}, {1, 2, 3}},
      {{100, 200, 300}, {1, 2, 3}},
      {{300, 200, 200, 150}, {1, -1, 1, -1}},
      {{0, 100, 0}, {-1, 1, -1}},
  };
  uint32_t inode = 5000;
  for (const Case& c : cases) {
    ++inode;
    for (size_t n = 0; n < c.sizes.size(); ++n) {
      check(inode, c.sizes[n], 0, 77);
      nsInfo* info = nsInfoFind(inode);
      EXPECT_EQ(c.counts[n], info != nullptr ? info->recvQCnt : -1) << "case " << inode << " check " << n;
    }
  }
}

TEST_F(DowkeSockPolicy, DefaultsLogTheRulesFromTheirCountsOnly) {
  // Defaults: notice lines at 60, 72, ...; event lines from 60; kills from
  // 120; nothing sent or killed, the event text never written.
  pid_t owner = child();
  for (int n = 1; n <= 121; ++n) check(42, 100, 0, owner);
  log_.clear();
  EXPECT_EQ(0, log_.countContaining("NOTIFY?"));
  check(42, 100, 0, owner);  // count 122: no notice (60 + 12k)
  EXPECT_EQ(0, log_.countContaining("NOTIFY?"));
  EXPECT_EQ(1, log_.countContaining("EVENT?"));
  EXPECT_EQ(1, log_.countContaining("KILL?"));
  for (int n = 123; n <= 132; ++n) check(42, 100, 0, owner);
  EXPECT_EQ(1, log_.countContaining("NOTIFY?"));  // count 132
  EXPECT_EQ(0, log_.countContaining("KILLED"));
  EXPECT_EQ(0, log_.countContaining("SEND EVENT"));
  EXPECT_EQ(0, waitpid(owner, nullptr, WNOHANG));
}

TEST_F(DowkeSockPolicy, BadTicksAreRefusedAndSwitchesAreOneOrZero) {
  testWriteFile(sb_.path("/GW/config/ETC_CONFIG.ini"),
                "[DOWKE]\nSOCKET_BUFFER_CHECK_INTERVAL 0\nSOCKET_BUFFER_RENOTIFY_TICK 0\n"
                "SOCKET_BUFFER_KILL_ENABLE 7\nSOCKET_BUFFER_NOTIFY_TICK 3\n");
  nsInfoReadCfg();
  EXPECT_EQ(5, nsCfg.interval);
  EXPECT_EQ(12, nsCfg.renotifyTick);
  EXPECT_EQ(1, nsCfg.killEnable);
  EXPECT_EQ(3, nsCfg.notifyTick);
  EXPECT_TRUE(log_.hasLineEndingWith("[nsInfoReadCfg] DOWKE->SOCKET_BUFFER_RENOTIFY_TICK : 0 refused (below 1), 12 kept"));
  EXPECT_TRUE(log_.hasLineEndingWith("[nsInfoReadCfg] DOWKE->SOCKET_BUFFER_KILL_ENABLE : ENABLE"));
}

TEST_F(DowkeSockPolicy, UnknownOwnerHoldingAnUnreadSocketIsKilledOnlyWithItsSwitch) {
  nsCfg.killEnable = 1;
  nsCfg.killTick = 2;
  // A process that is no block and no child of the test (a re-parented
  // grandchild, so that no own-child rule can be what lets it be killed):
  // it connects and never reads.  Its end of `life` closes when it dies.
  int lfd = spListen();
  ASSERT_GE(lfd, 0);
  int ready[2], life[2];
  ASSERT_EQ(0, pipe(ready));
  ASSERT_EQ(0, pipe(life));
  int wasReaper = 0;
  prctl(PR_GET_CHILD_SUBREAPER, &wasReaper, 0, 0, 0);
  prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
  pid_t middle = fork();
  if (middle == 0) {
    if (fork() == 0) {
      close(life[0]);
      int fd = spConnect(lfd);
      pid_t self = fd >= 0 ? getpid() : 0;
      (void)!write(ready[1], &self, sizeof self);
      pause();
    }
    _exit(0);
  }
  ASSERT_EQ(middle, waitpid(middle, nullptr, 0));
  prctl(PR_SET_CHILD_SUBREAPER, wasReaper, 0, 0, 0);
  close(life[1]);
  pid_t holder = 0;
  ASSERT_EQ(ssize_t(sizeof holder), read(ready[0], &holder, sizeof holder));
  ASSERT_GT(holder, 0);
  children_.push_back(holder);
  close(ready[0]);
  close(ready[1]);
  errno = 0;
  ASSERT_EQ(-1, waitpid(holder, nullptr, WNOHANG));
  ASSERT_EQ(ECHILD, errno);
  auto holderEnded = [&](int waitMs) {
    struct pollfd p = {life[0], POLLIN, 0};
    return poll(&p, 1, waitMs) == 1;
  };
  int accepted = accept(lfd, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(100, write(accepted, std::string(100, 'x').data(), 100));

  // Its line of the kernel's listing, the only one handed on, so that no
  // other process of the machine is ever at stake.
  NsSocketLine line{};
  ASSERT_TRUE(simWaitFor([&] { return spLineOf(holder, &line); }, 3.0));
  EXPECT_EQ(100u, line.recvQ);
  char name[100];
  ASSERT_EQ(1, FN_ProcName(holder, name, sizeof name));
  const std::string who = "PROCESS[" + std::string(name) + " " + std::to_string(holder) + "] : ";

  // Switch off (the default): the kill tick passes with the KILL? line only.
  for (int n = 0; n < 3; ++n) nsInfoCheckLines(&line, 1);
  EXPECT_EQ(2, log_.countContaining(who + "KILL? (socket buffer is used for a long time)")) << log_.text();
  EXPECT_FALSE(holderEnded(0));
  EXPECT_EQ(0, log_.countContaining("KILLED"));

  // Switch on: the next check kills it.
  nsCfg.unknownBlock = 1;
  nsInfoCheckLines(&line, 1);
  EXPECT_TRUE(holderEnded(10000));
  EXPECT_EQ(1, log_.countContaining(who + "KILLED (socket buffer is used for a long time)"));
  close(life[0]);
  close(accepted);
  close(lfd);
}

TEST_F(DowkeSockPolicy, CheckWithoutAListingKeepsTheRecords) {
  check(42, 100, 0, 77);
  check(42, 100, 0, 77);
  ASSERT_NE(nullptr, nsInfoFind(uint32_t(42)));
  std::string failures, why;
  bool ran = testInPrivateMounts(
      [] {
        // The kernel's socket tables hidden under an empty directory.
        std::string net = "/proc/" + std::to_string(getpid()) + "/net";
        if (!testMountTmpfs(net)) return std::string("could not hide ") + net;
        NsSocketLine lines[4];
        if (nsListSockets(lines, 4) != -1) return std::string("a listing without tables");
        nsInfoCheck(0, nullptr, 0);
        nsInfo* info = nsInfoFind(uint32_t(42));
        if (info == nullptr) return std::string("the record was freed");
        if (info->recvQCnt != 2) return "count " + std::to_string(info->recvQCnt);
        return std::string();
      },
      &failures, &why);
  if (!ran) GTEST_SKIP() << "no private mount namespace: " << why;
  EXPECT_EQ("", failures);
}

TEST_F(DowkeSockPolicy, EqualDescriptorNumbersOfTwoProcessesStayApart) {
  nsInfo* a = nsInfoAdd(1);
  nsInfo* b = nsInfoAdd(2);
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(nullptr, nsInfoAdd(1));  // one record per inode
  a->pid = 100;
  b->pid = 200;
  a->sockId = b->sockId = 7;
  nsInfoUpdateSockId(a);
  nsInfoUpdateSockId(b);
  EXPECT_EQ(a, nsInfoFind(pid_t(100), 7));
  EXPECT_EQ(b, nsInfoFind(pid_t(200), 7));
  EXPECT_EQ(1, nsInfoDelete(1));
  EXPECT_EQ(nullptr, nsInfoFind(pid_t(100), 7));
  EXPECT_EQ(b, nsInfoFind(pid_t(200), 7));
  EXPECT_EQ(0, nsInfoDelete(1));
}

TEST_F(DowkeSockPolicy, FullStoreSkipsTheSocketWithALine) {
  for (uint32_t n = 1; n <= uint32_t(NS_INFO_MAX); ++n) ASSERT_NE(nullptr, nsInfoAdd(n));
  check(999999, 10, 0, 77);
  EXPECT_EQ(nullptr, nsInfoFind(uint32_t(999999)));
  EXPECT_TRUE(log_.hasLineEndingWith("[nsInfoCheck] nsInfoAdd() fail !!!"));
}

}  // namespace
