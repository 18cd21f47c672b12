// Pooled tick timers on a world whose clock the test steps by hand.
#include "sk/SkPTm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sk/SkTestWorld.h"
#include "sk/SkWorld.h"

namespace {

using sktest::stepMs;

// One call-back as it was seen. The payload is copied into a string, so the record stays valid
// after the call-back has returned and its buffer is reused.
struct Expiry {
  uint32_t id;
  int32_t remain;
  void* owner;
  std::string arg;
  int64_t atMs;  // loop clock at the expiry, ms since the test began
};

// Global because the call-backs are plain functions that cannot reach the test object. SetUp
// empties it, and a test that counts the expiries of a later phase clears it again.
std::vector<Expiry> expiries;
int64_t startMs = 0;

int64_t nowMs() { return skTimeToMs(&SkWorld::sNow) - startMs; }

void note(SkPTmCbInfo* info) {
  expiries.push_back({info->mTmId, info->mRemain, info->mOwner,
                      std::string(reinterpret_cast<char*>(info->mArg), info->mArgLen), nowMs()});
}

// A result of 1 lets the timer go on with the repeats it has left; stopAtSecond below shows that 0
// ends it.
int32_t record(SkPTmCbInfo* info) {
  note(info);
  return 1;
}

// Services made through open() are closed before the world is torn down, since their sensor timers
// sit in the world's timer array. A test that closes such a service itself would have it closed a
// second time here.
class SkPTmTest : public sktest::World {
 protected:
  void SetUp() override {
    World::SetUp();
    expiries.clear();
    startMs = skTimeToMs(&SkWorld::sNow);
    // Many checks count log lines, so the information and debug levels are switched on before a
    // service is opened.
    uLogCtx.logLev |= ULOG_INFO | ULOG_DEB0 | ULOG_DEB1;
  }

  void TearDown() override {
    for (SkPTmEntity* e : opened_) skPTmClose(e);
    World::TearDown();
  }

  // The order differs from skPTmOpen: tmGrow comes before poolLen here and after it there. A grow
  // of -1 lets the id table or pool enlarge itself, 0 forbids it. A refused open gives null and is
  // not kept for closing.
  SkPTmEntity* open(SkPTmUnit unit, uint32_t maxTm = 10, int32_t tmGrow = -1, uint32_t poolLen = 0,
                    int32_t poolGrow = -1, uint32_t resolution = 0) {
    SkPTmEntity* e = skPTmOpen(unit, maxTm, poolLen, 0, tmGrow, poolGrow, resolution);
    if (e) opened_.push_back(e);
    return e;
  }

  // Lets the clock run ms milliseconds, one loop pass per millisecond.
  void runMs(int ms) {
    // The clock moves before the pass, and by one millisecond only, so an expiry is recorded at
    // the very millisecond it came due. One large step would give all expiries within it the same
    // time.
    for (int i = 0; i < ms; ++i) {
      stepMs(1);
      timerPass();
    }
  }

  static std::vector<int32_t> remains() {
    std::vector<int32_t> out;
    for (const Expiry& e : expiries) out.push_back(e.remain);
    return out;
  }

