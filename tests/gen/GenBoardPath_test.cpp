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

TEST(GenBoardPath, PathsInsideTheRootAreNotMovedTwice) {
  TestSandbox box;
  const std::string inside = box.root() + "/GW/log/x.log";
  EXPECT_EQ(inside, genBoardPathStr(inside.c_str()));
  EXPECT_EQ(box.root(), genBoardPathStr(box.root().c_str()));
  // A sibling whose name merely begins like the root is still moved.
  const std::string sibling = box.root() + "x/GW";
  EXPECT_EQ(box.root() + sibling, genBoardPathStr(sibling.c_str()));
  setenv("KVR_ROOT", (box.root() + "/").c_str(), 1);
  EXPECT_EQ(inside, genBoardPathStr(inside.c_str()));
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
  char small[8] = "keep";
  EXPECT_EQ(nullptr, genBoardPath("/GW/log/x.log", small, sizeof small));
  EXPECT_STREQ("", small);
  EXPECT_NE(nullptr, strstr(genErrText, "exceeds"));
  EXPECT_EQ(nullptr, genBoardPath(nullptr, small, sizeof small));
}
