/*
 * Checks how absolute paths are placed under the directory named by KVR_ROOT. genBoardPath and
 * genBoardPathStr put the root in front of every absolute path, whereas genRootedPath leaves a
 * path that already lies inside the root. Relative paths pass unchanged, and an unset or empty
 * variable turns the placing off. The tests change the variable between calls, so its value must
 * be read anew on each call rather than kept.
 */
#include "gen/GenBoardPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "gen/GenErr.h"
#include "support/Sandbox.h"

TEST(GenBoardPath, AbsolutePathsMoveUnderTheSandboxRoot) {
  TestSandbox box;
  char buf[256];
  EXPECT_EQ(box.root() + "/GW/log/x.log", genBoardPath("/GW/log/x.log", buf, sizeof buf));
  EXPECT_EQ(box.root() + "/tmp/XCRITLOG", genBoardPathStr("/tmp/XCRITLOG"));
  EXPECT_STREQ("./temp.log", genBoardPath("./temp.log", buf, sizeof buf));
}

// A board path whose text begins like the root is still the board's path:
// with KVR_ROOT=/mnt the board's /mnt/nand1/log must not be the machine's.
TEST(GenBoardPath, ABoardPathIsPlacedUnderTheRootWhateverItsText) {
  TestSandbox box;
  // Trailing slashes of the root are dropped before joining, so /GW// and /GW/config give
  // /GW/GW/config. The last case is relative and stays as it is.
  const struct {
    const char* root;
    const char* path;
    const char* placed;
  } cases[] = {
      {"/mnt", "/mnt/nand1/log", "/mnt/mnt/nand1/log"},
      {"/mnt/", "/mnt/nand1/log/x", "/mnt/mnt/nand1/log/x"},
      {"/GW", "/GW/log/x.log", "/GW/GW/log/x.log"},
      {"/GW", "/GW", "/GW/GW"},
      {"/GW//", "/GW/config/SYS_INFO.ini", "/GW/GW/config/SYS_INFO.ini"},
      {"/G", "/GW/log", "/G/GW/log"},
      {"/tmp", "/tmp/XCRITLOG", "/tmp/tmp/XCRITLOG"},
      {"/GW", "GW/log", "GW/log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.root) + " " + c.path);
    setenv("KVR_ROOT", c.root, 1);
    char buf[256];
    EXPECT_STREQ(c.placed, genBoardPath(c.path, buf, sizeof buf));
    EXPECT_EQ(c.placed, genBoardPathStr(c.path));
  }
}

// A path of the machine named through QK_HOME may already lie in the root:
// genRootedPath leaves it there, and places one outside the root under it.
TEST(GenBoardPath, AMachinePathInsideTheRootIsNotMovedTwice) {
  TestSandbox box;
  const std::string inside = box.root() + "/GW/log/x.log";
  const std::string sibling = box.root() + "x/GW";  // begins like the root, lies beside it
  const struct {
    std::string root;
    std::string path;
    std::string placed;
  } cases[] = {
      {box.root(), inside, inside},
      {box.root(), box.root(), box.root()},
      {box.root() + "/", inside, inside},
      {box.root(), sibling, box.root() + sibling},
      {box.root(), "/GW/log/x.log", inside},
      {box.root(), "./temp.log", "./temp.log"},
  };
  // Lying inside the root is decided at a whole path component: the root itself counts, but a
  // sibling that merely shares its leading text is placed under the root.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root + " " + c.path);
    setenv("KVR_ROOT", c.root.c_str(), 1);
    char buf[256];
    EXPECT_STREQ(c.placed.c_str(), genRootedPath(c.path.c_str(), buf, sizeof buf));
  }
}

TEST(GenBoardPath, UnsetRootKeepsTheRealPath) {
  TestSandbox box;
  unsetenv("KVR_ROOT");
  EXPECT_EQ("/GW/config/SYS_INFO.ini", genBoardPathStr("/GW/config/SYS_INFO.ini"));
  setenv("KVR_ROOT", "", 1);
  EXPECT_EQ("/dev/mem", genBoardPathStr("/dev/mem"));
}

TEST(GenBoardPath, ResultThatDoesNotFitIsRefused) {
  TestSandbox box;
  // The starting text shows that a refusal empties the buffer instead of leaving old content. The
  // 13-character path cannot fit in 8 bytes under any root.
  char small[8] = "keep";
  EXPECT_EQ(nullptr, genBoardPath("/GW/log/x.log", small, sizeof small));
  EXPECT_STREQ("", small);
  EXPECT_NE(nullptr, strstr(genErrText, "exceeds"));
  EXPECT_EQ(nullptr, genBoardPath(nullptr, small, sizeof small));
}

TEST(GenBoardPath, ARootLongerThanGenRootMaxIsRefused) {
  TestSandbox box;
  // The slash plus GEN_ROOT_MAX - 1 letters is exactly GEN_ROOT_MAX bytes, the longest root
  // accepted. One more letter gives the GEN_ROOT_MAX + 1 quoted in the refusal.
  const std::string longest = "/" + std::string(GEN_ROOT_MAX - 1, 'r');
  const std::string why = " is " + std::to_string(GEN_ROOT_MAX + 1) +
                          " bytes long; the unit's programs take a root of at most " + std::to_string(GEN_ROOT_MAX) +
                          " bytes";
  const struct {
    std::string root;
    int fits;
  } cases[] = {
      {longest, 1},
      {longest + "//", 1},  // trailing slashes are not part of the root
      {longest + "r", 0},
      {"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root.size());
    setenv("KVR_ROOT", c.root.c_str(), 1);
    EXPECT_EQ(c.fits, genRootFits());
    if (!c.fits) {
      EXPECT_NE(nullptr, strstr(genErrText, why.c_str())) << genErrText;
    }
  }
  unsetenv("KVR_ROOT");
  EXPECT_EQ(1, genRootFits());
}
