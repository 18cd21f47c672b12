// Signals reach their sensors through the loop, once per delivery and in
// the order they came, whenever they arrive.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "sk/SkTestWorld.h"
#include "sk/SkWorld.h"

namespace {

std::vector<std::pair<int, uintptr_t>> delivered;
void record(SkSensorSig* s) { delivered.push_back({s->mSigNo, s->mUserVal}); }

class SkWorldSig : public sktest::World {
 protected:
  void SetUp() override {
    delivered.clear();
    World::SetUp();
  }

  SkSensorSig* sensor(int sigNo, uintptr_t tag, SkSensorSigFn fn = record) {
    SkSensorSig rec(fn, sigNo, tag);
    SkSensorSig* s = SkWorld::sRegisterSig(&rec);
    EXPECT_NE(nullptr, s);
    return s;
  }

  // Passes of the loop itself until n deliveries are seen; a guard timer
  // ends a pass that would otherwise wait for ever.  The guard's expiries.
  int passesUntil(size_t n, uint32_t guardMs = 2000) {
    skTimeSetClock(nullptr);
    skTimeNow(&SkWorld::sNow);  // the guard counts from the real clock
    static int expiries;
    expiries = 0;
    SkSensorTimer guard([](SkSensorTimer*) { ++expiries; }, guardMs, guardMs, nullptr, 0, guardMs + 1000, 3);
    SkSensorTimer* g = SkWorld::sRegisterTimer(&guard);
    auto start = std::chrono::steady_clock::now();
    while (delivered.size() < n && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(guardMs))
      SkWorld::sPass();
    SkWorld::sUnregisterTimer(g);
    return expiries;
  }
};

TEST_F(SkWorldSig, HandlerOnlyRecordsAndTheLoopCallsOncePerDelivery) {
  sensor(SIGUSR1, 1);
  raise(SIGUSR1);
  raise(SIGUSR1);
  EXPECT_TRUE(delivered.empty());  // nothing ran inside the handler
  passesUntil(2);
  EXPECT_EQ(2u, delivered.size());
  pollPass();
  EXPECT_EQ(2u, delivered.size());  // each delivery once
}

TEST_F(SkWorldSig, DeliveriesKeepTheirOrderAndReachEverySensor) {
  sensor(SIGUSR1, 1);
  sensor(SIGUSR2, 2);
  sensor(SIGUSR1, 3);
  raise(SIGUSR1);
  raise(SIGUSR2);
  raise(SIGUSR1);
  passesUntil(5);
  using D = std::pair<int, uintptr_t>;
  EXPECT_EQ((std::vector<D>{{SIGUSR1, 1}, {SIGUSR1, 3}, {SIGUSR2, 2}, {SIGUSR1, 1}, {SIGUSR1, 3}}), delivered);
  EXPECT_EQ((1u << SIGUSR1) | (1u << SIGUSR2), SkWorld::sSigMask);
}

TEST_F(SkWorldSig, SignalDuringTheWaitWakesTheLoop) {
  sensor(SIGUSR2, 7);
  pthread_t loopThread = pthread_self();
  std::thread sender([loopThread] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(loopThread, SIGUSR2);
  });
  // The first pass blocks: no descriptor, and the guard 20 s away.
  int guardExpiries = passesUntil(1, 20000);
  sender.join();
  ASSERT_EQ(1u, delivered.size());
  EXPECT_EQ(0, guardExpiries) << "the signal did not end the wait";
}

TEST_F(SkWorldSig, SignalBeforeTheWaitIsNotLost) {
  sensor(SIGUSR1, 1);
  // Recorded after the sets were prepared and before select: the pipe is
  // already in the read set, so select returns at once.
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  ASSERT_TRUE(SkWorld::sWaitIsForever(&timeout));
  raise(SIGUSR1);
  struct timeval guard = {2, 0};
  int ready = SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, &guard);
  EXPECT_EQ(1, ready);
  EXPECT_GT(guard.tv_sec, 0);
  EXPECT_EQ(0, SkWorld::sDispatch(&rd, &wr, &ex, &timeout, ready));
  EXPECT_EQ(1u, delivered.size());
}

void unregisterSelf(SkSensorSig* s) {
  record(s);
  SkWorld::sUnregisterSig(s);
}

TEST_F(SkWorldSig, SensorUnregisteredInItsCallBackHearsNoMore) {
  uLogCtx.logLev |= ULOG_INFO;
  sensor(SIGUSR1, 1, unregisterSelf);
  sensor(SIGUSR1, 2);
  raise(SIGUSR1);
  raise(SIGUSR1);
  passesUntil(3);
  using D = std::pair<int, uintptr_t>;
  EXPECT_EQ((std::vector<D>{{SIGUSR1, 1}, {SIGUSR1, 2}, {SIGUSR1, 2}}), delivered);
  // The line's number counts over the whole process: only the line itself
  // says that this one unregistration went through.
  EXPECT_EQ(1, linesWith("SkSensorSig sUnregister ") - linesWith("ERROR:SkSensorSig"));
  EXPECT_EQ(1, linesEndingWith(" invoked"));
}

TEST_F(SkWorldSig, UnregisterOfAnUnknownSensorIsLogged) {
  SkSensorSig rec(record, SIGUSR1, 0);
  SkWorld::sUnregisterSig(&rec);
  // The number in the line counts unregistrations over the whole process.
  EXPECT_EQ(1, linesWith("ERROR:SkSensorSig sUnregister "));
  EXPECT_EQ(1, linesWith(" invoked err("));
}

}  // namespace
