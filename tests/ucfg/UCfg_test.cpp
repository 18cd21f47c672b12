/*
 * Checks that configuration files are read, rewritten, backed up and decrypted as expected, using
 * real files on disk. A typical test writes T.ini in the fixture's directory, calls a uCfg
 * function on it, then compares the result with the file's bytes, the names left in the directory
 * and the captured log. The rewrite tests also look at the ".bak" file that holds the previous
 * contents. Two decryption tests choose the key through an environment variable, which belongs to
 * the whole process and so must be unset before a read that needs the built-in key.
 */
#include "ucfg/UCfg.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "ucfg/UCfgBackup.h"
#include "support/Sandbox.h"
#include "ulog/ULog.h"

namespace {

const char* const BLANK_TAB = " \t";

// A sandbox with the log going to a file in it, every level on.
class CfgTest : public testing::Test {
 protected:
  // Makes the directory but not file_: each test writes its own contents before its first call.
  CfgTest() {
    dir_ = sb_.makeDir("/GW/config");
    file_ = dir_ + "/T.ini";
  }

  std::vector<std::string> logLines() const { return log_.lines(); }
  bool logHasLineEndingWith(const std::string& text) const { return log_.hasLineEndingWith(text); }
  bool logMentions(const std::string& text) const { return log_.mentions(text); }
  // A set, because readdir gives names in no fixed order. Comparing the whole set exposes a
  // leftover working file whatever it is called.
  std::set<std::string> dirEntries() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
    closedir(d);
    return names;
  }
  std::string getStr(const char* section, const char* field, uint8_t encrypted = 0, int* ret = nullptr) {
    char buf[8192];
    // The '#' fill makes an untouched buffer visible: a failed call that wrote nothing gives
    // "<fail:###...", one that emptied the buffer gives "<fail:>". The zero in the last byte keeps
    // the string construction inside the buffer.
    memset(buf, '#', sizeof buf);
    buf[sizeof buf - 1] = '\0';
    int r = uCfgGetStr(file_.c_str(), section, field, buf, sizeof buf, encrypted, BLANK_TAB);
    if (ret != nullptr) *ret = r;
    return r ? std::string(buf) : std::string("<fail:") + buf + ">";
  }

  TestSandbox sb_;
  // Built from sb_, so it must stay declared after it: members are initialised in declaration
  // order.
  TestLogCapture log_{sb_};
  std::string dir_, file_;
};

// Marks a file immutable (not even root may link, rename over or change
// it) for the life of the object, where the file system and the process's
// privileges allow that.
class TestImmutable {
 public:
  explicit TestImmutable(const std::string& path) : path_(path) { set_ = setFlag(FS_IMMUTABLE_FL); }
  ~TestImmutable() {
    if (set_) setFlag(0);
  }
  bool isSet() const { return set_; }

 private:
  // Replaces just the immutable bit: the current flags are read, that bit is masked out and flags
  // is merged in, so passing 0 clears it and leaves the other attributes alone. Returns false when
  // the file cannot be opened or either ioctl is refused.
  bool setFlag(int flags) const {
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int old = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &old) == 0;
    int want = (old & ~FS_IMMUTABLE_FL) | flags;
    // Skipped when the read failed, since old would still be 0 and writing it back would wipe the
    // other attributes.
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &want) == 0;
    close(fd);
    return ok;
  }
  std::string path_;
  bool set_ = false;
};

// The inode number tells a file from an identical copy of it. 0 stands for a file that cannot be
// examined.
ino_t inodeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<std::string> tokensOf(const UCfgLine* line) {
  std::vector<std::string> out;
  for (int i = 0; i < line->mTokenNum; ++i) out.push_back(line->mTokens[i]);
  return out;
}

}  // namespace

