// The messaging-server utilities: log writer, ini profiles and helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <regex>
#include <string>

#include "dwoutil.h"
#include "gen/GenErr.h"
#include "msgutil.h"
#include "support/Sandbox.h"
#include "support/TestTz.h"
#include "support/UserChild.h"

namespace {

class DwoLog : public ::testing::Test {
 protected:
  // The log settings are globals of the process, so each test sets them again. With level 3,
  // messages of levels up to 3 are written.
  void SetUp() override {
    sandbox_.makeDir("/GW/config/dwo");
    _get_base_dir_and_set_log_file("seizure.log", "Dec 13 2026", "10:00:00");
    gn_log_print_console = 0;
    gnLogLevel = 3;
  }
  void TearDown() override {
    // Done for every slot while the sandbox still exists, because the next test gets a sandbox of
    // its own.
    for (int i = 0; i < DWO_LOG_SLOTS; ++i) log_printf(0, i, nullptr, nullptr, 0, nullptr);
  }
  std::string logText(int slot = 0) { return testReadFile(dwo_log_file_name(slot)); }
  TestSandbox sandbox_;
};

// The slot number goes in front of the extension, so slot 1 of seizure.log is seizure_1.log, while
// slot 0 keeps the plain name.
TEST_F(DwoLog, SlotNamesFollowTheMainLog) {
  EXPECT_EQ(sandbox_.path("/GW/log/seizure.log"), dwo_log_file_name(0));
  EXPECT_EQ(sandbox_.path("/GW/log/seizure_1.log"), dwo_log_file_name(1));
  EXPECT_EQ(sandbox_.path("/GW/log/seizure_10.log"), dwo_log_file_name(10)) << "dots of directories stay";
  // Shared with programs of other users: 0777 as the umask narrows it.
  std::string voice = sandbox_.path("/kvr_data/dwo/userdata/voicemail");
  for (mode_t mask : {mode_t(0), mode_t(022)}) {
    // The directory has to be gone, or get_base_dir would find it with its old mode and the mask
    // would have no effect. rmdir also needs it to be empty.
    ASSERT_EQ(0, rmdir(voice.c_str()));
    mode_t old = umask(mask);
    get_base_dir();
    // The umask belongs to the whole process, so it is put back before any assertion can leave the
    // test.
    umask(old);
    struct stat st;
    ASSERT_EQ(0, stat(voice.c_str(), &st));
    // For mask 022 this is 0777 & ~022 = 0755; for mask 0 it stays 0777.
    EXPECT_EQ(0777u & ~mask, st.st_mode & 07777) << "umask " << mask;
  }
}

TEST_F(DwoLog, LevelFilterAndLineFormat) {
  DWO_LOG(4, "not written");
  DWO_LOG(3, "hello %d", 7);
  std::string text = logText();
  EXPECT_EQ(std::string::npos, text.find("not written"));
  // The source file appears without its directory. TestBody is the method in which gtest puts the
  // body of a TEST_F, and so the function name that the macro sees.
  std::regex line(R"(\[\d+\] \d\d\.\d\d\.\d\d \d\d:\d\d:\d\d\.\d{3} 3\(DwoUtil_test\.cpp:\d+\)\[TestBody\] hello 7\n)");
  EXPECT_TRUE(std::regex_search(text, line)) << text;
}

TEST_F(DwoLog, RotatesOnlyPastTheLimitAndReopensARemovedFile) {
  DWO_LOG(1, "first");
  // The limit becomes the exact size of the file after the first line. The second line finds size
  // equal to limit and is appended, which takes the file past it, so the third line triggers the
  // move.
  gn_log_file_size = testFileSize(dwo_log_file_name(0));
  DWO_LOG(1, "second");  // exactly at the limit: kept
  std::string bak = std::string(dwo_log_file_name(0)) + ".bak";
  EXPECT_FALSE(testFileExists(bak));
  DWO_LOG(1, "third");  // one line past it: the old file moves aside
  ASSERT_TRUE(testFileExists(bak));
  EXPECT_NE(std::string::npos, testReadFile(bak).find("second"));
  EXPECT_NE(std::string::npos, logText().find("third"));
  EXPECT_EQ(std::string::npos, logText().find("second"));
  // A limit of a few bytes left in this global would make the following lines rotate as well.
  gn_log_file_size = 100000000;
  // A writer that simply kept its descriptor would go on writing into the removed file, and the
  // text would be lost.
  unlink(dwo_log_file_name(0));
  DWO_LOG(1, "after removal");
  EXPECT_NE(std::string::npos, logText().find("after removal"));
}

TEST_F(DwoLog, ProgressDotsWithoutPrefixAndALineRestartsThem) {
  gn_log_dot_wait = 1;
  for (int i = 0; i < 12; ++i) log_printf(0, 2, nullptr, nullptr, 0, ".");
  log_printf(0, 2, "x.cpp", "f", 1, "line");
  log_printf(0, 2, nullptr, nullptr, 0, "*");
  gn_log_dot_wait = 0;
  std::string text = logText(2);
  // Ten marks a row, a blank before the eleventh; a line starts a new row.
  ASSERT_EQ(0u, text.find("\n.......... ..[")) << text;
  // The first newline ends the line and the second opens the new row, so the star does not
  // continue the old row of twelve marks.
  EXPECT_EQ("line\n\n*", text.substr(text.find("line")));
}

// A directory in the way stops the open even for root, whom permission bits would not stop.
TEST_F(DwoLog, UnopenableFileIsMinusOneAndWritesNothing) {
  // A directory where the slot's file should be: it cannot be opened.
  ASSERT_EQ(0, mkdir(dwo_log_file_name(4), 0755));
  // The console is switched on so that the empty capture proves something; with it off, nothing
  // would be printed in any case.
  gn_log_print_console = 1;
  testing::internal::CaptureStdout();
  int rc = log_printf(0, 4, "x.cpp", "f", 1, "lost line");
  std::string console = testing::internal::GetCapturedStdout();
  gn_log_print_console = 0;
  EXPECT_EQ(-1, rc);
  EXPECT_EQ("", console) << "nothing on the console either";
  // The next call tries again.
  ASSERT_EQ(0, rmdir(dwo_log_file_name(4)));
  // The failed open must not be remembered: once the directory is gone, the same slot works again
  // and the result is 0.
  EXPECT_EQ(0, log_printf(0, 4, "x.cpp", "f", 1, "kept line"));
  EXPECT_NE(std::string::npos, logText(4).find("kept line"));
}

// Seventeen bytes give one full row of 16 and a second row with a single byte, which shows the
// padding.
TEST_F(DwoLog, HexDumpRows) {
  unsigned char data[17];
  for (int i = 0; i < 17; ++i) data[i] = static_cast<unsigned char>('A' + i);
  // A percent sign would act as a conversion if the dump were passed on as a format. It must come
  // out as 25 in the hex column and as a dot in the text column.
  data[1] = '%';
  buff_dump(data, 17, "T");
  std::string text = logText(1);
  EXPECT_NE(std::string::npos, text.find("\nT\nlen=17(0x0011):\n"));
  std::string row0 = "0x0000: 41 25 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  A.CDEFGHIJKLMNOP\n";
  // The row is 8 characters of offset, 16 times 3 of hex, one more blank, 16 of text and the
  // newline: 8 + 48 + 1 + 16 + 1 = 74.
  ASSERT_EQ(74u, row0.size());
  EXPECT_NE(std::string::npos, text.find(row0)) << text;
  // The 47 blanks stand for fifteen absent bytes of three characters each, 45, and the two blanks
  // before the text column, so Q lies under the A of the first row.
  std::string row1 = "0x0010: 51" + std::string(47, ' ') + "Q" + std::string(16, ' ') + "\n<--print_buff_size=";
  EXPECT_NE(std::string::npos, text.find(row1)) << text;
}

// ---- ini profiles ---------------------------------------------------------

struct IniCase {
  // gtest finds this by its name and prints the case name in place of the raw bytes of the struct.
  friend void PrintTo(const IniCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  const char* before;  // null: no file
  const char* key;
  const char* value;
  const char* after;   // file after WritePrivateProfileString(S, key, value)
  const char* readBack;  // GetPrivateProfileString(S, key) on "before"
};

class DwoIni : public ::testing::TestWithParam<IniCase> {
 protected:
  void SetUp() override {
    sandbox_.makeDir("/GW/config/dwo");
    // The write below gets only the bare name t.ini, so the base directories have to be named
    // before it.
    get_base_dir();
    gn_log_print_console = 0;
  }
  TestSandbox sandbox_;
};

// The read comes before the write because readBack describes the file as it was in "before". The
// read takes the full path and the write the bare name, and both must reach the same file.
TEST_P(DwoIni, ReadAndWrite) {
  const IniCase& c = GetParam();
  std::string path = sandbox_.path("/GW/config/dwo/t.ini");
  char out[64];
  if (c.before != nullptr) {
    testWriteFile(path, c.before);
    GetPrivateProfileString("S", c.key, "dflt", out, sizeof out, path.c_str());
    EXPECT_STREQ(c.readBack, out);
  }
  struct stat st0 {};
  stat(path.c_str(), &st0);
  // The result is the length of the value, also when the file already holds it and stays as it is.
  EXPECT_EQ(static_cast<int>(strlen(c.value)), dwo_WriteProfileStr("S", c.key, c.value, "t.ini"));
  EXPECT_EQ(c.after, testReadFile(path));
}

// A replaced line takes the key as the caller spells it, so a=5 under [s] becomes A=6, while the
// section line keeps its own spelling. A key absent from its section is added at the end of that
// section, before [T], and the A of [T] is not touched. A missing final newline is supplied before
// anything is appended.
INSTANTIATE_TEST_SUITE_P(Cases, DwoIni, ::testing::Values(
    IniCase{"missing_file", nullptr, "A", "1", "[S]\nA=1\n", ""},
    IniCase{"same_value_untouched", "[S]\nA=1\n", "A", "1", "[S]\nA=1\n", "1"},
    IniCase{"shrunk_value_truncates", "[S]\nA=100\n", "A", "1", "[S]\nA=1\n", "100"},
    IniCase{"section_case_blind", "[s]\na=5\n", "A", "6", "[s]\nA=6\n", "5"},
    IniCase{"blank_before_equals_is_another_key", "[S]\nA = 1\n", "A", "2", "[S]\nA = 1\nA=2\n", "dflt"},
    IniCase{"last_line_without_newline", "[S]\nA=1", "A", "2", "[S]\nA=2\n", "1"},
    IniCase{"key_only_in_later_section", "[S]\nB=1\n[T]\nA=9\n", "A", "3", "[S]\nB=1\nA=3\n[T]\nA=9\n", "dflt"},
    IniCase{"new_section_appended", "[T]\nA=9", "A", "4", "[T]\nA=9\n[S]\nA=4\n", "dflt"}),
    [](const ::testing::TestParamInfo<IniCase>& i) { return std::string(i.param.name); });

TEST_F(DwoLog, ProfileWrappers) {
  std::string path = sandbox_.path("/GW/config/dwo/system.dat");
  testWriteFile(path, "[SYSTEM]\nLOG_SIZE=-42x\nEMPTY=\n");
  // Reading stops at the first character that is not part of the number, so -42x gives -42.
  EXPECT_EQ(-42, dwo_GetProfileInt("SYSTEM", "LOG_SIZE", 7, "system.dat"));
  // An empty value counts as no value: the default 7 comes back and not 0.
  EXPECT_EQ(7, dwo_GetProfileInt("SYSTEM", "EMPTY", 7, "system.dat"));
  EXPECT_EQ(7, dwo_GetProfileInt("SYSTEM", "LOG_SIZE", 7, "missing.dat"));
  EXPECT_EQ(0, dwo_GetProfileStr("SYSTEM", "LOG_SIZE", nullptr, 10, "system.dat"));
  // Values are stored as hex digits because a newline in them would break a file made of lines: a,
  // 0xFF and newline become 61FF0A. The result counts the 3 bytes given, not the 6 digits written.
  ASSERT_EQ(3, dwo_WriteProfileStrEx("X", "K", "a\xFF\n", "system.dat"));
  EXPECT_NE(std::string::npos, testReadFile(path).find("K=61FF0A\n"));
  char out[8];
  EXPECT_EQ(3, dwo_GetProfileStrEx("X", "K", out, sizeof out, "system.dat"));
  EXPECT_STREQ("a\xFF\n", out);
  // This form encodes the key as well, so "key" is found in the file as 6B6579, and the value ends
  // with a semicolon.
  ASSERT_EQ(5, dwo_WriteProfileStrEx2("X", "key", "hello", "system.dat"));
  EXPECT_NE(std::string::npos, testReadFile(path).find("6B6579=68656C6C6F;"));
  EXPECT_EQ(5, dwo_GetProfileStrEx2("X", "key", out, sizeof out, "system.dat"));
  EXPECT_STREQ("hello", out);
  // A size of 3 leaves room for two characters and the terminator. A result that is not below the
  // size, here 5 against 3, tells the caller that the text was cut.
  EXPECT_EQ(5, dwo_GetProfileStrEx2("X", "key", out, 3, "system.dat")) << "decoded length, out cut";
  EXPECT_STREQ("he", out);
}

// ---- a root the base directories do not fit under -------------------------

// Runs body, which returns its failures as text, as a user who cannot
// write the machine's root when the test is root: a directory wrongly
// named there is then never made.
std::string asStranger(const std::function<std::string()>& body) {
  // Any other user runs the body directly, in this process.
  if (geteuid() != 0) return body();
  TestUserChild child(TestUserChild::NOBODY, [&body](int report, int) {
    // The closing "end" shows that the body ran to its end. Without it, a child that died early
    // would send nothing and look like a run with no failures.
    const std::string failures = body() + "end";
    ssize_t written = write(report, failures.data(), failures.size());
    (void)written;
  });
  const std::string got = child.read(SIZE_MAX, 60000);
  if (got.size() < 3 || got.compare(got.size() - 3, 3, "end") != 0) return "the other user's run ended early: " + got;
  return got.substr(0, got.size() - 3);
}

// A line when got differs from expected, the root shown as <root>.
std::string differs(const std::string& what, const std::string& root, const std::string& expected,
                    const std::string& got) {
  // Equal values add nothing, so the caller can append every result without a test of its own.
  if (expected == got) return "";
  auto shown = [&root](std::string text) {
    return text.compare(0, root.size(), root) == 0 ? "<root>" + text.substr(root.size()) : text;
  };
  return what + ": expected (" + shown(expected) + ") got (" + shown(got) + ")\n";
}

// The longest base directory, <root>/kvr_data/dwo/userdata/voicemail, takes
// 32 bytes past the root; a name holds 1023.  A root that leaves one of
// them no room is refused whole: no directory is named (an empty home once
// named /dwo/bin at the machine's root, a cut name another directory),
// nothing is made, the log and the profiles get no file, and the seizure
// program is not run.
TEST(DwoBaseDirs, ARootTheDirectoriesDoNotFitUnderIsRefusedWhole) {
  TestSandbox sandbox;
  gn_log_print_console = 0;
  const std::string failures = asStranger([&sandbox] {
    std::string out;
    // With 991 the voicemail directory takes 991 + 32 = 1023 bytes and just fits; with 992 it is
    // one too long. At 992 the bin directory, 17 bytes past the root, would still fit, so its
    // empty name shows that the whole set is refused. The good length runs first and leaves names
    // in the globals that the refusals have to clear.
    for (size_t len : {991, 992, 1015, 1016, 1022, 1100}) {
      // One long name fills the root up to the exact length: a sandbox root of 20 bytes needs a
      // slash and 970 letters for 991. No usual Linux file system takes a name over 255 bytes, so
      // such a root checks the naming and not directories on disk.
      const std::string root = sandbox.root() + "/" + std::string(len - sandbox.root().size() - 1, 'r');
      const std::string at = std::to_string(len) + "-byte root, ";
      auto check = [&](const char* what, const std::string& expected, const std::string& got) {
        out += differs(at + what, root, expected, got);
      };
      setenv("KVR_ROOT", root.c_str(), 1);
      // Kept because a refused root must leave the log name as it was before the call.
      const std::string logBefore = dwo_log_file_name(0);
      const int set = _get_base_dir_and_set_log_file("seizure.log", "", "");
      // Even the 1100-byte root plus 25 bytes for the profile fits in here, so an empty result
      // comes from the refusal and not from a short buffer.
      char profile[2100];
      dwo_profile_path("system.dat", profile, sizeof profile);
      if (len == 991) {
        check("result", "0", std::to_string(set));
        check("bin", root + "/kvr_data/dwo/bin", gsz_bin_dir);
        check("voicemail", root + "/kvr_data/dwo/userdata/voicemail", gsz_voice_dir);
        check("log", root + "/GW/log/seizure.log", dwo_log_file_name(0));
        check("profile", root + "/GW/config/dwo/system.dat", profile);
        continue;
      }
      check("result", "-1", std::to_string(set));
      check("home", "", gsz_home_dir);
      check("bin", "", gsz_bin_dir);
      check("log directory", "", gsz_log_dir);
      check("voicemail", "", gsz_voice_dir);
      check("log", logBefore, dwo_log_file_name(0));
      check("profile", "", profile);
      check("seizure run", "-1", std::to_string(runSeizure("a", "b", "c", 1)));
      // Either wording of the reason is accepted, but the error text must give one of them.
      if (strstr(genErrText, "fit") == nullptr && strstr(genErrText, "exceeds") == nullptr)
        out += at + "no reason: " + genErrText + "\n";
    }
    return out;
  });
  EXPECT_EQ("", failures);
}

// ---- helpers --------------------------------------------------------------

TEST(DwoStr, CopiesAndTrims) {
  char buf[64];
  // The size counts the terminator, so 1 leaves room for the empty string only, and 3 further down
  // for "ab".
  EXPECT_STREQ("", dwo_strncpy(buf, "abc", 1));
  strcpy(buf, "x");
  dwo_strncpy(buf, "abc", 0);
  EXPECT_STREQ("x", buf) << "size 0 writes nothing";
  EXPECT_STREQ("ab", dwo_strncpy(buf, "abc", 3));
  EXPECT_STREQ("", dwo_strncpy(buf, nullptr, 8));
  // The buffer is filled with z so that the fifth byte shows where the copy stopped: a 4-byte
  // field ends after two blanks.
  memset(buf, 'z', sizeof buf);
  tbcopy(buf, "ab", 4);
  EXPECT_EQ(0, memcmp(buf, "ab  z", 5)) << "blank-filled, no terminator";
  get_dbstr("O'Neil\\x", buf, 60);
  // Quotes and backslashes are doubled, so the output can be up to twice as long as the input.
  EXPECT_STREQ("O''Neil\\\\x", buf);
  strcpy(buf, " \t a b \r\n");
  EXPECT_STREQ("a b", dwo_all_trim(buf));
  strcpy(buf, "\na\tb\r c");
  // Newline, tab and carriage return are dropped and not replaced, so a and b join up, while the
  // real blank stays.
  EXPECT_STREQ("ab c", dwo_refine_whitespace(buf));
  strcpy(buf, "Name <a@b.c> x");
  char addr[64];
  EXPECT_STREQ("a@b.c", get_only_email_addr(buf, addr));
  // Without a closing bracket the address runs to the end of the text.
  EXPECT_STREQ("a@b", get_only_email_addr("x <a@b", addr));
  char hex[16], back[16];
  EXPECT_EQ(4, SZtoASCII("\x0A\xFF", hex));
  EXPECT_STREQ("0AFF", hex);
  EXPECT_EQ(2, ASCIItoSZ("0AFF", back));
  EXPECT_STREQ("\x0A\xFF", back);
  // 255 marks a character that is no hex digit; a real digit gives at most 15.
  EXPECT_EQ(255, get_hex('g'));
  EXPECT_EQ(1, dwo_get_drive_num("A"));
  EXPECT_EQ(3, dwo_get_drive_num("c"));
}

TEST(DwoStr, AddressTextsAndTicks) {
  // With a last argument of 1 the lowest byte in memory order comes first; with 0 the value is
  // read as a plain number, highest byte first, which turns the address round.
  uint32_t loopbackAsStored = 0x0100007F;  // 127.0.0.1 in network order, read on a little-endian host
  EXPECT_STREQ("127.0.0.1", dwo_iptostr(loopbackAsStored, 1));
  EXPECT_STREQ("1.0.0.127", dwo_iptostr(loopbackAsStored, 0));
  EXPECT_STREQ("0.0.0.0", dwo_iptostr(0, 1));
  EXPECT_EQ(loopbackAsStored, dwo_strtoip("127.0.0.1"));
  // Ticks are milliseconds of the day and start again at midnight: 86400000 - 86399000 + 1000 =
  // 2000.
  EXPECT_EQ(2000, dwo_DiffTicks(86399000, 1000));
  EXPECT_EQ(500, dwo_DiffTicks(1000, 1500));
  long t = dwo_GetTickCount();
  EXPECT_GE(t, 0);
  EXPECT_LT(t, 86400000);
}

// Everything up to the dwo directory is replaced by the base of the sandbox, doubled separators
// become one, and only the file name without its extension is put in capitals. The path is
// rewritten in place, so the buffer must have room for a longer result.
TEST(DwoStr, AdjustBasePath) {
  TestSandbox sandbox;
  char path[256] = "C:\\\\Program\\dwo\\userdata\\\\voice\\msg01.wav";
  dwo_adjust_base_path(path);
  EXPECT_EQ(sandbox.path("/kvr_data/dwo/userdata/voice/MSG01.wav"), path);
}

TEST(DwoCodec, Base64) {
  const char* text = "The quick brown fox jumps over the lazy dog, again and again and again!";
  char enc[256];
  base64_encode(reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)), enc);
  std::string wrapped(enc);
  // Mailed base64 is broken into lines, so line ends and blanks inside the text must not change
  // what is decoded.
  wrapped.insert(20, "\r\n");
  wrapped.insert(60, "\n ");
  unsigned char a[256], b[256];
  int na = base64_decode(enc, a, sizeof a);
  int nb = base64_decode(wrapped.c_str(), b, sizeof b);
  ASSERT_EQ(static_cast<int>(strlen(text)), na);
  ASSERT_EQ(na, nb);
  EXPECT_EQ(0, memcmp(a, b, static_cast<size_t>(na)));
  EXPECT_EQ(0, memcmp(a, text, static_cast<size_t>(na)));
  // The text stands for the four bytes abcd, which fill a limit of 4 exactly; the limit needs no
  // extra byte for a terminator.
  EXPECT_EQ(4, base64_decode("YWJjZA==", a, 4));
  EXPECT_EQ(2, base64_decode("YWJjZA==", a, 2)) << "never more than max";
  base64_encode(reinterpret_cast<const unsigned char*>("ab"), 2, enc);
  EXPECT_STREQ("YWI=", enc);
}

