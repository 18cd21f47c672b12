/*
 * Checks how the load lines of the system information text become the global load, block and
 * system tables. A test writes the shared text, often with one edit, sets KVR_HOSTNAME, calls
 * uSwcInit, and only then calls the load functions and reads the tables. The text and host name
 * must be in place before uSwcInit, because the own system is found from them. Where a broken
 * configuration ends the process, the call runs in a child process, so the test sees its exit
 * status and log files but none of its table changes.
 */
#include <string>

#include "uswc/SwcTestFixture.h"

namespace {

class SwcLoadTest : public SwcTest {
 protected:
  // Writes the text before init reads it. A failed ASSERT here leaves only this helper, so the
  // calling test still runs on.
  void initAs(const char* host, const std::string& sysInfo = swcTestSysInfo()) {
    writeSysInfo(sysInfo);
    // The last argument replaces an earlier value, so one test can start first as alpha and then
    // as beta.
    setenv("KVR_HOSTNAME", host, 1);
    ASSERT_EQ(1, uSwcInit("DEREZ", 0));
  }
  // The file carries the block name given to uSwcInit, so this finds nothing for a test that
  // starts as another block.
  std::string failLog() const { return testReadFile(sb_.path("/GW/fail/DEREZ_FAIL.log")); }
};

}  // namespace

TEST_F(SwcLoadTest, LoadLinesGiveSeverityHeartbeatCommandAndInstance) {
  initAs("alpha");
  ASSERT_EQ(1, uSwcGetLoadInfo("alpha"));
  EXPECT_STREQ("alpha", swcSysLoad.sysName);
  EXPECT_EQ(1, swcSysLoad.sysID);
  ASSERT_EQ(2, swcSysLoad.sectionCount);
  EXPECT_STREQ("beta", swcSysLoad.sectionName[1]);
  // Lines are counted per section, in the order the sections stand on the system's line: alpha has
  // 3, beta 2.
  EXPECT_EQ(3, swcSysLoad.numloadEntry[0]);
  EXPECT_EQ(2, swcSysLoad.numloadEntry[1]);

  // The first index is the section, the second the line within it.
  const SwcLoadInfo& prog = swcLoadTable[0][1];
  EXPECT_STREQ("DEREZ", prog.blk.blkName);
  EXPECT_EQ(SWC_SEV_CRI, prog.severity);
  EXPECT_EQ(10, prog.heartbeat);
  // Each word of the command is followed by a blank, the last one too.
  EXPECT_STREQ("./prog 2 ", prog.command);
  // System, block and instance share one number: 1 in the top byte, 0x601 in the middle 16 bits, 2
  // in the low byte, giving 0x01060102.
  EXPECT_EQ((1u << 24) | (0x601u << 8) | 2u, prog.blk.entityID);
  // The instance picks the port: instance 2 has the third port of the block's list.
  EXPECT_EQ(7102, prog.blk.ports[2]);

  EXPECT_EQ(SWC_SEV_NORM, swcLoadTable[1][0].severity);  // "maj" is no severity word
  EXPECT_STREQ("./mgw ", swcLoadTable[1][0].command);
  // A command without an instance word counts as instance 0.
  EXPECT_EQ(0u, swcLoadTable[1][0].blk.entityID & 0xFFu);
  EXPECT_EQ(SWC_SEV_ONES, swcLoadTable[1][1].severity);
  EXPECT_STREQ("./relay 0 -x ", swcLoadTable[1][1].command);
  // Beta has two lines, so the entry after them must be blank.
  EXPECT_STREQ("", swcLoadTable[1][2].blk.blkName);
}

TEST_F(SwcLoadTest, SystemLinesThatAreMissingEmptyOrGivenByComponent) {
  initAs("alpha",
         swcTestEdit(swcTestSysInfo(), "alpha alpha beta\n", "alpha alpha beta nowhere\n"));
  ASSERT_EQ(1, uSwcGetLoadInfo("PAIR"));  // the line of its first member
  EXPECT_STREQ("alpha", swcSysLoad.sysName);
  // A listed section that does not exist is still counted, with no lines, and gives a warning
  // rather than a failure.
  EXPECT_EQ(3, swcSysLoad.sectionCount);
  EXPECT_EQ(0, swcSysLoad.numloadEntry[2]);
  EXPECT_TRUE(logHasLineEndingWith("WARNING! Not Exist: (nowhere) Section"));

  ASSERT_EQ(1, uSwcGetLoadInfo("delta"));  // no line: empty tables
  EXPECT_EQ(0, swcSysLoad.sectionCount);
  // This entry was filled by the PAIR load above, so an empty name shows that the tables were
  // cleared and not merely left alone.
  EXPECT_STREQ("", swcLoadTable[0][0].blk.blkName);

  // A line that is there but names no section is an error, unlike the missing line of delta.
  EXPECT_EQ(0, uSwcGetLoadInfo("gamma"));
  EXPECT_TRUE(logHasLineEndingWith("Syntax err:numSs(gamma)(0)"));
}

