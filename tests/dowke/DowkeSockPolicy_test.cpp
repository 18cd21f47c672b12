// The socket-buffer watch's counting and rules in the test's own process:
// listings are handed to the policy pass directly, owners are real child
// processes or none.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "DowkeSockWatch.h"
#include "DowkeTableFixture.h"

namespace {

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

TEST_F(DowkeSockPolicy, OnlyOwnChildrenAreKilled) {
  nsCfg.killEnable = 1;
  nsCfg.unknownBlock = 1;
  nsCfg.killTick = 2;
  // A process that is not ours: the child of a child that has gone.
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  pid_t middle = fork();
  if (middle == 0) {
    pid_t grand = fork();
    if (grand == 0) {
      pause();
      _exit(0);
    }
    (void)!write(pipeFds[1], &grand, sizeof grand);
    _exit(0);
  }
  pid_t stranger = 0;
  ASSERT_EQ(ssize_t(sizeof stranger), read(pipeFds[0], &stranger, sizeof stranger));
  waitpid(middle, nullptr, 0);
  close(pipeFds[0]);
  close(pipeFds[1]);
  pid_t own = child();
  NsSocketLine lines[] = {{10, 50, 0, stranger}, {11, 0, 60, own}};
  for (int n = 0; n < 2; ++n) nsInfoCheckLines(lines, 2);
  EXPECT_EQ(0, kill(stranger, 0));
  kill(stranger, SIGKILL);
  EXPECT_EQ(1, log_.countContaining(" " + std::to_string(stranger) + "] : not a child of the supervisor, not killed"));
  int status = 0;
  ASSERT_EQ(own, waitpid(own, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  children_.clear();
  EXPECT_EQ(1, log_.countContaining("] : KILLED (socket buffer is used for a long time)"));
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
