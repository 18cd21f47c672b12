// Start-up of the relay program: its version lines, argument check and the
// system tables it needs, as exit statuses and start-up failure logs; the
// link settings and their defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "hedu/Hedu.h"
#include "support/ChildRun.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "system/SimSystem.h"

namespace {

// Drops each line of text that begins with start and joins the rest in order. The match is on the
// line's first characters, so the space in "EFAROX " keeps a longer name that merely begins with
// EFAROX.
std::string withoutLine(const std::string& text, const std::string& start) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // One past the newline, so a kept line brings its own ending along; a last line with no
    // newline runs to the end of the text. Either way end is beyond at and the loop ends.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(at, end - at);
    if (line.compare(0, start.size(), start) != 0) out += line;
    at = end;
  }
  return out;
}

TEST(HeduProgram, StartFailuresAsExitStatusesAndFailureLogs) {
  TestSandbox sb;
  sb.makeDir("/GW/fail");
  sb.makeDir("/GW/config");
  sb.makeDir("/GW/log");
  setenv("KVR_HOSTNAME", "127.0.32.2", 1);
  SimSystem sys({21001, 21002, 21003, 21004, 21005});
  sys.addUnit("127.0.32.1", 1);
  sys.addUnit("127.0.32.2", 2);
  sys.load("127.0.32.1", "NHEDU", "HEDU 0");
  sys.load("127.0.32.2", "GHEDU", "HEDU 0");
  testWriteFile(sb.path("/GW/config/QK_LOG_LEVEL.ini"), SimSystem::logLevelText({"EHEDU"}));
  // The last case takes its text from sys as the table is built, so the units and loads above must
  // already be in place.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string sysInfo;  // empty: none written
    int status;
    std::string out;      // start of standard output
    std::string failLog;  // file under /GW/fail and its line; empty: none
  } cases[] = {
      {"-Ver", {"-Ver"}, "", 1, std::string(HEDU_VERSION_TEXT) + "\n" + HEDU_BUILD_TEXT + "\n",
       "_FAIL.log:[.exe] Loading Version Infomation Fail"},
      {"-Ver with more", {"-Ver", "0", "x"}, "", 1, std::string(HEDU_VERSION_TEXT) + "\n", "_FAIL.log:"},
      {"no argument", {}, "", 1, "[Usage : " KVR_HEDU_BIN " <InstanceID>", ""},
      {"two arguments", {"0", "1"}, "", 1, "[Usage : ", ""},
      {"no system tables", {"0"}, "", 1, "", "EHEDU_FAIL.log:[EHEDU.exe] SWC Init Fail"},
      {"no EFAROX", {"0"}, withoutLine(sys.sysInfoText(), "EFAROX "), 1, "",
       "EHEDU_FAIL.log:[EHEDU.exe] Init System Block Infomation Fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case: a log left by the one before would satisfy a search below or break
    // the check that none was written.
    testRemoveTree(sb.path("/GW/fail"));
    sb.makeDir("/GW/fail");
    // The case before may have written the tables; an empty sysInfo has to mean no file at all.
    unlink(sb.path("/GW/config/SYS_INFO.ini").c_str());
    if (!c.sysInfo.empty()) testWriteFile(sb.path("/GW/config/SYS_INFO.ini"), c.sysInfo);
    std::vector<std::string> argv = {KVR_HEDU_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string out;
    EXPECT_EQ(c.status, testRunCapture(argv, &out));
    // Compares only as much output as the case gives, so an empty out accepts whatever was
    // printed.
    EXPECT_EQ(c.out, out.substr(0, c.out.size())) << out;
    if (c.failLog.empty()) {
      EXPECT_FALSE(testFileExists(sb.path("/GW/fail/EHEDU_FAIL.log")));
      EXPECT_FALSE(testFileExists(sb.path("/GW/fail/_FAIL.log")));
      continue;
    }
    // The first colon parts file from text: "EHEDU_FAIL.log:[EHEDU.exe] SWC Init Fail" looks in
    // EHEDU_FAIL.log for "[EHEDU.exe] SWC Init Fail".
    size_t colon = c.failLog.find(':');
    std::string text = testReadFile(sb.path("/GW/fail/" + c.failLog.substr(0, colon)));
    EXPECT_NE(std::string::npos, text.find(c.failLog.substr(colon + 1))) << text;
  }
  unsetenv("KVR_HOSTNAME");
}

TEST(HeduConfig, MissingKeysTakeTheirDefaults) {
  TestSandbox sb;
  TestLogCapture log(sb);
  sb.makeDir("/GW/config");
  // A default stands in for an absent key only: LINK_WARN_TIME x is present but no number and
  // gives 0, not 15, while "5 # seconds" reads as 5.
  struct Case {
    const char* text;  // null: no file
    GhedConfig want;
  } cases[] = {
      {nullptr, {1, 15, 30, 10, 3, 1800}},
      {"[LINK]\nLINK_DEAD_TIME 60\n", {1, 15, 60, 10, 3, 1800}},
      {"[LINK]\nLINK_WARN_TIME x\nLINK_INIT_TOUT 5 # seconds\n[GHED]\nGHED_PRINT_STAT_INT 7\n", {1, 0, 30, 10, 5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "no file");
    unlink(sb.path(HEDU_CONFIG_PATH).c_str());
    if (c.text != nullptr) testWriteFile(sb.path(HEDU_CONFIG_PATH), c.text);
    ASSERT_EQ(1, gheduUtilReadConfig());
    // One global serves all cases, so a read must also put defaults back: deadTime is 60 after the
    // second case and 30 again after the third.
    const GhedConfig& g = g_GhedConfig;
    EXPECT_EQ(c.want.keepAlive, g.keepAlive);
    EXPECT_EQ(c.want.warnTime, g.warnTime);
    EXPECT_EQ(c.want.deadTime, g.deadTime);
    EXPECT_EQ(c.want.initDead, g.initDead);
    EXPECT_EQ(c.want.initTout, g.initTout);
    EXPECT_EQ(c.want.printStatInt, g.printStatInt);
  }
  // None of the texts above sets a host, so both names are still the defaults after the last read.
  EXPECT_STREQ(HEDU_NPU2_HOST, heduHosts.npu2);
  EXPECT_STREQ(HEDU_GWUALL_HOST, heduHosts.gwuall);
}

}  // namespace
