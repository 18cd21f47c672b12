// The sample unit's layout in a root where someone put symbolic links
// first: no file or directory of the layout is written through one; the
// layout fails with a reason that names the link, and what the link points
// at stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/Sandbox.h"
#include "unit/SampleUnit.h"

namespace {

struct PlantedLink {
  const char* where;  // under the root
  bool toDir;         // the link points at a directory (else at a file)
};

void PrintTo(const PlantedLink& c, std::ostream* os) { *os << c.where; }

class SampleUnitLinks : public testing::TestWithParam<PlantedLink> {};

TEST_P(SampleUnitLinks, ALinkWhereTheLayoutWritesIsRefusedAndNothingBehindItChanges) {
  TestSandbox sb;
  // What the link points at lies outside the root.
  char victimTemplate[] = "/tmp/kvr-victim-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(victimTemplate));
  const std::string victimDir = victimTemplate;
  struct Cleanup {
    std::string dir;
    ~Cleanup() { testRemoveTree(dir); }
  } cleanup{victimDir};
  const std::string victimFile = victimDir + "/file";
  testWriteFile(victimFile, "victim\n");

  const std::string where = sb.path(GetParam().where);
  testMakeDirs(where.substr(0, where.rfind('/')));
  ASSERT_EQ(0, symlink(GetParam().toDir ? victimDir.c_str() : victimFile.c_str(), where.c_str())) << where;

  SampleUnit unit;
  std::string why;
  EXPECT_EQ(0, unit.write(sb.root(), "", "/bin/true", "/bin/true", &why));
  EXPECT_NE(std::string::npos, why.find(where + ": a symbolic link")) << why;
  EXPECT_EQ("victim\n", testReadFile(victimFile));
  struct stat st;
  ASSERT_EQ(0, stat(victimFile.c_str(), &st));
  EXPECT_EQ(1, int(st.st_nlink)) << "nothing was linked to it";
  // Nothing new appeared behind a directory link either.
  EXPECT_FALSE(testFileExists(victimDir + "/delay_on"));
  EXPECT_FALSE(testFileExists(victimDir + "/class"));
  EXPECT_FALSE(testFileExists(victimDir + "/MANIFEST"));
  // The link itself is left for its owner to see.
  ASSERT_EQ(0, lstat(where.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Layout, SampleUnitLinks,
    testing::Values(PlantedLink{"/sys/class/leds/svc/delay_on", false},  // a unit state file
                    PlantedLink{"/GW/config/SYS_INFO.ini", false},         // a laid-out file
                    PlantedLink{"/GW/config/QK_LOG_LEVEL.ini", false},     // the log levels
                    PlantedLink{"/bin/cli", false},                        // a stub program
                    PlantedLink{"/sys/class/leds/svc", true},              // a directory it makes
                    PlantedLink{"/sys", true},                             // a parent of one
                    PlantedLink{"/GW/firmware", true}));                   // the firmware images

}  // namespace
