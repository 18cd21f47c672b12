// A block's software-version report kept in its block-table record: the
// version and date texts, the build time split off, the program file's size
// and the version mark.
#include <cstring>
#include <string>

#include "DowkePriority.h"
#include "DowkeTableFixture.h"

namespace {

class DowkeSwVerTest : public DowkeTableTest {
 protected:
  void SetUp() override {
    DowkeTableTest::SetUp();
    sb_.makeDir("/prog");
    setEntry(1, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "prba 0 extra");
    snprintf(blkEntry[1][0].mDir, sizeof blkEntry[1][0].mDir, "%s", sb_.path("/prog").c_str());
  }
};

TEST_F(DowkeSwVerTest, ReportIsKeptWithTheProgramSizeAndMarked) {
  testWriteFile(sb_.path("/prog/prba"), std::string(1234, 'p'));
  dowkeGetSwVer(1, 0, "KVR_R2.1.0\n", "2026-01-02 03:04:05\n");
  const BlkEntry& e = blkEntry[1][0];
  EXPECT_STREQ("prba", e.mCmd);
  EXPECT_STREQ("2.1.0", e.mVersion);
  EXPECT_STREQ("2026-01-02 ", e.mDate);
  EXPECT_EQ(std::string("03:04:05"), std::string(e.mTime, 8));
  EXPECT_EQ(1234, e.mSize);
  EXPECT_EQ(1, e.mVerExist);
  EXPECT_TRUE(log_.hasLineEndingWith("[section=1][block=0]"));
}

TEST_F(DowkeSwVerTest, MissingProgramFileLeavesTheRecordUnmarked) {
  dowkeGetSwVer(1, 0, "KVR_R2.1.0", "2026-01-02 03:04:05");
  const BlkEntry& e = blkEntry[1][0];
  EXPECT_STREQ("2.1.0", e.mVersion);
  EXPECT_STREQ("2026-01-02 ", e.mDate);
  EXPECT_EQ(0, e.mSize);
  EXPECT_EQ(0, e.mVerExist);
}

TEST_F(DowkeSwVerTest, TextsTooLongLeaveWhatTheyGuard) {
  testWriteFile(sb_.path("/prog/prba"), "x");
  const std::string longText(51, 'v');
  dowkeGetSwVer(1, 0, longText.c_str(), "2026-01-02 03:04:05");
  const BlkEntry& e = blkEntry[1][0];
  EXPECT_STREQ("prba", e.mCmd);  // the command copy is replaced all the same
  EXPECT_STREQ("", e.mVersion);
  EXPECT_EQ(0, e.mVerExist);
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeGetSwVer] version string length(51) is large"));

  dowkeGetSwVer(1, 0, "KVR_R3", longText.c_str());
  EXPECT_STREQ("3", e.mVersion);
  EXPECT_STREQ("", e.mDate);
  EXPECT_EQ(0, e.mVerExist);
  EXPECT_TRUE(log_.hasLineEndingWith("[dowkeGetSwVer] time string length(51) is large"));
  // Out of the table: ignored.
  dowkeGetSwVer(1, 5, "KVR_R4", "d");
  dowkeGetSwVer(25, 0, "KVR_R4", "d");
  EXPECT_STREQ("3", e.mVersion);
}

// The program's size is read from "<directory>/<first word>" even when the
// directory holds a blank; never from the path cut at that blank (here a
// file of another size).
TEST_F(DowkeSwVerTest, ABlankInTheDirectoryStaysInTheProgramPath) {
  testWriteFile(sb_.path("/a"), "decoy");
  for (const char* dir : {"/a prog", "/a\tprog", "/aprog"}) {
    SCOPED_TRACE(dir);
    testWriteFile(sb_.makeDir(dir) + "/prba", std::string(1234, 'p'));
    BlkEntry& e = blkEntry[1][0];
    snprintf(e.mDir, sizeof e.mDir, "%s", sb_.path(dir).c_str());
    e.mSize = 0;
    e.mVerExist = 0;
    dowkeGetSwVer(1, 0, "KVR_R2.1.0", "2026-01-02 03:04:05");
    EXPECT_EQ(1234, e.mSize);
    EXPECT_EQ(1, e.mVerExist);
    EXPECT_STREQ("prba", e.mCmd);
  }
}

}  // namespace
