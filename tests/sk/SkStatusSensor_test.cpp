// Status sensors: read sensors of a status server in an enabled or a
// disabled list; only the enabled list is watched.  The select back end
// alone serves them, so these run in this program only, not again with
// the epoll and poll back ends.
#include <gtest/gtest.h>

#include "sk/SkSensor.h"
#include "sk/SkTestWorld.h"
#include "sk/SkWorld.h"

namespace {

int stCalls = 0;
void countSt(SkSensorStFd*) { ++stCalls; }

class SkStatusSensor : public sktest::World {
 protected:
  void SetUp() override {
    sktest::WorldOptions opt;
    opt.useStFd = 1;
    startWorld(opt);
    stCalls = 0;
  }
};

TEST_F(SkStatusSensor, OnlyTheEnabledListIsWatched) {
  auto on = socketPair();
  auto off = socketPair();
  sktest::sendByte(on.second);
  sktest::sendByte(off.second);
  SkSensorStFd recOn(countSt, on.first, 0, nullptr);
  recOn.isEnable = 1;
  SkSensorStFd recOff(countSt, off.first, 0, nullptr);
  ASSERT_NE(nullptr, SkWorld::sRegisterSt(&recOn));
  SkSensorStFd* parked = SkWorld::sRegisterSt(&recOff);
  ASSERT_NE(nullptr, parked);
  EXPECT_EQ(1, parked->mEnabled);
  SkFdSet rd = nextPass().rd;
  EXPECT_TRUE(skFdHas(&rd, on.first));
  EXPECT_FALSE(skFdHas(&rd, off.first));
  EXPECT_EQ(1, pollPass());
  EXPECT_EQ(1, stCalls);
}

TEST_F(SkStatusSensor, ExchangeTwiceComesBackUnderTheSameSlot) {
  auto pair = socketPair();
  sktest::sendByte(pair.second);
  SkSensorStFd rec(countSt, pair.first, 1, nullptr);
  rec.isEnable = 1;
  SkSensorStFd* s = SkWorld::sRegisterSt(&rec);
  const int32_t slot = s->mId;
  SkSensorStFd* parked = SkWorld::sExchange(s);
  ASSERT_NE(nullptr, parked);
  EXPECT_EQ(0, parked->isEnable);
  EXPECT_EQ(slot, parked->mId);
  SkFdSet rd = nextPass().rd;
  EXPECT_FALSE(skFdHas(&rd, pair.first));
  EXPECT_EQ(0, pollPass());

  SkSensorStFd* back = SkWorld::sExchange(parked);
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(1, back->isEnable);
  EXPECT_EQ(slot, back->mId);
  EXPECT_EQ(s, back);
  EXPECT_EQ(1, pollPass());
  EXPECT_EQ(1, stCalls);
}

TEST_F(SkStatusSensor, ExchangeRefusesNullAndBadPriority) {
  EXPECT_EQ(nullptr, SkWorld::sExchange(nullptr));
  EXPECT_EQ(1, linesWith("Invalid NULL Input for SkWorld::sExchange()"));
  auto pair = socketPair();
  SkSensorStFd rec(countSt, pair.first, 0, nullptr);
  rec.isEnable = 1;
  SkSensorStFd* s = SkWorld::sRegisterSt(&rec);
  s->mPri = 2;
  EXPECT_EQ(nullptr, SkWorld::sExchange(s));
  EXPECT_EQ(1, linesWith("sensor pri(2) Invalid"));
  s->mPri = 0;
  EXPECT_EQ(1, SkWorld::sStEnFdArray[0]->mHoldEleNum);
}

}  // namespace