  std::vector<SkPTmEntity*> opened_;
};

// 10MSEC at its default resolution: a tick every 2 ms, 5 ticks a unit.
TEST_F(SkPTmTest, RepeatCountsGiveTheirExpiriesAndRemainingCounts) {
  struct Case {
    int32_t repeat;
    std::vector<int32_t> remains;
    bool idFreeAfter;
  };
  // The remaining count is the one after the expiry, so 3 repeats report 2, 1, 0. A repeat of 0 or
  // less is endless and reports -1 each time; 2 units are 20 ms, so 100 ms hold five expiries.
  const Case cases[] = {
      {1, {0}, true},
      {3, {2, 1, 0}, true},
      {0, {-1, -1, -1, -1, -1}, false},  // endless: as many as fit in 100 ms
      {-4, {-1, -1, -1, -1, -1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repeat);
    SkPTmEntity* e = open(SK_PTM_10MSEC);
    ASSERT_NE(nullptr, e);
    expiries.clear();
    int64_t setAt = nowMs();
    uint32_t id = skPTmSet(e, 2, c.repeat, nullptr, nullptr, 0, record, nullptr);
    ASSERT_NE(0u, id);
    runMs(100);
    EXPECT_EQ(c.remains, remains());
    for (size_t i = 0; i < expiries.size(); ++i) {
      EXPECT_EQ(id, expiries[i].id);
      EXPECT_EQ(setAt + 20 * int64_t(i + 1), expiries[i].atMs);  // an exact period of 2 units
    }
    EXPECT_EQ(c.idFreeAfter, e->mTmUID->mIsUsed(int(id)) == 0);
    // Services of earlier cases stay open until TearDown, so an endless timer left running would
    // add its expiries to those of the next case.
    if (!c.idFreeAfter) {
      EXPECT_EQ(1, skPTmCancel(e, id, nullptr));
    }
  }
}

// The expiry is noted first, so the size is 1 at the first call, which goes on, and 2 at the
// second, which returns 0 and ends an otherwise endless timer.
int32_t stopAtSecond(SkPTmCbInfo* info) {
  note(info);
  return expiries.size() < 2 ? 1 : 0;
}

// The result says to go on, but the service reads the remaining count back from info after the
// call, and a count of 0 ends the timer.
int32_t clearRemain(SkPTmCbInfo* info) {
  note(info);
  info->mRemain = 0;
  return 1;
}

// Both timers are endless with a period of 10 ms, so without their call-backs' say they would
// expire ten times in each 100 ms run.
TEST_F(SkPTmTest, CallBackEndsItsTimerByResultOrByRemainingCount) {
  SkPTmEntity* e = open(SK_PTM_10MSEC);
  uint32_t a = skPTmSet(e, 1, 0, nullptr, nullptr, 0, stopAtSecond, nullptr);
  runMs(100);
  EXPECT_EQ(2u, expiries.size());
  EXPECT_EQ(0, e->mTmUID->mIsUsed(int(a)));

  expiries.clear();
  uint32_t b = skPTmSet(e, 1, 0, nullptr, nullptr, 0, clearRemain, nullptr);
  runMs(100);
  EXPECT_EQ(1u, expiries.size());
  EXPECT_EQ(0, e->mTmUID->mIsUsed(int(b)));
  EXPECT_EQ(0u, e->mTmUID->mHoldBucket);
}

TEST_F(SkPTmTest, TimersOfOneLengthSetInOneTickExpireTogetherInSetOrder) {
  SkPTmEntity* e = open(SK_PTM_10MSEC);
  int first = 1, second = 2;
  uint32_t a = skPTmSet(e, 5, 1, &first, nullptr, 0, record, nullptr);
  uint32_t b = skPTmSet(e, 5, 1, &second, nullptr, 0, record, nullptr);
  // Another length needs a group and pool of its own. At 1000 ms this timer is still waiting when
  // the 60 ms run ends, so it adds no expiry.
  uint32_t c = skPTmSet(e, 100, 1, nullptr, nullptr, 0, record, nullptr);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(2, e->mTickArray->mHoldEleNum);  // 5 and 100 units: two groups
  ASSERT_NE(nullptr, e->mFindEle(5));
  EXPECT_STREQ("GenPool_SkPTmPool_10MSEC_100", e->mFindEle(100)->mPool->mName);
  runMs(60);
  ASSERT_EQ(2u, expiries.size());
  EXPECT_EQ(&first, expiries[0].owner);
  EXPECT_EQ(&second, expiries[1].owner);
  EXPECT_EQ(50, expiries[0].atMs);
  EXPECT_EQ(expiries[0].atMs, expiries[1].atMs);
}

TEST_F(SkPTmTest, RefusedSetsLogTheirReasonAndLeaveNoTimer) {
  SkPTmEntity* e = open(SK_PTM_10MSEC);
  // One byte more than the largest payload. The 65537 case claims far more than this array holds,
  // so the length has to be refused before the payload is read.
  char bytes[SK_PTM_MAX_ARG + 1] = {};
  struct Case {
    const char* name;
    SkPTmEntity* entity;
    int32_t tick;
    int32_t repeat;
    const void* arg;
    // Kept at 32 bits for skPTmSet: 65537 cut to 16 bits would be 1 and pass as a small payload.
    uint32_t argLen;
    SkPTmFn fn;
    bool internal;  // through skPTmInternalSet, which takes the repeat count as it is
    const char* line;
  };
  const Case cases[] = {
      {"tick 0", e, 0, 1, nullptr, 0, record, true, "Invalid tick(0) or repeatNum(1) for skPTmSet()"},
      {"repeat 0", e, 5, 0, nullptr, 0, record, true, "Invalid tick(5) or repeatNum(0) for skPTmSet()"},
      {"tick 7200", e, 7200, 1, nullptr, 0, record, false, "entity->mPTmElePtrArray->mISet(7200) Fail. err("},
      {"payload 1089", e, 5, 1, bytes, SK_PTM_MAX_ARG + 1, record, false, "Too Big argSize (1089)/(1088)"},
      {"payload 65537", e, 5, 1, bytes, 65537, record, false, "Too Big argSize (65537)/(1088)"},
      {"null entity", nullptr, 5, 1, nullptr, 0, record, false, "Invalid NULL Input for skPTmSet()"},
      {"null call-back", e, 5, 1, nullptr, 0, nullptr, false, "Invalid NULL call-back for skPTmSet()"},
      {"null payload", e, 5, 1, nullptr, 4, record, false, "Invalid NULL payload(4) for skPTmSet()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // skPTmSet takes a repeat of 0 as endless, so the refusal of 0 is asked of the internal call.
    uint32_t id = c.internal ? skPTmInternalSet(c.entity, c.tick, c.repeat, nullptr, c.arg, uint16_t(c.argLen), c.fn)
                             : skPTmSet(c.entity, c.tick, c.repeat, nullptr, c.arg, c.argLen, c.fn, nullptr);
    EXPECT_EQ(0u, id);
    EXPECT_EQ(1, linesWith(c.line));
  }
  // A refused set must leave nothing behind: no id held and the sensor still off, or an idle
  // service would go on ticking.
  EXPECT_EQ(0u, e->mTmUID->mHoldBucket);
  EXPECT_EQ(nullptr, e->mFindEle(7200 - 1));
  EXPECT_EQ(0, e->mSensorTimer->mEnabled);
  // Tick 7200 made no group that stays behind; 5 has one.
  EXPECT_EQ(1, e->mTickArray->mHoldEleNum);
  // A payload of length 0 needs no pointer.
  EXPECT_NE(0u, skPTmSet(e, 5, 1, nullptr, nullptr, 0, record, nullptr));
}

TEST_F(SkPTmTest, UnitsResolutionsAndTicksPerUnit) {
  struct Case {
    SkPTmUnit unit;
    uint32_t asked;
    uint32_t resolution;  // 0: refused
    uint32_t ticksPerUnit;
  };
  // Asking 0 gives the unit's default. Other values are rounded down to a step the unit can use
  // (37 becomes 30, 250 becomes 200), though 1 at 10MSEC is raised to 2. Ticks per unit are a
  // whole division: 10 / 3 gives 3, 50 / 30 gives 1, 60000 / 200 gives 300.
  const Case cases[] = {
      {SK_PTM_10MSEC, 0, 2, 5},    {SK_PTM_10MSEC, 1, 2, 5},      {SK_PTM_10MSEC, 3, 3, 3},   {SK_PTM_10MSEC, 11, 0, 0},
      {SK_PTM_50MSEC, 0, 10, 5},   {SK_PTM_50MSEC, 5, 0, 0},      {SK_PTM_50MSEC, 37, 30, 1}, {SK_PTM_50MSEC, 51, 0, 0},
      {SK_PTM_100MSEC, 0, 10, 10}, {SK_PTM_100MSEC, 100, 100, 1}, {SK_PTM_SEC, 0, 100, 10},   {SK_PTM_SEC, 1001, 0, 0},
      {SK_PTM_MIN, 0, 100, 600},   {SK_PTM_MIN, 250, 200, 300},   {SK_PTM_MIN, 60001, 0, 0},  {SK_PTM_1MSEC, 0, 1, 1},
      {SK_PTM_1MSEC, 40, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(skPTmUnitStr(c.unit)) + " r=" + std::to_string(c.asked));
    EXPECT_EQ(c.resolution, skPTmAdjustResolution(c.unit, c.asked));
    // The refused rows pass a resolution of 0 on to this call, which must answer 0 rather than
    // divide by it.
    EXPECT_EQ(c.ticksPerUnit, skPTmGetTicksPerUnit(c.unit, c.resolution));
  }
  EXPECT_STREQ("100MSEC", skPTmUnitStr(SK_PTM_100MSEC));
  EXPECT_STREQ("invalid unit=7", skPTmUnitStr(7));
}

TEST_F(SkPTmTest, OpenRefusesResolutionsAndUnitsItCannotTick) {
  // The last argument is the resolution: 50MSEC cannot tick every 5 ms, and the refusal must come
  // back as a null service.
  EXPECT_EQ(nullptr, open(SK_PTM_50MSEC, 10, -1, 0, -1, 5));
  EXPECT_EQ(1, linesWith("Invalid Resolution for this Unit. u(1)/r(5)"));
  EXPECT_EQ(1, linesWith("new SkPTmEntity() Fail"));

  EXPECT_EQ(nullptr, open(6));
  std::vector<std::string> lines = log_.linesFrom("Undefined SkPTmUnit(6)");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(1, linesWith("Invalid Resolution for this Unit. u(6)/r(0)"));
  EXPECT_EQ(0, SkWorld::sTimerArray->mHoldEleNum);  // no sensor left behind

  // Unlike the other units, 1MSEC does not refuse a resolution longer than itself: 40 is taken as
  // 1.
  SkPTmEntity* fine = open(SK_PTM_1MSEC, 10, -1, 0, -1, 40);
  ASSERT_NE(nullptr, fine);
  EXPECT_EQ(1u, fine->mResolution);
  EXPECT_EQ(1u, fine->mSensorTimer->mInterval);
  EXPECT_EQ(0, fine->mSensorTimer->mEnabled);  // idle until the first set
  EXPECT_EQ(10u, fine->mTmUID->mMaxBucketNum);
  EXPECT_STREQ("SkPTmUID_1MSEC", fine->mTmUID->mName);
}

TEST_F(SkPTmTest, IdTableGrowsByTimerGrowOrRefusesWithoutIt) {
  SkPTmEntity* fixed = open(SK_PTM_10MSEC, 10, 0);
  for (int i = 0; i < 10; ++i) ASSERT_NE(0u, skPTmSet(fixed, 5, 1, nullptr, nullptr, 0, record, nullptr));
  EXPECT_EQ(0u, skPTmSet(fixed, 5, 1, nullptr, nullptr, 0, record, nullptr));
  EXPECT_EQ(1, linesWith("entity->mTmUID->mGetNextEntryId() tick(5) Fail mMaxBucketNum(10) mHoldBucket(10)"));

  SkPTmEntity* growing = open(SK_PTM_10MSEC, 10, -1);
  for (int i = 0; i < 11; ++i) ASSERT_NE(0u, skPTmSet(growing, 5, 1, nullptr, nullptr, 0, record, nullptr));
  EXPECT_EQ(20u, growing->mTmUID->mMaxBucketNum);
  EXPECT_EQ(1, linesWith("SkPTmUID_10MSEC Grow (10)->(20)"));
  runMs(50);
  // Ten timers of the fixed service and eleven of the growing one: the refused set adds none, and
  // growing the table loses none that were already waiting.
  EXPECT_EQ(21u, expiries.size());
}

TEST_F(SkPTmTest, GroupPoolGrowsByPoolGrowOrRefusesWithoutIt) {
  SkPTmEntity* fixed = open(SK_PTM_10MSEC, 10, -1, 2, 0);
  EXPECT_NE(0u, skPTmSet(fixed, 3, 1, nullptr, nullptr, 0, record, nullptr));
  EXPECT_NE(0u, skPTmSet(fixed, 3, 1, nullptr, nullptr, 0, record, nullptr));
  EXPECT_EQ(0u, skPTmSet(fixed, 3, 1, nullptr, nullptr, 0, record, nullptr));
  // The pool stores the whole timer record, so even a timer without a payload asks for
  // skPTmPayloadSize(0) bytes, and that is the length the log names.
  EXPECT_EQ(1, linesWith("ele->mPool->mSetPayload(" + std::to_string(skPTmPayloadSize(0)) + ") Fail"));
  EXPECT_EQ(2u, fixed->mTmUID->mHoldBucket);  // the refused set kept no id

  SkPTmEntity* growing = open(SK_PTM_10MSEC, 10, -1, 2, -1);
  // The pool starts with two entries, so the third set finds both in use and makes it grow.
  for (int i = 0; i < 3; ++i) ASSERT_NE(0u, skPTmSet(growing, 3, 1, nullptr, nullptr, 0, record, nullptr));
  EXPECT_EQ(1, linesWith("GenPool(GenPool_SkPTmPool_10MSEC_3) grow ("));
  EXPECT_EQ(1, linesWith("cur_pcount=2"));
  runMs(30);
  EXPECT_EQ(5u, expiries.size());
}

// 100MSEC at resolution 10: a tick every 10 ms, 10 ticks a unit.
TEST_F(SkPTmTest, TimerFiresWithinItsLengthLessOneResolution) {
  SkPTmEntity* e = open(SK_PTM_100MSEC);
  // Idle service: the set starts the schedule, so the delay is exact.
  int64_t setAt = nowMs();
  skPTmSet(e, 3, 1, nullptr, nullptr, 0, record, nullptr);
  runMs(400);
  ASSERT_EQ(1u, expiries.size());
  EXPECT_EQ(setAt + 300, expiries[0].atMs);
  EXPECT_EQ(0, e->mSensorTimer->mEnabled);  // the last expiry switched it off

  // Running service: the first tick comes up to one resolution early.
  uint32_t keeper = skPTmSet(e, 50, 1, nullptr, nullptr, 0, record, nullptr);
  // The keeper lasts 50 units, or 5000 ms, and so holds the sensor on through all ten rounds,
  // which take 45 ms of offsets and ten times 300 ms, 3045 ms in all.
  for (int offset = 0; offset < 10; ++offset) {
    SCOPED_TRACE(offset);
    // A round of 300 ms is a whole number of 10 ms ticks, so the place within a tick moves by the
    // offsets added up: 0, 1, 3, 6, then 10, which is 0 again.
    runMs(offset);
    expiries.clear();
    setAt = nowMs();
    skPTmSet(e, 3, 1, nullptr, nullptr, 0, record, nullptr);
    runMs(300);
    ASSERT_EQ(1u, expiries.size());
    // Three units are 30 ticks. The first comes at most 10 ms after the set and the other 29 take
    // 290 ms, so the delay lies above 290 and reaches 300 at most.
    EXPECT_GT(expiries[0].atMs - setAt, 290);
    EXPECT_LE(expiries[0].atMs - setAt, 300);
  }
  EXPECT_EQ(1, skPTmCancel(e, keeper, nullptr));
}

TEST_F(SkPTmTest, SensorStopsWithTheLastTimerUnlessACallBackSetsAnother) {
  // Static, so that the lambda can use it without a capture; a lambda with captures does not
  // convert to a plain function pointer.
  static SkPTmEntity* service;
  service = open(SK_PTM_10MSEC);
  auto chain = [](SkPTmCbInfo* info) -> int32_t {
    note(info);
    if (expiries.size() == 1) skPTmSet(service, 7, 1, nullptr, nullptr, 0, record, nullptr);
    return 1;
  };
  skPTmSet(service, 2, 1, nullptr, nullptr, 0, chain, nullptr);
  runMs(20);
  ASSERT_EQ(1u, expiries.size());
  EXPECT_EQ(1, service->mSensorTimer->mEnabled);  // kept on for the timer set in the call-back
  EXPECT_EQ(2, service->mTickArray->mHoldEleNum);
  // The call-back ran at 20 ms, so its timer of 7 units is due by 90 ms, exactly where this run
  // ends.
  runMs(70);
  ASSERT_EQ(2u, expiries.size());
  // Set during a tick: up to one resolution early, never late.
  EXPECT_GT(expiries[1].atMs, 80);
  EXPECT_LE(expiries[1].atMs, 90);
  EXPECT_EQ(0, service->mSensorTimer->mEnabled);
  // A single line shows that the sensor was switched off after the second timer and not also
  // between the two.
  EXPECT_EQ(1, linesWith("skPTmUnitTickHandle : entity->mSensorTimer->mDisable()"));
  // Idle passes cost the service nothing and call nothing.
  runMs(50);
  EXPECT_EQ(2u, expiries.size());
}

TEST_F(SkPTmTest, CancelledTimerNeverCallsBack) {
  SkPTmEntity* e = open(SK_PTM_10MSEC);
  uint32_t id = skPTmSet(e, 4, 0, nullptr, nullptr, 0, record, nullptr);
  runMs(10);
  // Filled with 7, so a cancel that left the third word untouched would show.
  uint32_t words[3] = {7, 7, 7};
  EXPECT_EQ(1, skPTmCancel(e, id, words));
  EXPECT_EQ(0u, words[2]);
  EXPECT_EQ(0, e->mTmUID->mIsUsed(int(id)));
  runMs(9);
  EXPECT_EQ(1, e->mSensorTimer->mEnabled);  // the cancelled entry still runs out its lifetime
  runMs(100);
  EXPECT_TRUE(expiries.empty());
  EXPECT_EQ(0, e->mSensorTimer->mEnabled);

  // The id was given up by the first cancel, so a second one finds nothing and returns 0.
  EXPECT_EQ(0, skPTmCancel(e, id, nullptr));
  EXPECT_EQ(1, linesWith("entity->mTmUID->mFind(" + std::to_string(id) + ") Fail. err("));
  EXPECT_EQ(0, skPTmCancel(nullptr, id, nullptr));
  EXPECT_EQ(1, linesWith("Invalid NULL Input for skPTmCancel()"));
}

// Carries the service to a plain call-back function and its findings back to the test.
struct SelfCancel {
  SkPTmEntity* service;
  uint32_t cancelResult;
  uint32_t newcomer;
};
SelfCancel selfCancel;

// The new timer is set before the own id is cancelled, so that the cancel meets an entry already
// in other hands. Returning 0 ends this endless timer; should it run again all the same, the size
// check keeps it from setting yet another.
int32_t cancelOwnAfterSettingAnother(SkPTmCbInfo* info) {
  note(info);
  if (expiries.size() > 1) return 1;
  // The new timer takes the entry id that this timer's expiry just gave up.
  selfCancel.newcomer = skPTmSet(selfCancel.service, 2, 1, nullptr, nullptr, 0, record, nullptr);
  selfCancel.cancelResult = uint32_t(skPTmCancel(selfCancel.service, info->mTmId, nullptr));
  return 0;
}

TEST_F(SkPTmTest, CancelFromOwnCallBackFailsAndSparesOtherTimers) {
  // With a pool of one entry the newcomer has to take the very entry the running timer gave up.
  // The result starts at 9, so a call-back that never ran cannot pass for a refusal, which is 0.
  selfCancel = {open(SK_PTM_10MSEC, 10, -1, 1, -1), 9, 0};
  uint32_t id = skPTmSet(selfCancel.service, 2, 0, nullptr, nullptr, 0, cancelOwnAfterSettingAnother, nullptr);
  runMs(20);
  EXPECT_EQ(0u, selfCancel.cancelResult);
  EXPECT_EQ(1, linesWith("ele->mPool->mCancelPayload(0) Fail err("));
  runMs(20);
  ASSERT_EQ(2u, expiries.size());  // the newcomer was not cancelled in its place
  EXPECT_EQ(selfCancel.newcomer, expiries[1].id);
  EXPECT_EQ(0, selfCancel.service->mTmUID->mIsUsed(int(id)));
}

// The expiry is noted before the byte is changed, so the first record holds the payload as it was
// set and the second shows the change.
int32_t checkLargest(SkPTmCbInfo* info) {
  note(info);
  info->mArg[0] = 'Z';  // carried into the next expiry
  return 1;
}

TEST_F(SkPTmTest, LargestPayloadIsDeliveredWholeAtEveryExpiry) {
  SkPTmEntity* e = open(SK_PTM_10MSEC, 10, -1, 0, -1);
  std::string payload(SK_PTM_MAX_ARG, 'a');
  // A running alphabet instead of one repeated letter makes bytes that are shifted or cut off
  // visible in the comparison.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char('a' + i % 26);
  int owner = 0;
  uint32_t id = skPTmSet(e, 1, 2, &owner, payload.data(), uint32_t(payload.size()), checkLargest, nullptr);
  ASSERT_NE(0u, id);
  runMs(30);
  ASSERT_EQ(2u, expiries.size());
  EXPECT_EQ(payload, expiries[0].arg);
  EXPECT_EQ(&owner, expiries[0].owner);
  std::string changed = payload;
  changed[0] = 'Z';
  EXPECT_EQ(changed, expiries[1].arg);
  EXPECT_EQ(0u, e->mTmUID->mHoldBucket);
}

// Calls the expiry handler directly with bodies no timer made: none at all, one too long and one
// too short. Each must be logged and dropped before a call-back could be taken from it.
TEST_F(SkPTmTest, ExpiryOfAForeignBodyIsRefusedBeforeAnyCopy) {
  skGenPoolTtlHandle(nullptr, 0, nullptr);
  EXPECT_EQ(1, linesWith("Invalid NULL Input for skGenPoolTtlHandle()"));
  // Longer than any timer record: refused without being copied.
  std::vector<uint8_t> big(sizeof(SkPTmPayload) + 64, 0xFF);
  skGenPoolTtlHandle(big.data(), uint16_t(big.size()), nullptr);
  uint8_t small[8] = {};
  skGenPoolTtlHandle(small, sizeof small, nullptr);
  EXPECT_EQ(2, linesWith("payload Len is not consistent("));
  skPTmUIDGrowNotifyFn(nullptr, 0);
  skPTmPoolGrowNotifyFn(nullptr, 0);
  EXPECT_EQ(1, linesWith("Invalid NULL for skPTmUIDGrowNotifyFn()"));
  EXPECT_EQ(1, linesWith("Invalid NULL for skPTmPoolGrowNotifyFn()"));
  EXPECT_TRUE(expiries.empty());
}

TEST_F(SkPTmTest, ControlReadsAndChangesTheUnitAndManagesGroups) {
  SkPTmEntity* e = open(SK_PTM_10MSEC);
  // Command 3 reads the unit into the first word. That word starts at -1 because 10MSEC is itself
  // 0, and an untouched 0 would look like an answer.
  SkPTmControlRec get = {3, {-1, 0, 0, 0}};
  EXPECT_EQ(1, skPTmControl(e, &get));
  EXPECT_EQ(SK_PTM_10MSEC, get.mWord[0]);

  // A group made ahead, then its unit changed: the group's timers take the
  // new unit's length and the sensor ticks at the new resolution.
  SkPTmControlRec create = {1, {2, 4, 16, -1}};
  EXPECT_EQ(1, skPTmControl(e, &create));
  EXPECT_EQ(1, skPTmControl(e, &create));  // already there: no change
  // Both calls return 1, yet the group is made once; the second must leave the existing group and
  // its pool alone.
  EXPECT_EQ(1, linesWith("new SkPTmEle:tick(2)"));
  SkPTmControlRec toSec = {0, {SK_PTM_SEC, 0, 0, 0}};
  EXPECT_EQ(1, skPTmControl(e, &toSec));
  // A second at its default 100 ms has 10 ticks. The group of 2 units was made for 2 x 5 = 10
  // ticks and must be stretched to 20, or its timers would expire after one second instead of two.
  EXPECT_EQ(10u, e->mTicksPerUnit);
  EXPECT_EQ(100u, e->mSensorTimer->mInterval);
  EXPECT_EQ(20u, e->mFindEle(2)->mPool->mMaxTTL);
  int64_t setAt = nowMs();
  skPTmSet(e, 2, 1, nullptr, nullptr, 0, record, nullptr);
  runMs(2100);
  ASSERT_EQ(1u, expiries.size());
  EXPECT_EQ(setAt + 2000, expiries[0].atMs);

  // Not while a timer waits: it would expire at another time.
  setAt = nowMs();
  skPTmSet(e, 3, 1, nullptr, nullptr, 0, record, nullptr);
  SkPTmControlRec back = {0, {SK_PTM_10MSEC, 0, 0, 0}};
  EXPECT_EQ(0, skPTmControl(e, &back));
  EXPECT_EQ(1, linesWith("Unit change to u(0) refused: 1 timer(s) queued"));
  EXPECT_EQ(SK_PTM_SEC, e->mUnit);
  runMs(3100);
  ASSERT_EQ(2u, expiries.size());
  EXPECT_EQ(setAt + 3000, expiries[1].atMs);
  // The same record that was refused above goes through once no timer is queued.
  EXPECT_EQ(1, skPTmControl(e, &back));

  // An unknown unit is refused before anything changes, so the service keeps the unit it had.
  SkPTmControlRec badUnit = {0, {9, 0, 0, 0}};
  EXPECT_EQ(0, skPTmControl(e, &badUnit));
  EXPECT_EQ(SK_PTM_10MSEC, e->mUnit);
  SkPTmControlRec bad = {9, {0, 0, 0, 0}};
  EXPECT_EQ(0, skPTmControl(e, &bad));
  EXPECT_EQ(1, linesWith("Undefine cmd(9) for skPTmControl()"));
  EXPECT_EQ(0, skPTmControl(nullptr, &bad));
  EXPECT_EQ(0, skPTmControl(e, nullptr));
  EXPECT_EQ(2, linesWith("Invalid NULL Input for skPTmControl()"));
}

TEST_F(SkPTmTest, DestroyedGroupDropsItsTimersAndFreesTheirIds) {
  SkPTmEntity* e = open(SK_PTM_10MSEC);
  uint32_t doomed = skPTmSet(e, 3, 0, nullptr, nullptr, 0, record, nullptr);
  uint32_t kept = skPTmSet(e, 4, 1, nullptr, nullptr, 0, record, nullptr);
  // Command 2 destroys the group whose length is in the first word, here 3 units, and with it the
  // endless timer; the timer of 4 units lives in another group and must still expire.
  SkPTmControlRec destroy = {2, {3, 0, 0, 0}};
  EXPECT_EQ(1, skPTmControl(e, &destroy));
  EXPECT_EQ(nullptr, e->mFindEle(3));
  EXPECT_EQ(0, e->mTmUID->mIsUsed(int(doomed)));
  EXPECT_EQ(1, e->mTickArray->mHoldEleNum);
  runMs(100);
  ASSERT_EQ(1u, expiries.size());
  EXPECT_EQ(kept, expiries[0].id);

  // The group is already gone, so destroying it again fails in the lookup and changes nothing.
  EXPECT_EQ(0, skPTmControl(e, &destroy));
  EXPECT_EQ(1, linesWith("mElePtrArray->mFind(3) Fail. err("));
  EXPECT_EQ(1, linesWith("entity->mDestroyTick() Fail"));
  SkPTmControlRec zero = {2, {0, 0, 0, 0}};
  EXPECT_EQ(0, skPTmControl(e, &zero));
  EXPECT_EQ(1, linesWith("Invalid (0) tick for SkPTmEntity::mCreateTicks()"));
  // The group can be made again and used.
  EXPECT_NE(0u, skPTmSet(e, 3, 1, nullptr, nullptr, 0, record, nullptr));
  runMs(40);
  // The list was not cleared, so this counts the kept timer and the one set in the group made
  // anew.
  EXPECT_EQ(2u, expiries.size());
}

struct SelfDestroy {
  SkPTmEntity* service;
  int destroyResult;
};
SelfDestroy selfDestroy;

// Tries both ways to pull the service from under its own running expiry: first the group this
// timer belongs to, then the whole service. The tick that called it still needs both after it
// returns.
int32_t closeOwnService(SkPTmCbInfo* info) {
  note(info);
  SkPTmControlRec destroy = {2, {2, 0, 0, 0}};
  selfDestroy.destroyResult = skPTmControl(selfDestroy.service, &destroy);
  skPTmClose(selfDestroy.service);
  return 0;
}

TEST_F(SkPTmTest, CloseAndGroupDestructionAreRefusedFromOwnCallBack) {
  // The result starts at 9 so that the 0 checked below can come only from the refused call.
  selfDestroy = {open(SK_PTM_10MSEC), 9};
  skPTmSet(selfDestroy.service, 2, 1, nullptr, nullptr, 0, closeOwnService, nullptr);
  runMs(20);
  ASSERT_EQ(1u, expiries.size());
  EXPECT_EQ(0, selfDestroy.destroyResult);
  EXPECT_EQ(1, linesWith("skPTmClose() refused inside a call-back of its own service"));
  EXPECT_EQ(1, linesWith("mDestroyTick(2) refused inside a call-back of its own service"));
  // The refused calls left the group in place, and the service stays valid for TearDown, which
  // closes it outside any call-back.
  EXPECT_NE(nullptr, selfDestroy.service->mFindEle(2));
}

TEST_F(SkPTmTest, CloseDropsPendingTimersAndTheSensor) {
  // Opened directly and not through open(), because this test closes the service itself and
  // TearDown must not close it again. The maximum of 0 takes the default of 1024 ids.
  SkPTmEntity* e = skPTmOpen(SK_PTM_10MSEC, 0, 0, 0, -1, -1, 0);
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(1024u, e->mTmUID->mMaxBucketNum);
  skPTmSet(e, 1, 0, nullptr, nullptr, 0, record, nullptr);
  EXPECT_EQ(1, SkWorld::sTimerArray->mHoldEleNum);
  skPTmClose(e);
  EXPECT_EQ(0, SkWorld::sTimerArray->mHoldEleNum);
  // The endless timer was still pending at the close, so these passes would call back if the
  // sensor or the timer had outlived the service. The entity must not be touched from here on.
  runMs(50);
  EXPECT_TRUE(expiries.empty());
  skPTmClose(nullptr);
  EXPECT_EQ(1, linesWith("Invalid NULL Input for skPTmClose()"));
}

}  // namespace
