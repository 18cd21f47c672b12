// The socket-delay option from the common system settings under QK_HOME.
#include <gtest/gtest.h>

#include <string>

#include "sk/SkTestLog.h"
#include "sk/SkUtil.h"

namespace {

// Gives each case a settings file in the sandbox, so the real one is never read.
class SkUtilParams : public SkLogTest {
 protected:
  void writeSettings(const std::string& text) {
    box_.makeDir("/BASE/config/COM");
    testWriteFile(box_.path("/BASE/config/COM/SYS_INFO.ini"), text);
  }
};

// The cases run in order and share bSocketDelay. The second stores 7, and the last two expect 7
// only because nothing overwrites it.
TEST_F(SkUtilParams, ReadsSocketDelayAndKeepsItWhenAbsent) {
  const struct {
    const char* settings;  // null: no file
    int32_t expected;
  } cases[] = {
      {"[OPTIONS]\nSocketDelay \t25\n", 25},
      {"[OTHER]\nSocketDelay 9\n[OPTIONS]\nsocketdelay 7 # ms\n", 7},
      {"[OPTIONS]\nOtherKey 3\n", 7},  // no key: the value stays
      {nullptr, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings ? c.settings : "no file");
    if (c.settings != nullptr) writeSettings(c.settings);
    else testRemoveTree(box_.path("/BASE"));
    clearLog();
    EXPECT_EQ(1, skUtilInitParams());
    EXPECT_EQ(c.expected, bSocketDelay);
    EXPECT_EQ(1, countEnding("[skUtilInitParams] [OPTIONS] bSocketDelay = " + std::to_string(c.expected)));
  }
  // The delay is a global, so it is set to 0 to keep the 7 from reaching later tests.
  bSocketDelay = 0;
}

}  // namespace