// The result is the decoded length. A broken escape, as in a=ZZ or a=3, gives 0 and the input text
// unchanged. An underscore stands for a blank, an equals sign at a line end joins two lines, and
// blanks before a newline are dropped.
TEST(DwoCodec, QuotedPrintable) {
  struct {
    const char* in;
    const char* out;
    int rc;
  } cases[] = {
      {"a=3Db_c", "a=b c", 5},
      {"a=ZZ", "a=ZZ", 0},
      {"a=3", "a=3", 0},
      {"soft=\nbreak", "softbreak", 9},
      {"soft=\r\nbreak", "softbreak", 9},
      {"trail   \nx", "trail\nx", 7},
      {"end=", "end", 3},
      {"=c3=a9", "\xc3\xa9", 2},
  };
  for (auto& c : cases) {
    char out[64];
    EXPECT_EQ(c.rc, quoted_printable_decode(c.in, out)) << c.in;
    EXPECT_STREQ(c.out, out) << c.in;
  }
}

TEST(DwoCodec, ScramblerRoundTripAndSetting) {
  const char* plain = "twenty-characters-pw";
  ASSERT_EQ(20u, strlen(plain));
  char scrambled[1400], back[1024];
  dwo_encrypt(0, plain, scrambled, static_cast<int>(strlen(plain)));
  ASSERT_EQ('~', scrambled[0]);
  EXPECT_EQ(std::string::npos, std::string(scrambled).find(plain));
  dwo_encrypt(1, scrambled, back, sizeof back);
  EXPECT_STREQ(plain, back);
  // The leading ~ marks scrambled text. Scrambling text that has the mark, or unscrambling text
  // without it, copies it as it is, so a repeated call does no harm.
  dwo_encrypt(0, "~already", back, 8);
  EXPECT_STREQ("~already", back);
  dwo_encrypt(1, "plain", back, sizeof back);
  EXPECT_STREQ("plain", back);

  // Another key from the settings file cannot read the first one's text.
  TestSandbox sandbox;
  std::string keyFile = sandbox.path("/scramble.key");
  testWriteFile(keyFile, "another-key-of-21-chr\n1 2 3 4 5\n");
  // Set before the file is used, because a key file that others may read is refused, as the check
  // with 0644 below shows.
  chmod(keyFile.c_str(), 0600);
  setenv("KVR_DWO_SCRAMBLE_FILE", keyFile.c_str(), 1);
  dwo_encrypt(1, scrambled, back, sizeof back);
  EXPECT_STRNE(plain, back);
  char mine[1400];
  dwo_encrypt(0, plain, mine, static_cast<int>(strlen(plain)));
  dwo_encrypt(1, mine, back, sizeof back);
  EXPECT_STREQ(plain, back);
  chmod(keyFile.c_str(), 0644);
  char text[64];
  EXPECT_EQ(-1, dwo_read_secret_file("KVR_DWO_SCRAMBLE_FILE", text, sizeof text)) << "a readable key file is refused";
  // The variable belongs to the process, and later tests would go on using this key file.
  unsetenv("KVR_DWO_SCRAMBLE_FILE");
}

