// The block's outside programs: exit status, output lines, environment,
// and a tool that hangs is ended at its time-out with its children.
#include <gtest/gtest.h>

#include <chrono>

#include "farox/FaroxRun.h"

namespace {

TEST(FaroxRun, StatusOutputAndTimeOut) {
  faroxToolTimeoutSec = 20;
  EXPECT_EQ(0, faroxRun({"true"}));
  EXPECT_EQ(3, faroxRun({"sh", "-c", "exit 3"}));
  EXPECT_NE(0, faroxRun({"no-such-tool-anywhere"}));

  std::vector<std::string> lines;
  FaroxRunIo io;
  io.lines = &lines;
  io.env.push_back("SFTP_PASSWORD=a b;c");
  // Arguments stay whole: no shell splits or expands them.
  EXPECT_EQ(0, faroxRun({"sh", "-c", "echo \"$1\"; echo \"$SFTP_PASSWORD\" >&2", "sh", "x $(id) y"}, &io));
  EXPECT_EQ((std::vector<std::string>{"x $(id) y", "a b;c"}), lines);

  faroxToolTimeoutSec = 1;
  auto start = std::chrono::steady_clock::now();
  // The grandchild holds the output open too: the whole group is ended.
  EXPECT_EQ(-1, faroxRun({"sh", "-c", "sleep 30 & sleep 30"}, &io));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  faroxToolTimeoutSec = 600;
}

}  // namespace
