// The run command's check of an edited log-level file: what it quotes of a
// damaged file reaches the terminal as text, never as the file's raw bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "unit/LogLevelCheck.h"

namespace {

TEST(LogLevelCheck, WhatARefusalQuotesOfTheFileIsShownEscaped) {
  TestSandbox sb;
  const std::string file = sb.path("/QK_LOG_LEVEL.ini");
  struct Case {
    const char* what;
    std::string text;
    std::string says;
  } cases[] = {
      // An escape sequence that would clear the screen and retitle the terminal.
      {"escape codes in a key", "\x1b[2J\x1b]0;pwned\x07\n", "line 1: unknown key \"\\x1b[2J\\x1b]0;pwned\\x07\""},
      {"binary garbage", std::string("\x7f" "ELF\x02\x01\x00\xff\n", 9), "line 1: unknown key \"\\x7fELF\\x02\\x01\\x00\\xff\""},
      {"a backslash stays told apart", "[A_0]\nloglevel: LOG_\\x41\n", "line 2: unknown loglevel: word \"LOG_\\\\x41\""},
      {"a broken header", "[\x1b" "c\n", "line 1: a section header without its name and \"]\": [\\x1bc"},
      {"plain text as it is", "[A_0]\nloglevel: LOG_M\n", "line 2: unknown loglevel: word \"LOG_M\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testWriteFile(file, c.text);
    std::string why;
    ASSERT_EQ(0, sampleCheckLogLevels(file, {"A_0"}, &why));
    EXPECT_EQ(file + " " + c.says, why);
    for (char ch : why) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << int(static_cast<unsigned char>(ch));
  }
}

}  // namespace
