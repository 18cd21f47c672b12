/*
 * Checks scoped trace objects that write a Start line when built and an End line when destroyed,
 * each with the current nesting depth in front. The depth is one counter for all threads, raised
 * with a Start and lowered with an End. Level and category are tested separately at both moments,
 * so a change of the log settings in between leaves the counter off by one. The tests set the log
 * masks, let objects go out of scope and compare the lines read back from the log.
 */
#include "cm/CmFuncTrace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "sk/SkTestLog.h"

namespace {

// Only the levels a test names are on.
class CmFuncTraceTest : public SkLogTest {
 protected:
  // The masks are set after the base class has prepared the log, so the values given here are the
  // ones in force when a test starts.
  void SetUp() override {
    SkLogTest::SetUp();
    uLogCtx.logLev = ULOG_FILE | ULOG_INFO | ULOG_DEB3;
    uLogCtx.procMask = ULOG_CAT_APP;
    depth0_ = cmFuncTraceDepth();
  }
  // The counter outlives a test. One left raised would shift the depth numbers that later tests
  // expect.
  void TearDown() override {
    EXPECT_EQ(depth0_, cmFuncTraceDepth());
    SkLogTest::TearDown();
  }

  // The text after the writer's prefix: from the first "(".
  std::vector<std::string> texts() const { return linesFrom("("); }

  int32_t depth0_ = 0;
};

void inner() { CmFuncTrace trace("inner", "CmTest", __LINE__); }

void outer() {
  CmFuncTrace trace(ULOG_INFO, "outer", "CmTest", __LINE__);
  inner();
}

TEST_F(CmFuncTraceTest, NestedObjectsShowTheirDepth) {
  // The literal depths below hold only when counting starts from zero.
  ASSERT_EQ(0, depth0_);
  outer();
  std::vector<std::string> want = {"(1) Start outer()", "(2) Start inner()", "(2) End inner()", "(1) End outer()"};
  EXPECT_EQ(want, texts());
  EXPECT_EQ(0, cmFuncTraceDepth());
  // Each line carries the object's level.
  std::vector<std::string> lines = logLines();
  ASSERT_EQ(4u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(std::string(" ") + uLogLevelTag(ULOG_INFO) + " ")) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find(std::string(" ") + uLogLevelTag(ULOG_DEB3) + " ")) << lines[1];
}

// An object whose level is off neither writes nor counts. With the APP category off both levels
// stay silent, although their level bits are set.
TEST_F(CmFuncTraceTest, LevelAndCategoryDecide) {
  uLogCtx.logLev = ULOG_FILE | ULOG_INFO;  // DEB3 off
  outer();
  EXPECT_EQ((std::vector<std::string>{"(1) Start outer()", "(1) End outer()"}), texts());

  clearLog();
  uLogCtx.logLev = ULOG_FILE | ULOG_INFO | ULOG_DEB3;
  uLogCtx.procMask = ULOG_CAT_CE | ULOG_CAT_SK;  // APP off
  outer();
  EXPECT_TRUE(logLines().empty());
  EXPECT_EQ(0, cmFuncTraceDepth());
}

TEST_F(CmFuncTraceTest, MessageFormsAndTheirCut) {
  {
    CmFuncTrace a(ULOG_INFO, "handler", "CmTest", 10, "msg(%d) from %s", 7, "TEPH");
    // Without a level argument the object logs at DEB3. Of the 1500 characters 1023 are kept, and
    // the End line does not repeat the message.
    CmFuncTrace b("worker", "CmTest", 11, "%s", std::string(1500, 'm').c_str());
  }
  std::vector<std::string> t = texts();
  ASSERT_EQ(4u, t.size());
  EXPECT_EQ("(1) Start handler() : msg(7) from TEPH", t[0]);
  EXPECT_EQ("(2) Start worker() : " + std::string(1023, 'm'), t[1]);
  EXPECT_EQ("(2) End worker()", t[2]);
  EXPECT_EQ("(1) End handler()", t[3]);
}

// The first object counts up to 1 and is silenced before its end, so the 1 stays. The second is
// silent at its start, then writes its End at depth 1 and brings the counter back to 0. The two
// halves cancel out, which TearDown relies on.
TEST_F(CmFuncTraceTest, TestIsMadeAgainAtTheEnd) {
  {
    CmFuncTrace t("f", "CmTest", 1);
    uLogCtx.logLev = ULOG_FILE;  // turned off in between: Start without End
  }
  EXPECT_EQ(std::vector<std::string>{"(1) Start f()"}, texts());
  EXPECT_EQ(depth0_ + 1, cmFuncTraceDepth());
  {
    CmFuncTrace t("g", "CmTest", 2);
    uLogCtx.logLev = ULOG_FILE | ULOG_DEB3;  // and on again: End without Start
  }
  EXPECT_EQ((std::vector<std::string>{"(1) Start f()", "(1) End g()"}), texts());
  EXPECT_EQ(depth0_, cmFuncTraceDepth());
}

TEST_F(CmFuncTraceTest, TimerLogsTheElapsedTime) {
  {
    CmFuncTimer timer(ULOG_INFO, "slow", "CmTest", 20);
    // Locals are destroyed in reverse order: the trace ends first, and the timer's span includes
    // the sleep.
    CmFuncTrace trace("fast", "CmTest", 21);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::vector<std::string> t = texts();
  ASSERT_EQ(4u, t.size());
  EXPECT_EQ("(1) Start slow()", t[0]);
  EXPECT_EQ("(2) Start fast()", t[1]);
  EXPECT_EQ("(2) End fast()", t[2]);
  const std::string head = "(1) End slow(), ProcessTime[";
  ASSERT_EQ(0u, t[3].find(head)) << t[3];
  // "s.uuuuuu]": whole seconds, six digits of microseconds.
  std::string value = t[3].substr(head.size());
  ASSERT_EQ(']', value.back());
  value.pop_back();
  size_t dot = value.find('.');
  ASSERT_NE(std::string::npos, dot);
  // For "0.030123" the size is 8 and the dot is at 1, which leaves 6 digits.
  EXPECT_EQ(6u, value.size() - dot - 1);
  double seconds = std::atof(value.c_str());
  EXPECT_GE(seconds, 0.030);
  EXPECT_LT(seconds, 5.0);

  clearLog();
  uLogCtx.logLev = ULOG_FILE | ULOG_INFO;
  { CmFuncTimer quiet("quiet", "CmTest", 30); }  // default level DEB3 is off
  EXPECT_TRUE(logLines().empty());
}

// 4 threads with 200 calls of two lines each make 1600 lines. Depth numbers depend on how the
// threads interleave, so only the line count and the final depth are compared. A lost update would
// leave the counter away from 0.
TEST_F(CmFuncTraceTest, ThreadsShareOneCounter) {
  uLogCtx.logLev = ULOG_FILE | ULOG_DEB3;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      for (int j = 0; j < 200; ++j) inner();
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, cmFuncTraceDepth());
  EXPECT_EQ(1600u, logLines().size());
}

}  // namespace