// A settings file variable that is set but empty names no file: refused as
// a missing file is, with a line that names it; unset keeps the built-in.
TEST_F(DwoLog, SecretFileSettingSetButEmptyIsRefusedWithItsName) {
  for (const char* setting : {"KVR_DWO_DB_PASSWORD_FILE", "KVR_DWO_SCRAMBLE_FILE"}) {
    SCOPED_TRACE(setting);
    // Old text in the buffer shows that a refused call empties it, so a caller cannot take
    // leftovers for a secret.
    char text[64] = "left over";
    unsetenv(setting);
    EXPECT_EQ(0, dwo_read_secret_file(setting, text, sizeof text));
    setenv(setting, "", 1);
    EXPECT_EQ(-1, dwo_read_secret_file(setting, text, sizeof text));
    EXPECT_STREQ("", text);
    unsetenv(setting);
    EXPECT_NE(std::string::npos, logText().find(std::string(setting) + " is set but empty: no file named, refused"))
        << logText();
  }
}

TEST(DwoTime, DateTexts) {
  // Local time is fixed to UTC, or the expected texts would depend on the zone of the machine.
  TestTz utc("UTC");
  // 1970 has 365 days, which gives 31536000 seconds.
  EXPECT_EQ(86400 * 365, Date2Long("1971-01-01 00:00:00"));
  EXPECT_EQ(0, Date2Long(nullptr));
  char out[64];
  EXPECT_EQ(0, chage_to_local_date("2024-03-05 13:04:05", out));
  // Hour 13 becomes 01 PM, and a single-digit day is padded with a blank. The hour after midnight,
  // further down, is 12 AM and not 00.
  EXPECT_STREQ("Tue Mar  5 01:04:05 PM 2024", out);
  chage_to_local_date("2024-03-05 00:10:00", out);
  EXPECT_STREQ("Tue Mar  5 12:10:00 AM 2024", out);
  char now[32];
  EXPECT_EQ(19u, strlen(dwo_db_getdate(now)));
}

}  // namespace
