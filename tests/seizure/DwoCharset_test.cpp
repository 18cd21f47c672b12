// The system character set (from the messaging-server database's encoding,
// else the i18n file) and EUC-KR / UTF-8 conversions.
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "dwoutil.h"
#include "support/PgServer.h"
#include "support/Sandbox.h"

namespace {

// "한글" in both sets.
const char kUtf8[] = "\xED\x95\x9C\xEA\xB8\x80";
// Two characters take 4 bytes here and 6 in UTF-8, which are the lengths the conversions below
// return.
const char kEucKr[] = "\xC7\xD1\xB1\xDB";

// Sets up the directory and log the library needs. No character set is chosen here, because the
// library settles it once per process.
class DwoIconv : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.makeDir("/GW/config/dwo");
    _get_base_dir_and_set_log_file("test.log", "", "");
    gn_log_print_console = 0;
    gnLogLevel = 3;
  }
  TestSandbox sandbox_;
};

TEST_F(DwoIconv, ConvertsBothWays) {
  char text[64];
  strcpy(text, kUtf8);
  // Code 0 stands for EUC-KR and 1 for UTF-8, source before target. The text is converted in place
  // and the new length returned.
  EXPECT_EQ(4, kvr_iconv(text, sizeof text, 1, 0));
  EXPECT_STREQ(kEucKr, text);
  EXPECT_EQ(6, kvr_iconv(text, sizeof text, 0, 1));
  EXPECT_STREQ(kUtf8, text);
  EXPECT_EQ(0, kvr_iconv(text, sizeof text, 1, 1)) << "same sets: nothing to do";
  EXPECT_STREQ(kUtf8, text);
  char out[16];
  stringConvert(kEucKr, out, sizeof out, "EUC-KR", "UTF-8");
  EXPECT_STREQ(kUtf8, out);
}

TEST_F(DwoIconv, BadInputStaysAndCutsEndOnACharacter) {
  char text[64] = "ab\xFF\xFE";
  EXPECT_EQ(4, kvr_iconv(text, sizeof text, 1, 0));
  EXPECT_STREQ("ab\xFF\xFE", text) << "text not in the source set is left as it was";
  strcpy(text, kEucKr);
  // One of the 5 bytes goes to the terminator. The second character would need bytes 4 to 6, so it
  // is dropped whole rather than split.
  EXPECT_EQ(3, kvr_iconv(text, 5, 0, 1)) << "room for 4 bytes holds one 3-byte character";
  EXPECT_STREQ("\xED\x95\x9C", text);
  char out[5];
  stringConvert(kEucKr, out, sizeof out, "EUC-KR", "UTF-8");
  EXPECT_STREQ("\xED\x95\x9C", out) << "stringConvert stays inside dest";
}

// The set is found once per process: each case asks in a child of its own.
int systemUtf8InChild(const std::function<void()>& prepare) {
  pid_t pid = fork();
  if (pid == 0) {
    // Runs in the child, so the environment it sets never reaches the test process.
    prepare();
    // Passes the answer back as the exit status, without running the parent's exit handlers in the
    // copy.
    _exit(getIsSystemUTF8());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::set<std::string> olsrvFiles() {
  std::set<std::string> names;
  DIR* d = opendir("/tmp");
  // A directory that cannot be opened yields null and ends the loop, leaving the set empty.
  while (dirent* e = d != nullptr ? readdir(d) : nullptr)
    if (strncmp(e->d_name, "olsrv", 5) == 0) names.insert(e->d_name);
  if (d != nullptr) closedir(d);
  return names;
}

TEST_F(DwoIconv, SystemSetFromDatabaseThenI18n) {
  TestPgServer pg;
  if (!pg.ok()) GTEST_SKIP() << "no PostgreSQL server for this test: " << pg.why();
  std::set<std::string> before = olsrvFiles();
  sandbox_.makeDir("/etc/sysconfig");
  std::string i18n = sandbox_.path("/etc/sysconfig/i18n");
  // The port is captured by value because the parameter is gone by the time the returned function
  // runs.
  auto pointAt = [&](int port) {
    return [&pg, port]() {
      setenv("PGHOST", pg.socketDir().c_str(), 1);
      setenv("PGPORT", std::to_string(port).c_str(), 1);
      setenv("PGUSER", "postgres", 1);
    };
  };
  pg.sql("create database kvr_msg encoding 'UTF8' template template0");
  EXPECT_EQ(1, systemUtf8InChild(pointAt(pg.port())));
  pg.sql("drop database kvr_msg");
  pg.sql("create database kvr_msg encoding 'EUC_KR' template template0 lc_collate 'C' lc_ctype 'C'");
  // The file says UTF-8 while the database says EUC_KR, so the answer 0 shows that the database
  // comes first.
  testWriteFile(i18n, "LANG=\"ko_KR.UTF-8\"\n");
  EXPECT_EQ(0, systemUtf8InChild(pointAt(pg.port())));
  EXPECT_NE(std::string::npos, testReadFile(dwo_log_file_name(0)).find("szBuf: EUC_KR"));

  // psql fails (nothing listens there): the i18n file decides.
  int dead = pg.port();
  pg.stop();
  // In this file a ko_KR locale counts as EUC-KR, even with UTF-8 in its name, while en_US.UTF-8
  // gives 1. With no file at all the answer is 0.
  testWriteFile(i18n, "SYSFONT=x\nLANG=\"ko_KR.UTF-8\"\n");
  EXPECT_EQ(0, systemUtf8InChild(pointAt(dead)));
  testWriteFile(i18n, "SYSFONT=x\nLANG=\"en_US.UTF-8\"\n");
  EXPECT_EQ(1, systemUtf8InChild(pointAt(dead)));
  unlink(i18n.c_str());
  EXPECT_EQ(0, systemUtf8InChild(pointAt(dead)));
  EXPECT_EQ(before, olsrvFiles()) << "nothing is written in /tmp";
}

TEST_F(DwoIconv, SystemCodeFollowsTheSystemSet) {
  sandbox_.makeDir("/etc/sysconfig");
  testWriteFile(sandbox_.path("/etc/sysconfig/i18n"), "LANG=en_US.UTF-8\n");
  pid_t pid = fork();
  if (pid == 0) {
    setenv("PATH", "/nonexistent", 1);  // no psql: the i18n file decides
    char text[64];
    strcpy(text, kEucKr);
    // Code 2 means the system set, UTF-8 here: 4 bytes become 6, and the step from 2 to 1 then has
    // nothing to convert.
    bool ok = kvr_iconv(text, sizeof text, 0, 2) == 6 && strcmp(text, kUtf8) == 0 &&
              kvr_iconv(text, sizeof text, 2, 1) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