TEST_F(CfgTest, ReadSetAndReadBackKeepsTheCommentAndTheBackup) {
  const std::string before = "# head\n[NET]\nPORT 10 # x\nHOST a\n[OTHER]\nPORT 99\n";
  testWriteFile(file_, before);
  chmod(file_.c_str(), 0640);

  int32_t port = -1;
  // Lower-case names find [NET] and PORT: names match without regard to case.
  ASSERT_EQ(1, uCfgGetInt(file_.c_str(), "net", "port", &port, BLANK_TAB));
  EXPECT_EQ(10, port);

  ASSERT_EQ(1, uCfgSetInt(file_.c_str(), "NET", "PORT", 20, BLANK_TAB));
  // The new line is name, blank, tab and value, then blank, tab and the old comment. PORT 99
  // stays, as it belongs to another section.
  const std::string after = "# head\n[NET]\nPORT \t20 \t# x\nHOST a\n[OTHER]\nPORT 99\n";
  EXPECT_EQ(after, testReadFile(file_));
  EXPECT_EQ(before, testReadFile(file_ + ".bak"));
  EXPECT_EQ((std::set<std::string>{"T.ini", "T.ini.bak"}), dirEntries());
  struct stat st;
  ASSERT_EQ(0, stat(file_.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);

  ASSERT_EQ(1, uCfgGetInt(file_.c_str(), "NET", "PORT", &port, BLANK_TAB));
  EXPECT_EQ(20, port);

  // A second rewrite keeps only the latest previous contents; without a
  // comment the line has no trailing part.
  ASSERT_EQ(1, uCfgSetStr(file_.c_str(), nullptr, "host", "b", BLANK_TAB));
  // With a null section the search crosses headers. The name is written as the caller spelled it,
  // so HOST turns into host.
  EXPECT_EQ("# head\n[NET]\nPORT \t20 \t# x\nhost \tb\n[OTHER]\nPORT 99\n", testReadFile(file_));
  EXPECT_EQ(after, testReadFile(file_ + ".bak"));
}

TEST_F(CfgTest, FailedRewriteLeavesTheFileAsItWasAndNoOtherFile) {
  // Mixed line ends, an empty line and a last line without newline make a stray change of bytes
  // show up.
  const std::string before = "[NET]\r\nPORT 10\n\n[OTHER]\nNAME x\nLAST 1";
  // The message depends on where the search ends. With a section named, running to the end of the
  // file logs the section message, even for OTHER, which exists but lacks NOPE. NET is closed by
  // the next header, so its missing field logs the field message, as does a search without a
  // section.
  const struct {
    const char* section;
    const char* field;
    const char* value;
    const char* log;
  } cases[] = {
      {"OTHER", "NOPE", "1", "section find fail: file(%s) section(OTHER)"},  // to the end of the file
      {"MISSING", "PORT", "1", "section find fail: file(%s) section(MISSING)"},
      {"NET", "NAME", "1", "field find fail: file(%s) field(NAME)"},  // only in a later section
      {nullptr, "NOPE", "1", "field find fail: file(%s) field(NOPE)"},
      {"NET", "PORT", "1\n[X]", "invalid value: file(%s) field(PORT) value holds a line end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    testWriteFile(file_, before);
    EXPECT_EQ(0, uCfgSetStr(file_.c_str(), c.section, c.field, c.value, BLANK_TAB));
    EXPECT_EQ(before, testReadFile(file_));
    EXPECT_EQ(std::set<std::string>{"T.ini"}, dirEntries());
    char expected[512];
    snprintf(expected, sizeof expected, c.log, file_.c_str());
    EXPECT_TRUE(logHasLineEndingWith(expected)) << expected;
  }
  // A missing file is a failure too, and the call must not create it.
  EXPECT_EQ(0, uCfgSetStr((dir_ + "/none.ini").c_str(), nullptr, "A", "1", BLANK_TAB));
  EXPECT_EQ(std::set<std::string>{"T.ini"}, dirEntries());
}

// The new backup takes the name ".bak" last: when it cannot, the file is
// put back (the same file, not a copy) and nothing else is left behind.
TEST_F(CfgTest, BackupThatCannotTakeItsNameLeavesEverythingAsItWas) {
  const std::string before = "[NET]\nPORT 10\n";
  testWriteFile(file_, before);
  // A regular file cannot be renamed onto a directory, so the last step of the backup fails even
  // for root.
  testMakeDirs(file_ + ".bak");
  testWriteFile(file_ + ".bak/keep", "old");
  ino_t inode = inodeOf(file_);

  EXPECT_EQ(0, uCfgSetStr(file_.c_str(), "NET", "PORT", "20", BLANK_TAB));
  EXPECT_EQ(before, testReadFile(file_));
  EXPECT_EQ(inode, inodeOf(file_));
  EXPECT_EQ("old", testReadFile(file_ + ".bak/keep"));
  EXPECT_EQ((std::set<std::string>{"T.ini", "T.ini.bak"}), dirEntries());
  EXPECT_TRUE(logMentions("rename() error: fname(" + file_ + "->" + file_ + ".bak) e("));
}

// A file that refuses a second link (as on file systems without hard
// links) is backed up by a copy; when the rewrite then fails, the older
// backup is still there.
TEST_F(CfgTest, OlderBackupSurvivesARewriteThatFails) {
  const std::string before = "[NET]\nPORT 10\n";
  testWriteFile(file_, before);
  testWriteFile(file_ + ".bak", "older backup\n");
  // Frozen after both files are written, because an immutable file cannot be opened for writing.
  // The local object is destroyed when the test body ends, so the flag is off again before the
  // fixture goes.
  TestImmutable frozen(file_);
  if (!frozen.isSet()) GTEST_SKIP() << "cannot make a file immutable (needs root and a file system with the i attribute)";

  EXPECT_EQ(0, uCfgSetStr(file_.c_str(), "NET", "PORT", "20", BLANK_TAB));
  EXPECT_EQ(before, testReadFile(file_));
  EXPECT_EQ("older backup\n", testReadFile(file_ + ".bak"));
  EXPECT_EQ((std::set<std::string>{"T.ini", "T.ini.bak"}), dirEntries());
  EXPECT_TRUE(logHasLineEndingWith("->" + file_ + ") e(Operation not permitted)"));
}

TEST_F(CfgTest, BackupCopyHasTheContentsAndPermissionsUnderAFreshName) {
  std::string contents(20000, 'x');
  // The explicit length keeps the zero byte inside the literal and takes in its terminator: 8
  // characters plus 1, for 20009 bytes in all. A copy made with string functions would stop after
  // 20000.
  contents += std::string("\0\r\n\xff end", 9);
  testWriteFile(file_, contents);
  chmod(file_.c_str(), 0604);

  std::string name;
  ASSERT_EQ(1, uCfgBackupCopy(file_.c_str(), &name));
  // The fresh name is the path, a dot and six more characters, hence 7.
  ASSERT_EQ(file_.size() + 7, name.size());
  EXPECT_EQ(file_ + ".", name.substr(0, file_.size() + 1));
  EXPECT_EQ(contents, testReadFile(name));
  // Different inodes prove a real copy; a hard link would pass the checks of contents and mode as
  // well.
  EXPECT_NE(inodeOf(file_), inodeOf(name));
  struct stat st;
  ASSERT_EQ(0, stat(name.c_str(), &st));
  EXPECT_EQ(0604u, st.st_mode & 07777);
  // Removed here so that the directory check below shows just what the two failing calls leave.
  unlink(name.c_str());

  EXPECT_EQ(0, uCfgBackupCopy((dir_ + "/none.ini").c_str(), &name));
  EXPECT_EQ(0, uCfgBackupCopy(dir_.c_str(), &name));  // a directory reads no bytes
  EXPECT_EQ(std::set<std::string>{"T.ini"}, dirEntries());
}

TEST_F(CfgTest, RewriteCopiesOtherLinesByteForByte) {
  std::string longValue(10000, 'v');
  // Puts a 10000-character line, CRLF ends, a comment and a last line without newline around the
  // one line that changes.
  testWriteFile(file_, "[A]\r\nLONG " + longValue + "\r\n# c\nK 1\nTAIL 2");
  ASSERT_EQ(1, uCfgSetStr(file_.c_str(), "A", "K", "3", BLANK_TAB));
  EXPECT_EQ("[A]\r\nLONG " + longValue + "\r\n# c\nK \t3\nTAIL 2", testReadFile(file_));
}

TEST_F(CfgTest, WholeLinesAreReadAndOnlyARealLineEndIsStripped) {
  // 5003 characters, which fit the 8192 bytes in getStr. The END tail shows that the value is read
  // to its last character.
  std::string longValue(5000, 'x');
  longValue += "END";
  testWriteFile(file_, "A 1\r\nLONG " + longValue + "\nKEY 12");
  EXPECT_EQ("1", getStr(nullptr, "A"));
  EXPECT_EQ(longValue, getStr(nullptr, "LONG"));
  // The last line has no newline, so cutting its final byte blindly would give 1 instead of 12.
  EXPECT_EQ("12", getStr(nullptr, "KEY"));
}

TEST_F(CfgTest, SectionTokenRules) {
  testWriteFile(file_,
                "TOP 0\n"
                "[S]\n"
                "A=1\n"
                "B 2\n"
                "C = 3\n"
                "D 4,5\t6\n"
                "E 7 #c 8\n"
                "# whole comment\n"
                "  ,\n"
                "#F 9\n"
                "[T]\n"
                "G 1\n"
                "[ S ]\n"
                "H 1\n"
                "[S]\n"
                "I 1\n");
  UCfgLineList lines;
  ASSERT_EQ(1, uCfgGetSection(file_.c_str(), "s", &lines));
  const std::vector<std::vector<std::string>> expected = {
      {"A", "1"}, {"B", "2"}, {"C", "=", "3"}, {"D", "4", "5", "6"}, {"E", "7"}};
  // Stops the test on a wrong count, because the loop below indexes expected by list position.
  ASSERT_EQ(static_cast<int>(expected.size()), lines.mCount);
  int i = 0;
  for (auto* n = lines.mHead; n != nullptr; n = n->mNext, ++i) {
    EXPECT_EQ(expected[i], tokensOf(n->mVal));
    EXPECT_STREQ("S", n->mVal->mSecName);
  }

  // Without a section: every key line, each with its own section name.
  UCfgLineList all;
  ASSERT_EQ(1, uCfgGetSection(file_.c_str(), nullptr, &all));
  std::vector<std::string> secOf;
  for (auto* n = all.mHead; n != nullptr; n = n->mNext) secOf.push_back(std::string(n->mVal->mTokens[0]) + "@" + n->mVal->mSecName);
  // TOP stands before the first header and gets an empty section name. Blanks inside the brackets
  // belong to the name, so H is not filed under S.
  EXPECT_EQ((std::vector<std::string>{"TOP@", "A@S", "B@S", "C@S", "D@S", "E@S", "G@T", "H@ S ", "I@S"}), secOf);

  UCfgLineList none;
  EXPECT_EQ(0, uCfgGetSection(file_.c_str(), "NOWHERE", &none));
  EXPECT_EQ(0, none.mCount);
  EXPECT_TRUE(logHasLineEndingWith("section find fail: file(" + file_ + ") section(NOWHERE)"));
}

TEST_F(CfgTest, SectionReadOfAFileWithoutHeadersOrWithoutFile) {
  testWriteFile(file_, "A 1\nB 2\n");
  UCfgLineList lines;
  // Without a header in the file the result is 0 although both lines are in the list, so 0 does
  // not mean an empty list.
  EXPECT_EQ(0, uCfgGetSection(file_.c_str(), nullptr, &lines));
  EXPECT_EQ(2, lines.mCount);

  // uCfgGetSection prints this error to standard output, so the output has to be caught around the
  // call.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, uCfgGetSection((dir_ + "/none.ini").c_str(), nullptr, &lines));
  EXPECT_EQ("file open error: name(" + dir_ + "/none.ini) e(No such file or directory)\n",
            testing::internal::GetCapturedStdout());
}

TEST_F(CfgTest, FieldValuesAndTheirFailures) {
  testWriteFile(file_,
                "[A]\nLIST 1 2 x -3 # 4\nEMPTY\nBARE # only\nSHORT ab\n"
                "[B]\nLATER 5\n");
  UCfgIntList ints;
  ASSERT_EQ(1, uCfgGetIntList(file_.c_str(), "A", "list", &ints, BLANK_TAB));
  std::vector<int> got;
  for (auto* n = ints.mHead; n != nullptr; n = n->mNext) got.push_back(n->mVal->mVal);
  // The word x converts to 0 and keeps its place, so the list cannot tell it from a real 0. The 4
  // behind '#' is comment.
  EXPECT_EQ((std::vector<int>{1, 2, 0, -3}), got);

  UCfgStrList values;
  // A field without values is found, with an empty list. uCfgGetStr below treats the same case as
  // a failure.
  EXPECT_EQ(1, uCfgGetField(file_.c_str(), "A", "EMPTY", &values, BLANK_TAB));
  EXPECT_EQ(1, uCfgGetField(file_.c_str(), "A", "BARE", &values, BLANK_TAB));
  EXPECT_EQ(0, values.mCount);

  int ret = -1;
  getStr("A", "BARE", 0, &ret);
  EXPECT_EQ(0, ret);
  EXPECT_TRUE(logHasLineEndingWith("length too short: file(" + file_ + ") field(BARE) length(0)"));

  // A key of a later section is not found when an earlier one is named.
  getStr("A", "LATER", 0, &ret);
  EXPECT_EQ(0, ret);
  EXPECT_TRUE(logHasLineEndingWith("field find fail: file(" + file_ + ") field(LATER)"));
  EXPECT_EQ("5", getStr(nullptr, "LATER"));
  getStr(nullptr, "NOPE", 0, &ret);
  EXPECT_EQ(0, ret);
  EXPECT_TRUE(logHasLineEndingWith("field find fail: file(" + file_ + ") field"));

  char buf[3];
  // The size counts the terminator: "ab" needs 3 bytes, so 3 is accepted and 2 is refused rather
  // than cut.
  EXPECT_EQ(1, uCfgGetStr(file_.c_str(), "A", "SHORT", buf, 3, 0, BLANK_TAB));
  EXPECT_STREQ("ab", buf);
  EXPECT_EQ(0, uCfgGetStr(file_.c_str(), "A", "SHORT", buf, 2, 0, BLANK_TAB));
  EXPECT_TRUE(logHasLineEndingWith("buf size too short: bufSize(2) strSize(3)"));

  // 77 is a marker: a failed read must leave the output variable untouched.
  int32_t v = 77;
  EXPECT_EQ(0, uCfgGetInt((dir_ + "/none.ini").c_str(), nullptr, "A", &v, BLANK_TAB));
  EXPECT_EQ(77, v);
  EXPECT_TRUE(logHasLineEndingWith("file open error: name(" + dir_ + "/none.ini) e(No such file or directory)"));
}

// The values were made with the openssl command line tool, e.g.
//   printf %s 'db-pass' |
//     openssl enc -aes-128-ecb -K 6d6b717a777470723538323033393136 -nosalt | base64 -w0
// (the key in hex is the built-in configuration key "mkqzwtpr58203916").
TEST_F(CfgTest, EncryptedValuesDecryptAndNeverReachTheLog) {
  testWriteFile(file_,
                "[DB]\n"
                "PASS TROJ/w8bpA+YANn+xLLitg==\n"
                "LONGPASS 58oEpCqGRD5IImYB+CfbTJnhu+jqGzYT2b63U8254s0=\n"
                "NOTB64 @@@@@@@@\n"
                "CORRUPT TROJ/w8b@A+YANn+xLLitg==\n"
                "CIPHER20 AAAAAAAAAAAAAAAAAAAAAAAAAAA=\n"
                "OTHERKEY 2D8+7vTzC4uGlzVhxzVgr45kzoc/F027JCP82BRYDhU=\n");
  EXPECT_EQ("db-pass", getStr("DB", "PASS", 1));
  EXPECT_EQ("Secr3t-Pa55w0rd!x", getStr("DB", "LONGPASS", 1));
  EXPECT_TRUE(logHasLineEndingWith("[uCfgGetStr] AES decrypt [PASS]"));

  // Not base64, one bad character in a ciphertext, a 20-byte ciphertext, a
  // ciphertext under another key.
  for (const char* field : {"NOTB64", "CORRUPT", "CIPHER20", "OTHERKEY"}) {
    SCOPED_TRACE(field);
    int ret = -1;
    // The empty text shows that the '#' fill was cleared, so no part of a failed decryption
    // reaches the caller. CIPHER20 cannot be valid, as AES works on whole 16-byte blocks and 20 is
    // no multiple of 16.
    EXPECT_EQ("<fail:>", getStr("DB", field, 1, &ret));
    EXPECT_EQ(0, ret);
  }
  // Covers the start of plain texts and of stored ciphertexts, since a message could give away
  // either.
  for (const char* secret : {"db-pass", "TROJ/w8bpA", "Secr3t", "58oEpCqG", "2D8+7vTz"})
    EXPECT_FALSE(logMentions(secret)) << secret;
  // Not even the digits of the groups around a bad character.
  EXPECT_FALSE(logMentions("invalid input(0x"));
  EXPECT_TRUE(logMentions("secUtilBase64Decode invalid input pos("));
}

// Made as above with -K 6162636465666768696a6b6c6d6e6f70 ("abcdefghijklmnop").
TEST_F(CfgTest, TheKeyComesFromTheKeyFileWhenOneIsSet) {
  testWriteFile(file_, "OTHERKEY 2D8+7vTzC4uGlzVhxzVgr45kzoc/F027JCP82BRYDhU=\n");
  std::string keyFile = sb_.path("/cfg.key");
  // The newline at the end of the file is not part of the key.
  testWriteFile(keyFile, "abcdefghijklmnop\n");
  chmod(keyFile.c_str(), 0600);
  setenv("KVR_CFG_KEY_FILE", keyFile.c_str(), 1);
  std::string plain = getStr(nullptr, "OTHERKEY", 1);
  // Unset before the checks, as later tests in the process count on the built-in key.
  unsetenv("KVR_CFG_KEY_FILE");
  EXPECT_EQ("other-key-value1", plain);
  EXPECT_FALSE(logMentions("other-key-value1"));
}

// A key file that is refused fails the read: the built-in key is not used
// in its place, although it would decrypt the value.
TEST_F(CfgTest, RefusedKeyFileFailsTheReadInsteadOfUsingTheBuiltInKey) {
  testWriteFile(file_, "PASS TROJ/w8bpA+YANn+xLLitg==\n");
  std::string keyFile = sb_.path("/cfg.key");
  testWriteFile(keyFile, "mkqzwtpr58203916\n");
  // The file holds the same key text as the built-in one, so a wrong key cannot explain the
  // failure. The mode is what differs from the accepted case above: 0644 lets other users read the
  // file, 0600 does not.
  chmod(keyFile.c_str(), 0644);
  setenv("KVR_CFG_KEY_FILE", keyFile.c_str(), 1);
  char buf[64];
  memset(buf, '#', sizeof buf);
  int ret = uCfgGetStr(file_.c_str(), nullptr, "PASS", buf, sizeof buf, 1, BLANK_TAB);
  unsetenv("KVR_CFG_KEY_FILE");
  EXPECT_EQ(0, ret);
  EXPECT_STREQ("", buf);
  EXPECT_TRUE(logHasLineEndingWith("[uCfgGetStr] no configuration key [PASS]"));
  EXPECT_EQ("db-pass", getStr(nullptr, "PASS", 1));  // the built-in key does fit
}
