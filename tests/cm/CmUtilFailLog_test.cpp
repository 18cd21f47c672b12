/*
 * Checks the one-line failure file whose name and text are built from the global swcOwnBlkName and
 * the reason passed in. Each test fixes the global, calls cmUtilInitFailLog and then reads the
 * file in the sandbox and the captured log. The directory has to exist beforehand, because the
 * function does not create it.
 */
#include "cm/CmUtilFailLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

namespace {

class FailLogTest : public testing::Test {
 protected:
  // The block name outlives a single test, so it is emptied on both sides; a leftover name would
  // turn the expected "_FAIL.log" into another file.
  FailLogTest() { swcOwnBlkName[0] = '\0'; }
  ~FailLogTest() override { swcOwnBlkName[0] = '\0'; }
  bool logHasLineEndingWith(const std::string& text) const { return log_.hasLineEndingWith(text); }

  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

}  // namespace

TEST_F(FailLogTest, OneLineNamedAfterTheBlockEachCallRewritesIt) {
  sb_.makeDir("/GW/fail");
  cmUtilInitFailLog("early");
  EXPECT_EQ("[.exe] early\n", testReadFile(sb_.path("/GW/fail/_FAIL.log")));

  snprintf(swcOwnBlkName, sizeof swcOwnBlkName, "%s", "DEREZ");
  const std::string path = sb_.path("/GW/fail/DEREZ_FAIL.log");
  cmUtilInitFailLog("first reason");
  cmUtilInitFailLog("uSwcInit Fail");
  EXPECT_EQ("[DEREZ.exe] uSwcInit Fail\n", testReadFile(path));
  // A null reason still replaces the old line, but with a fixed text that has no closing newline.
  cmUtilInitFailLog(nullptr);
  EXPECT_EQ("[DEREZ.exe] Unknown Fail Reason", testReadFile(path));
  EXPECT_TRUE(logHasLineEndingWith("<cmUtilInitFailLog()> initFailStr Is String"));
  EXPECT_TRUE(logHasLineEndingWith("<cmUtilInitFailLog()> Finish"));
}

TEST_F(FailLogTest, WithoutTheDirectoryNothingIsWritten) {
  snprintf(swcOwnBlkName, sizeof swcOwnBlkName, "%s", "DEREZ");
  cmUtilInitFailLog("reason");
  EXPECT_FALSE(testFileExists(sb_.path("/GW/fail")));
  EXPECT_TRUE(logHasLineEndingWith("<cmUtilInitFailLog()> File[" + sb_.path("/GW/fail/DEREZ_FAIL.log") +
                                   "] Open error"));
}
