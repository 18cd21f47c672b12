// What the poll and epoll back ends keep per descriptor, and how they deal
// with descriptors that nobody wants or that were closed behind their back.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/resource.h>

#include "sk/SkSensorBackEnd.h"
#include "sk/SkTestWorld.h"

namespace {

// The callbacks are plain functions without access to the test object, so the count is a global
// that SetUp() clears for each test.
int rdCalls = 0;
void countRd(SkSensorRdFd*) { ++rdCalls; }
void countWr(SkSensorWrFd*) {}

// Runs each test once per back end, with 1 for epoll and 2 for poll. The helpers pick the table by
// checking whether sSensorDevPoll is set, so the test bodies can mostly ignore which one is
// active.
class SkBackEnd : public sktest::World, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    sktest::backEnd = GetParam();
    rdCalls = 0;
    World::SetUp();
  }
  void TearDown() override {
    // The world is taken down while its own back end is still selected; only then does the earlier
    // choice return.
    World::TearDown();
    sktest::backEnd = savedBackEnd_;
  }
  static SkSensorRW* entry(int fd) {
    return SkWorld::sSensorDevPoll ? SkWorld::sSensorDevPoll->mEntry(fd) : SkWorld::sSensorPoll->mEntry(fd);
  }
  // The events the back end asks the kernel for on fd.
  static uint32_t interest(int fd) {
    if (SkWorld::sSensorDevPoll) return entry(fd) ? entry(fd)->mMask : 0;
    int i = SkWorld::sSensorPoll->mIndexOf(fd);
    // events is a signed short. Going through uint16_t keeps a set top bit from spreading: 0x8000
    // would otherwise become 0xffff8000.
    return i < 0 ? 0 : uint32_t(uint16_t(SkWorld::sSensorPoll->mPollFds[i].events));
  }

  const int savedBackEnd_ = sktest::backEnd;
};

TEST_P(SkBackEnd, ReadAndWriteSensorsShareOneEntry) {
  auto pair = socketPair();
  SkSensorRdFd rd(countRd, pair.first, 0, nullptr, nullptr);
  SkSensorWrFd wr(countWr, pair.first, 1, nullptr, nullptr);
  SkSensorRdFd* r = SkWorld::sRegisterRd(&rd);
  SkSensorWrFd* w = SkWorld::sRegisterWr(&wr);
  ASSERT_NE(nullptr, r);
  ASSERT_NE(nullptr, w);
  SkSensorRW* rw = entry(pair.first);
  ASSERT_NE(nullptr, rw);
  EXPECT_EQ(r, rw->mSensorRd);
  EXPECT_EQ(w, rw->mSensorWr);
  EXPECT_EQ(uint32_t(EPOLLIN | EPOLLOUT), interest(pair.first));  // POLLIN | POLLOUT have the same bits
  if (SkWorld::sSensorPoll) {
    EXPECT_EQ(1, SkWorld::sSensorPoll->mPollIdx);
  }

  // Disabling the writer takes only its own bit out of the shared mask, so reading goes on
  // undisturbed.
  w->mDisable();
  EXPECT_EQ(uint32_t(EPOLLIN), interest(pair.first));
  w->mEnable();
  SkWorld::sUnregisterWr(w);
  EXPECT_EQ(uint32_t(EPOLLIN), interest(pair.first));
  SkWorld::sUnregisterRd(r);
  // The entry goes away with its last sensor, not with the first one unregistered.
  EXPECT_EQ(nullptr, entry(pair.first));
}

TEST_P(SkBackEnd, DelOfAnUnknownDescriptorFails) {
  int rc = SkWorld::sSensorDevPoll ? SkWorld::sSensorDevPoll->mDel(77, nullptr, nullptr)
                                   : SkWorld::sSensorPoll->mDel(77, nullptr, nullptr, nullptr);
  EXPECT_EQ(0, rc);
  EXPECT_EQ(1, linesWith(SkWorld::sSensorDevPoll ? "<SkSensorDevPoll::mDel> mRWArray->mFind(77) Fail."
                                                 : "<SkSensorPoll::mDel> mRWArray->mFind(77) Fail."));
}

// A hung-up socket whose reader is switched off is not reported at all, so
// the loop does not wake for it pass after pass.
TEST_P(SkBackEnd, SwitchedOffHungUpSocketDoesNotWakeTheLoop) {
  auto pair = socketPair();
  SkSensorRdFd rd(countRd, pair.first, 0, nullptr, nullptr);
  SkSensorRdFd* r = SkWorld::sRegisterRd(&rd);
  ASSERT_NE(nullptr, r);
  close(pair.second);
  forget(pair.second);
  EXPECT_EQ(1, pollPass());
  r->mDisable();
  // The kernel reports a hang-up even when no events are asked for, so an empty mask would not be
  // enough; the descriptor has to be left out of the wait.
  EXPECT_EQ(0, pollPass());
  EXPECT_EQ(1, rdCalls);
  EXPECT_NE(nullptr, entry(pair.first)) << "the descriptor stays in the table";
  r->mEnable();
  // The hang-up is still pending, so switching the reader on again reports it at once.
  EXPECT_EQ(1, pollPass());
}

TEST_P(SkBackEnd, SensorsOfAClosedDescriptorAreDropped) {
  auto pair = socketPair();
  SkSensorRdFd rd(countRd, pair.first, 0, nullptr, nullptr);
  SkSensorRdFd* r = SkWorld::sRegisterRd(&rd);
  // Closing the last reference to a socket removes it from an epoll set without notice, while poll
  // flags the number as invalid. Hence the extra checks for poll only.
  close(pair.first);
  forget(pair.first);
  pollPass();
  pollPass();
  EXPECT_EQ(0, rdCalls);
  if (SkWorld::sSensorPoll) {
    // poll reports the bad number; it is dropped as after a failed select.
    EXPECT_EQ(SK_SENSOR_DROPPED, r->mState);
    EXPECT_EQ(nullptr, entry(pair.first));
  }
  // Unregistering must still work on a sensor that has already been dropped.
  SkWorld::sUnregisterRd(r);
  EXPECT_EQ(nullptr, entry(pair.first));
}

INSTANTIATE_TEST_SUITE_P(EpollAndPoll, SkBackEnd, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 1 ? "Epoll" : "Poll");
                         });

class SkPollWorld : public sktest::World {};

TEST_F(SkPollWorld, WaitWithoutTimersAndMaxFdFloor) {
  ASSERT_EQ(1, SkWorld::initPoll(0, 16, 10, 16, 10, 100, 0, 0, 64, nullptr));
  auto pair = socketPair();
  SkSensorRdFd rd(countRd, pair.first, 0, nullptr, nullptr);
  ASSERT_NE(nullptr, SkWorld::sRegisterRd(&rd));
  struct pollfd array[4];
  // Slot 0 is left to the caller: filling starts at index 1, and the one sensor moves it to 2.
  int index = 1, wait = 0;
  SkWorld::sMakePollFds(array, 4, &index, &wait);
  // With no timer to wait for, the call replaces the 0 by this fixed long wait.
  EXPECT_EQ(360000000, wait);
  EXPECT_EQ(2, index);
  EXPECT_EQ(pair.first, array[1].fd);

  struct rlimit before;
  getrlimit(RLIMIT_NOFILE, &before);
  SkWorld::sSetMaxFd(1023);
  struct rlimit after;
  getrlimit(RLIMIT_NOFILE, &after);
  // A request for 1023 must leave the process's soft limit as it was.
  EXPECT_EQ(before.rlim_cur, after.rlim_cur);
}

}  // namespace