TEST_F(SwcLoadTest, EveryBlockRecordGetsTheSystemThatLoadsIt) {
  initAs("alpha");
  ASSERT_EQ(1, uSwcSetSysName());
  const struct {
    int idx;
    const char* sys;
    uint32_t sysID;
  } expected[] = {{0, "alpha", 1}, {1, "alpha", 1}, {2, "beta", 2}, {3, "beta", 2}};
  for (const auto& e : expected) {
    SCOPED_TRACE(swcBlkTable[e.idx].blkName);
    EXPECT_STREQ(e.sys, swcBlkTable[e.idx].sysName);
    // Only the system byte is filled in. The instance byte stays 0, because the record stands for
    // the block and not for one running instance.
    EXPECT_EQ(e.sysID, swcBlkTable[e.idx].entityID >> 24);
    EXPECT_EQ(0u, swcBlkTable[e.idx].entityID & 0xFFu);
  }
  char section[SWC_INI_NAME_SIZE];
  EXPECT_EQ(1, uSwcGetSysNameFromBlk("relay", section));
  EXPECT_STREQ("beta", section);

  // beta's own line does not list alpha's blocks.
  swcReset();
  initAs("beta");
  // The first block, EZUV, is not on beta's line either but causes no failure, so the log names
  // the second block, DEREZ.
  EXPECT_EQ(0, uSwcSetSysName());
  EXPECT_TRUE(logHasLineEndingWith("[uSwcSetSysName] uSwcGetSysNameFromBlk() Fail : Block name(DEREZ)"));
}

// A line written with a carriage return before its newline keeps it in its
// last word; the numbers there still read.
TEST_F(SwcLoadTest, NumbersBeforeACarriageReturnStillRead) {
  // One edit puts the carriage return after a port, the other after an instance number, since the
  // two are read at different steps.
  std::string text = swcTestEdit(swcTestSysInfo(), "MGW   0x0700 /GW/bin 7300\n", "MGW   0x0700 /GW/bin 7300\r\n");
  text = swcTestEdit(text, "DEREZ NORM 5 ./prog 0\n", "DEREZ NORM 5 ./prog 0\r\n");
  writeSysInfo(text);
  // Calls uSwcInit directly, because MGW has to be the own block for its port to show up in
  // swcOwnPort.
  ASSERT_EQ(1, uSwcInit("MGW", 0));
  EXPECT_EQ(7300, swcOwnPort);
  ASSERT_EQ(1, uSwcGetLoadInfo("alpha"));
  EXPECT_STREQ("DEREZ", swcLoadTable[0][2].blk.blkName);
  EXPECT_EQ(0u, swcLoadTable[0][2].blk.entityID & 0xFFu);
}

TEST_F(SwcLoadTest, AFirstBlockNoSectionListsKeepsTheOwnSystem) {
  // As the supervisor's record usually is: in BLOCK_INFO, started by no one.
  writeSysInfo(swcTestEdit(swcTestSysInfo(), "EZUV CRI 10 ./ezuv 0\n", ""));
  ASSERT_EQ(1, uSwcInit("DEREZ", 0));
  ASSERT_EQ(1, uSwcSetSysName());
  EXPECT_EQ(1u, swcBlkTable[0].entityID >> 24);  // alpha's own ID, kept
  EXPECT_EQ(2u, swcBlkTable[2].entityID >> 24);  // MGW, loaded by beta
  EXPECT_FALSE(logHasLineEndingWith("[uSwcSetSysName] uSwcGetSysNameFromBlk() Fail : Block name(EZUV)"));
}

TEST_F(SwcLoadTest, PerSystemBlockListsKeepTheHighestInstance) {
  initAs("alpha");
  ASSERT_EQ(1, uSwcBuildSysBlkList("alpha"));
  const SwcSysInfo& alpha = swcSysTable[0];
  // Alpha's two sections hold 3 + 2 = 5 lines, but DEREZ is on two of them, so four blocks remain.
  ASSERT_EQ(4, alpha.blkCount);
  EXPECT_STREQ("DEREZ", alpha.blkList[1].blkName);
  // The count is the highest instance plus one, so 2 gives 3, and the later line with instance 0
  // does not lower it.
  EXPECT_EQ(3, alpha.blkList[1].portCount);  // instances 2 and 0
  EXPECT_EQ(1, uSwcIsBlkInSys("alpha", "derez"));
  EXPECT_EQ(0, uSwcIsBlkInSys("gamma", "derez"));
  EXPECT_EQ(0, uSwcIsBlkInSys("alpha", "nope"));

  // With null instead of a name, the lists of the other systems are built as well, as the beta
  // lookups below need.
  ASSERT_EQ(1, uSwcBuildSysBlkList(nullptr));
  SwcBlkInfo blk;
  ASSERT_EQ(1, uSwcGetSysBlkInfo("beta", "MGW", &blk));
  EXPECT_EQ((2u << 24) | (0x700u << 8), blk.entityID);
  // DEREZ is loaded from alpha's section, which beta's own line does not list.
  EXPECT_EQ(0, uSwcGetSysBlkInfo("beta", "DEREZ", &blk));
  EXPECT_EQ(0, swcSysTable[2].blkCount);  // gamma's line lists nothing
}

