// A descriptor closed behind the loop's back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sk/SkTestWorld.h"
#include "sk/SkWorld.h"

namespace {

using sktest::sendByte;

std::vector<int> served;
void serveRd(SkSensorRdFd* s) {
  served.push_back(s->mFd);
  sktest::drainFd(s->mFd);
}
void serveWr(SkSensorWrFd* s) { served.push_back(-s->mFd); }

class SkWorldBadFd : public sktest::World {
 protected:
  void SetUp() override {
    served.clear();
    World::SetUp();
    for (int i = 0; i < 3; ++i) {
      auto pair = socketPair();
      SkSensorRdFd rec(serveRd, pair.first, 0, nullptr, nullptr);
      rd_.push_back(SkWorld::sRegisterRd(&rec));
      peer_.push_back(pair.second);
    }
    SkSensorWrFd rec(serveWr, rd_[1]->mFd, 1, nullptr, nullptr);
    wr_ = SkWorld::sRegisterWr(&rec);
    wr_->mDisable();
    bad_ = rd_[1]->mFd;
  }

  // One pass of the loop itself, kept from blocking by a due timer.
  void loopPass() {
    SkSensorTimer rec(nullptr, 0, 0, nullptr, 1, 3000, 3);
    SkWorld::sRegisterTimer(&rec);
    uLogCtx.logLev &= ~ULOG_CRIT;  // the timer has no call-back; keep that line out
    SkWorld::sPass();
    uLogCtx.logLev |= ULOG_CRIT;
  }

  std::string line(const char* fmt, int fd) {
    char text[64];
    snprintf(text, sizeof text, fmt, fd);
    return text;
  }

  std::vector<SkSensorRdFd*> rd_;
  std::vector<int> peer_;
  SkSensorWrFd* wr_ = nullptr;
  int bad_ = -1;
};

TEST_F(SkWorldBadFd, BadDescriptorIsDroppedOnceAndOthersGoOn) {
  wr_->mEnable();
  close(bad_);
  forget(bad_);
  loopPass();  // select fails with EBADF: recovery
  EXPECT_EQ(1, linesWith("select rcvNum -1 (9,"));
  EXPECT_EQ(1, linesEndingWith(line("ERROR: In selectError rd fd(%d)", bad_)));
  EXPECT_EQ(1, linesEndingWith(line("ERROR:selectError rd fd(%d)", bad_)));
  EXPECT_EQ(1, linesEndingWith(line("ERROR: In selectError wr fd(%d)", bad_)));
  EXPECT_EQ(1, linesEndingWith(line("selectError wr fd(%d)", bad_)) -
                   linesWith(line("In selectError wr fd(%d)", bad_)));
  EXPECT_EQ(1, linesEndingWith(line("ERROR:In valid  rd fd(%d)", rd_[0]->mFd)));
  EXPECT_EQ(1, linesEndingWith(line("ERROR:In valid  rd fd(%d)", rd_[2]->mFd)));
  EXPECT_EQ(0, linesEndingWith(line("ERROR:In valid  rd fd(%d)", bad_)));
  EXPECT_EQ(SK_SENSOR_DROPPED, rd_[1]->mState);
  EXPECT_EQ(SK_SENSOR_DROPPED, wr_->mState);
  EXPECT_EQ(0, SkWorld::sWrFdEnableArray[1]->mHoldEleNum);

  sendByte(peer_[0]);
  sendByte(peer_[2]);
  loopPass();
  EXPECT_EQ((std::vector<int>{rd_[0]->mFd, rd_[2]->mFd}), served);
  EXPECT_EQ(1, linesWith("select rcvNum -1"));  // no second failure
  EXPECT_EQ(2, linesWith("In selectError"));  // the read and the write line of the one recovery
}

// The write sensor is not watched when the descriptor goes bad; it is
// dropped with the read sensor all the same, or its next enable would make
// every select fail again.
TEST_F(SkWorldBadFd, DroppedSensorFailsItsOwnersNextUse) {
  close(bad_);
  forget(bad_);
  loopPass();
  ASSERT_EQ(SK_SENSOR_DROPPED, rd_[1]->mState);
  ASSERT_EQ(SK_SENSOR_DROPPED, wr_->mState);

  EXPECT_EQ(0, rd_[1]->mEnable());
  EXPECT_EQ(0, wr_->mEnable());
  EXPECT_EQ(2, linesWith("mEnable refused: sensor dropped"));
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  EXPECT_FALSE(skFdHas(&rd, bad_));
  EXPECT_FALSE(skFdHas(&wr, bad_));

  // Its slot is not handed to anyone while the owner still holds it.
  auto pair = socketPair();
  SkSensorRdFd rec(serveRd, pair.first, 0, nullptr, nullptr);
  SkSensorRdFd* other = SkWorld::sRegisterRd(&rec);
  EXPECT_NE(rd_[1], other);
  EXPECT_EQ(SK_SENSOR_DROPPED, rd_[1]->mState);

  // The owner lets go; now the slot is free again.
  SkWorld::sUnregisterRd(rd_[1]);
  SkWorld::sUnregisterWr(wr_);
  EXPECT_EQ(0, linesWith("sUnregister err"));
  SkSensorRdFd rec2(serveRd, pair.first, 0, nullptr, nullptr);
  EXPECT_EQ(rd_[1], SkWorld::sRegisterRd(&rec2));
}

TEST_F(SkWorldBadFd, InterruptedWaitRemovesNothing) {
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  // An interrupted wait leaves the recovery out; nothing is probed.
  int holdBefore = SkWorld::sRdFdArray[0]->mHoldEleNum;
  struct sigaction quiet = {}, old = {};
  quiet.sa_handler = [](int) {};
  sigaction(SIGALRM, &quiet, &old);
  struct itimerval once = {{0, 0}, {0, 20000}};
  setitimer(ITIMER_REAL, &once, nullptr);
  SkWorld::sPass();  // nothing ready, no timer: only the alarm ends the wait
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_EQ(1, linesWith("select rcvNum -1 (4,"));
  EXPECT_EQ(0, linesWith("selectError"));
  EXPECT_EQ(holdBefore, SkWorld::sRdFdArray[0]->mHoldEleNum);
  for (SkSensorRdFd* s : rd_) EXPECT_EQ(SK_SENSOR_LIVE, s->mState);
}

}  // namespace
