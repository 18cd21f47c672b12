#include "sec/SecKey.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ce/CeAuth.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

// Points the key setting at a file of the sandbox for one test.
class SecKeyTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv(SEC_CFG_KEY_ENV); }

  std::string keyFile(const std::string& text, mode_t mode) {
    std::string path = box_.root() + "/cfg.key";
    testWriteFile(path, text);
    chmod(path.c_str(), mode);
    setenv(SEC_CFG_KEY_ENV, path.c_str(), 1);
    return path;
  }

  // The key text, or "<refused>".
  static std::string keyText() {
    char key[SEC_CFG_KEY_SIZE];
    return secCfgKeyText(key, sizeof key) == 1 ? std::string(key) : std::string("<refused>");
  }

  TestSandbox box_;
};

}  // namespace

TEST_F(SecKeyTest, UnsetSettingGivesTheBuiltInKey) {
  unsetenv(SEC_CFG_KEY_ENV);
  EXPECT_EQ("mkqzwtpr58203916", keyText());
}

// A key-file setting that is set but empty names no file: refused as a
// missing file is, with a line that names the setting, never the built-in
// value (unset keeps it).
TEST_F(SecKeyTest, EveryKeyFileSettingSetButEmptyIsRefused) {
  const struct {
    const char* setting;
    bool (*used)();  // whether a value came out
    const char* line;
  } cases[] = {
      {SEC_CFG_KEY_ENV, [] { return keyText() != "<refused>"; },
       "secCfgKeyText: KVR_CFG_KEY_FILE is set but empty: no key file named, refused"},
      {CE_ACCESS_KEY_ENV,
       [] {
         ceAuthForget();
         uint32_t m = 0;
         return ceAuthMultiplier(&m) == 1;
       },
       "ceAuthMultiplier: KVR_ACCESS_KEY_FILE is set but empty: no key file named, refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    unsetenv(c.setting);
    EXPECT_TRUE(c.used()) << "unset: the built-in value";
    setenv(c.setting, "", 1);
    TestLogCapture log(box_);
    EXPECT_FALSE(c.used());
    EXPECT_TRUE(log.mentions(c.line)) << log.text();
    unsetenv(c.setting);
  }
  ceAuthForget();
}

TEST_F(SecKeyTest, OwnerOnlyFileGivesItsFirstLine) {
  const struct {
    std::string text;
    mode_t mode;
    std::string key;
  } cases[] = {
      {"abcdefgh12345678\n", 0600, "abcdefgh12345678"},
      {"abcdefgh12345678", 0400, "abcdefgh12345678"},  // no line end
      {"abcdefgh12345678\r\nsecond line\n", 0600, "abcdefgh12345678"},
      {"0123456789abcdef0123456789abcdef\n", 0700, "0123456789abcdef0123456789abcdef"},
      {"abcdefgh12345678\n", 0644, "<refused>"},
      {"abcdefgh12345678\n", 0640, "<refused>"},
      {"abcdefgh12345678\n", 0602, "<refused>"},
      {"short-key\n", 0600, "<refused>"},
      {"0123456789abcdef0123456789abcdefX\n", 0600, "<refused>"},
      {"\nabcdefgh12345678\n", 0600, "<refused>"},
      {std::string("abcdefgh\0abcdefg\n", 17), 0600, "<refused>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " mode " + std::to_string(c.mode));
    keyFile(c.text, c.mode);
    EXPECT_EQ(c.key, keyText());
  }
}

TEST_F(SecKeyTest, MissingOrUnusableFileIsRefused) {
  setenv(SEC_CFG_KEY_ENV, (box_.root() + "/no-such.key").c_str(), 1);
  EXPECT_EQ("<refused>", keyText());
  setenv(SEC_CFG_KEY_ENV, box_.root().c_str(), 1);  // a directory
  EXPECT_EQ("<refused>", keyText());
  std::string fifo = box_.root() + "/key.fifo";  // must not stall the reader
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  setenv(SEC_CFG_KEY_ENV, fifo.c_str(), 1);
  EXPECT_EQ("<refused>", keyText());
}

TEST_F(SecKeyTest, FileOfAnotherUserIsRefused) {
  std::string path = keyFile("abcdefgh12345678\n", 0600);
  ASSERT_EQ("abcdefgh12345678", keyText());
  if (chown(path.c_str(), 12345, static_cast<gid_t>(-1)) != 0) GTEST_SKIP() << "cannot give the file to another owner (needs root)";
  chmod(path.c_str(), 0600);  // a change of owner may clear mode bits
  TestLogCapture log(box_);
  EXPECT_EQ("<refused>", keyText());
  EXPECT_TRUE(log.mentions("secCfgKeyText: key file(" + path + ") owner(12345) is not the user("));
}

// A link to a good key file is refused: whoever can write the link's
// directory could point it at any file the reader can open.
TEST_F(SecKeyTest, KeyFileReachedThroughASymbolicLinkIsRefused) {
  std::string path = keyFile("abcdefgh12345678\n", 0600);
  ASSERT_EQ("abcdefgh12345678", keyText());
  std::string link = box_.root() + "/link.key";
  ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
  setenv(SEC_CFG_KEY_ENV, link.c_str(), 1);
  TestLogCapture log(box_);
  EXPECT_EQ("<refused>", keyText());
  EXPECT_TRUE(log.mentions("secCfgKeyText: key file(" + link + ") is a symbolic link, refused")) << log.text();
}

TEST_F(SecKeyTest, RefusalEmptiesTheKeyAndSmallBuffersAreRefused) {
  keyFile("abcdefgh12345678\n", 0644);
  char key[SEC_CFG_KEY_SIZE] = "left over";
  EXPECT_EQ(0, secCfgKeyText(key, sizeof key));
  EXPECT_STREQ("", key);
  unsetenv(SEC_CFG_KEY_ENV);
  EXPECT_EQ(0, secCfgKeyText(key, SEC_CFG_KEY_SIZE - 1));
  EXPECT_EQ(0, secCfgKeyText(nullptr, SEC_CFG_KEY_SIZE));
}