// A broken load configuration ends a block program with status 1 and the
// start-up failure log; the supervisor ends with status 0 and writes none.
TEST_F(SwcLoadTest, BrokenLoadConfigurationEndsTheProgram) {
  std::string longCmd(260, 'c');
  std::string wideLine = "MGW maj 3 ./mgw";
  // Three values are there already (maj, 3 and ./mgw), so 252 more make 255, one above the 254 a
  // line may have.
  for (int i = 0; i < 252; ++i) wideLine += " w";  // 255 values
  std::string manySections = "alpha";
  // Counting from s0 to s20 gives 21 names, one more than the limit.
  for (int i = 0; i < 21; ++i) manySections += " s" + std::to_string(i);
  const struct {
    const char* from;
    std::string to;
    const char* reason;
  } cases[] = {
      {"DEREZ NORM 5 ./prog 0\n", "NOPE NORM 5 ./prog 0\n", "BLK NOPE NO EXIST"},
      {"DEREZ NORM 5 ./prog 0\n", "DEREZ NORM 5\n", "BLK DEREZ Err"},
      {"DEREZ NORM 5 ./prog 0\n", "DEREZ NORM 5 ./prog 300\n", "BLK DEREZ instance(300) is not 0..255"},
      {"DEREZ NORM 5 ./prog 0\n", "DEREZ NORM 5 ./prog -1\n", "BLK DEREZ instance(-1) is not 0..255"},
      {"DEREZ NORM 5 ./prog 0\n", "DEREZ NORM 5 " + longCmd + "\n",
       "BLK DEREZ command longer than 255 characters"},
      {"[SYSLOAD_INFO]", "[NO_SYSLOAD]", "SYS_INFO read err  (SYSLOAD_INFO)(alpha)"},
      {"alpha alpha beta\n", manySections + "\n", "SYSLOAD_INFO alpha lists 21 load sections, at most 20"},
      // A load section that is there but cannot be read.
      {"MGW maj 3 ./mgw\n", wideLine + "\n", "Section beta cannot be read"},
      {"MGW maj 3 ./mgw\n", std::string(64, 'K') + " maj 3 ./mgw\n", "Section beta cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    swcReset();
    initAs("alpha", swcTestEdit(swcTestSysInfo(), c.from, c.to));
    // The child starts with a copy of the tables set up above and leaves the parent's untouched,
    // so the supervisor run below starts from the same state.
    EXPECT_EXIT(uSwcSetSysName(), testing::ExitedWithCode(1), "");
    // The whole file is compared, so a second line or a missing newline would fail too.
    EXPECT_EQ(std::string("[DEREZ.exe] ") + c.reason + "\n", failLog());
    EXPECT_TRUE(logHasLineEndingWith(c.reason));

    // Emptied so that any text found after the next run can only come from the supervisor.
    testWriteFile(sb_.path("/GW/fail/DEREZ_FAIL.log"), "");
    // The supervisor switch is set inside the child, so it does not carry over to the next case.
    EXPECT_EXIT(
        {
          uSwcSetSupervisor(1);
          uSwcGetLoadInfo("alpha");
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EQ("", failLog());
  }
}

TEST_F(SwcLoadTest, LoadSectionOfMoreThan255LinesEndsTheProgram) {
  std::string lines;
  for (int i = 0; i < 256; ++i) lines += "MGW NORM 1 ./mgw\n";
  // The edit replaces one of beta's two lines with 256, and with the other line that makes 257.
  initAs("alpha", swcTestEdit(swcTestSysInfo(), "MGW maj 3 ./mgw\n", lines));
  EXPECT_EXIT(uSwcGetLoadInfo("alpha"), testing::ExitedWithCode(1), "");
  EXPECT_EQ("[DEREZ.exe] Section beta has 257 load lines, at most 255\n", failLog());
}

// The end of a broken load configuration can be taken over (the fuzz
// harness throws); an end function that returns still ends the process.
TEST_F(SwcLoadTest, BrokenLoadConfigurationEndGoesThroughTheEndFunction) {
  struct Ended {
    int status;
  };
  std::string lines;
  for (int i = 0; i < 256; ++i) lines += "MGW NORM 1 ./mgw\n";
  initAs("alpha", swcTestEdit(swcTestSysInfo(), "MGW maj 3 ./mgw\n", lines));
  // Thrown in this process and not in a child, so the exception can unwind out of uSwcGetLoadInfo
  // into the catch below.
  uSwcSetLoadEnd([](int status, void*) { throw Ended{status}; }, nullptr);
  // No end status is -1, so the check below also fails if the end function is never called.
  int seen = -1;
  try {
    uSwcGetLoadInfo("alpha");
  } catch (const Ended& e) {
    seen = e.status;
  }
  EXPECT_EQ(1, seen);
  uSwcSetLoadEnd([](int, void*) {}, nullptr);
  EXPECT_EXIT(uSwcGetLoadInfo("alpha"), testing::ExitedWithCode(1), "");
  // Takes the end function out again, so that later tests in this process do not run through it.
  uSwcSetLoadEnd(nullptr, nullptr);
}
