// The guard that every periodic timer body of a block runs under: the
// handler count around it and the refusal of a call without its record.
#include <gtest/gtest.h>

#include "cm/CmBlock.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

constexpr const char* NESTED_LINE = "Timer called during doing another timer.";

class CmBlockTimer : public testing::Test {
 protected:
  void SetUp() override { handlerNestCount = 0; }
  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

// Records the handler count its body saw.
void recordNest(void* user) { *static_cast<uint32_t*>(user) = handlerNestCount; }

TEST_F(CmBlockTimer, RunsTheBodyAsOneHandlerAndGoesOn) {
  SkPTmCbInfo info = {};
  uint32_t seen = 0;
  EXPECT_EQ(1, cmBlockTimerRun(&info, recordNest, &seen));
  EXPECT_EQ(1u, seen);
  EXPECT_EQ(0u, handlerNestCount);
  EXPECT_FALSE(log_.mentions(NESTED_LINE));
}

TEST_F(CmBlockTimer, ABodyRunInsideAnotherHandlerIsLogged) {
  SkPTmCbInfo info = {};
  uint32_t seen = 0;
  {
    CmHandlerNest outer;
    EXPECT_EQ(1, cmBlockTimerRun(&info, recordNest, &seen));
  }
  EXPECT_EQ(2u, seen);
  EXPECT_EQ(0u, handlerNestCount);
  EXPECT_TRUE(log_.hasLineEndingWith(NESTED_LINE));
}

TEST_F(CmBlockTimer, ACallWithoutItsRecordEndsTheTimerWithoutTheBody) {
  uint32_t seen = 99;
  EXPECT_EQ(0, cmBlockTimerRun(nullptr, recordNest, &seen));
  EXPECT_EQ(99u, seen);
  EXPECT_EQ(0u, handlerNestCount);
  EXPECT_EQ(1, log_.countEnding("skPTm is NULL"));
  EXPECT_EQ(0, cmBlockTimerInfoOk(nullptr));
  SkPTmCbInfo info = {};
  EXPECT_EQ(1, cmBlockTimerInfoOk(&info));
  EXPECT_EQ(2, log_.countEnding("skPTm is NULL"));
}

}  // namespace
