// The debug command line of the running VORN: enabled by the switch file,
// it listens once the configuration block's link check is answered.
#include "VornCliUnit.h"

using namespace vorntest;

TEST_F(VornCliUnitTest, ListensAfterLinkCheckAndAnswersHelp) {
  ASSERT_NO_FATAL_FAILURE(startCli());
  ASSERT_NO_FATAL_FAILURE(openClient());
  ASSERT_EQ(ssize_t(6), send(fd_, "help\r\n", 6, MSG_NOSIGNAL));
  std::vector<std::string> lines = linesUntil("POWERRESET SLOT");
  ASSERT_EQ(18u, lines.size());
  EXPECT_EQ("WMEM ADDR BYTE", lines.front());
  EXPECT_TRUE(runUntil([&] { return vornLogCount("CLI " + peer_ + " command \"help\"") == 1; }, 20000));
}
