// Descriptors above 1024: the large select sets after sSetMaxFd, and the
// poll and epoll back ends, with real sockets moved to high numbers.
#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>

#include "sk/SkTestWorld.h"

namespace {

// The descriptor limit the tests ask for: room above the large width where
// the hard limit allows it (raising it needs privilege), else the hard limit.
int kLimit = SK_FD_SET_LARGE + 64;
int kTop = SK_FD_SET_LARGE - 1;  // the highest descriptor the tests use
// The tests place descriptors up to this number below kTop.
constexpr int kHighestFixed = 15000;

std::vector<int> readFds;
std::vector<int> writeFds;

void recordRd(SkSensorRdFd* s) {
  char buf[16];
  if (read(s->mFd, buf, sizeof buf) > 0) readFds.push_back(s->mFd);
}

void recordWr(SkSensorWrFd* s) {
  writeFds.push_back(s->mFd);
  SkWorld::sUnregisterWr(s);
}

class LargeFd : public sktest::World, public ::testing::WithParamInterface<int> {
 protected:
  // The descriptor limit and the set width are the process's: the other
  // tests get back the ones they started with.
  static struct rlimit savedLimit;
  static int savedLargeSets;

  static void SetUpTestSuite() {
    getrlimit(RLIMIT_NOFILE, &savedLimit);
    savedLargeSets = SkWorld::sLargeFdSets;
    SkWorld::sSetMaxFd(1023);
    EXPECT_EQ(0, SkWorld::sLargeFdSets);  // too low: nothing changes
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < rlim_t(kLimit)) {
      struct rlimit up = {rlim_t(kLimit), rlim_t(kLimit)};
      if (setrlimit(RLIMIT_NOFILE, &up) != 0) kLimit = int(lim.rlim_max);
      setrlimit(RLIMIT_NOFILE, &lim);
    }
    kTop = std::min(SK_FD_SET_LARGE - 1, kLimit - 1);
    SkWorld::sSetMaxFd(kLimit);
  }
  static void TearDownTestSuite() {
    SkWorld::sLargeFdSets = savedLargeSets;
    setrlimit(RLIMIT_NOFILE, &savedLimit);
  }

  void SetUp() override {
    if (!SkWorld::sLargeFdSets || kTop <= kHighestFixed)
      GTEST_SKIP() << "the descriptor limit cannot be raised above " << kHighestFixed << " here (limit " << kLimit
                   << "; raising it needs root)";
    sktest::backEnd = GetParam();
    World::SetUp();
    readFds.clear();
    writeFds.clear();
  }
  void TearDown() override {
    World::TearDown();
    sktest::backEnd = savedBackEnd_;
  }

  // A socket pair whose watched end is moved to fd; [1] is the peer.
  std::pair<int, int> pairAt(int fd) {
    auto pair = socketPair();
    EXPECT_EQ(fd, dup2(pair.first, fd)) << strerror(errno);
    close(pair.first);
    forget(pair.first);
    fds_.push_back(fd);
    fcntl(fd, F_SETFL, O_NONBLOCK);
    return {fd, pair.second};
  }

  void passUntil(size_t reads, size_t writes) {
    for (int i = 0; i < 50 && (readFds.size() < reads || writeFds.size() < writes); ++i) pollPass();
  }

  const int savedBackEnd_ = sktest::backEnd;
};

TEST_P(LargeFd, HighDescriptorsAreWatchedAndServed) {
  struct rlimit lim;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &lim));
  EXPECT_EQ(rlim_t(kLimit), lim.rlim_cur);
  EXPECT_EQ(SK_FD_SET_LARGE, skFdSetWidth);

  auto low = socketPair();
  const std::vector<int> high = {low.first, 1023, 1024, 1500, 4097, kHighestFixed, kTop};
  std::vector<int> peers = {low.second};
  for (size_t i = 1; i < high.size(); ++i) peers.push_back(pairAt(high[i]).second);
  for (int fd : high) {
    SkSensorRdFd rd(recordRd, fd, 0, nullptr, nullptr);
    ASSERT_NE(nullptr, SkWorld::sRegisterRd(&rd)) << fd;
  }
  // Only every other peer writes: the quiet ones must not be served.
  std::vector<int> want;
  for (size_t i = 0; i < high.size(); i += 2) {
    ASSERT_EQ(1, write(peers[i], "x", 1));
    want.push_back(high[i]);
  }
  passUntil(want.size(), 0);
  std::sort(readFds.begin(), readFds.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(want, readFds);

  // A write sensor on the highest descriptor beside its read sensor.
  SkSensorWrFd wr(recordWr, kTop, 0, nullptr, nullptr);
  ASSERT_NE(nullptr, SkWorld::sRegisterWr(&wr));
  passUntil(0, 1);
  EXPECT_EQ(std::vector<int>{kTop}, writeFds);
}

TEST_P(LargeFd, DescriptorsPastTheLargeWidthAreRefused) {
  SkSensorRdFd rd(recordRd, SK_FD_SET_LARGE, 0, nullptr, nullptr);
  EXPECT_EQ(nullptr, SkWorld::sRegisterRd(&rd));
  EXPECT_EQ(1, linesWith("fd(20480) outside the select set (0..20479)"));
}

TEST_P(LargeFd, ClosedHighDescriptorIsDroppedWithoutHarmingTheOthers) {
  auto gone = pairAt(9000);
  auto kept = pairAt(kTop - 7);
  SkSensorRdFd a(recordRd, gone.first, 0, nullptr, nullptr);
  SkSensorRdFd b(recordRd, kept.first, 0, nullptr, nullptr);
  ASSERT_NE(nullptr, SkWorld::sRegisterRd(&a));
  ASSERT_NE(nullptr, SkWorld::sRegisterRd(&b));
  close(gone.first);
  forget(gone.first);
  // The wait fails on the closed descriptor; the loop finds and drops it.
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  struct timeval zero = {0, 0};
  if (SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, &zero) < 0) SkWorld::sHandleWaitError(&rd, &wr, &ex);
  ASSERT_EQ(1, write(kept.second, "x", 1));
  passUntil(1, 0);
  EXPECT_EQ(std::vector<int>{kTop - 7}, readFds);
}

struct rlimit LargeFd::savedLimit;
int LargeFd::savedLargeSets = 0;

INSTANTIATE_TEST_SUITE_P(Modes, LargeFd, ::testing::Values(0, 1, 2), [](const ::testing::TestParamInfo<int>& info) {
  return std::string(info.param == 0 ? "Select" : info.param == 1 ? "Epoll" : "Poll");
});

}  // namespace
