// Log backup end to end: orders relayed from the configuration block, the
// logs packed by tar, uploads to a real ftp server on loopback (pyftpdlib)
// with busybox ftpput, or to a real sshd through the board's sftp script
// (on port 22 where the order forces it, in a network namespace of the
// test's own).
#include <sys/stat.h>

#include "FaroxInProc.h"
#include "FaroxRealServers.h"
#include "support/ChildTest.h"
#include "support/PrivateNet.h"
#include "farox/FaroxBackup.h"

using namespace faroxtest;

namespace {

// Backup orders are relayed in the test's own process, and the tests compare the answers that
// reach the configuration block, the files on the server and the scripts that were run. Rows are
// connected first and a server started where one is needed; relayBackup then sends the order and
// waits for its answers. An accepted order answers "bk 2/0" first and then its outcome, while a
// refused one gives a single "bk 0/" with the error. This constant fills a server slot that is not
// to be used: no host, port 0 and a protocol number that is not known.
const Srv NONE = {"", 0, 9};

class FaroxBackup : public FaroxInProc {
 protected:
  void SetUp() override {
    FaroxInProc::SetUp();
    // A PRU2 at slot 3.
    faroxBoardType = FAROX_BT_PRU2;
    // Type and position decide the archive's ending, here S03. The text file below is there to
    // show that only the .log files are packed.
    faroxBoardPosition = 3;
    testWriteFile(tmp("a.log"), "first log\n");
    testWriteFile(tmp("b.log"), "second log\n");
    testWriteFile(tmp("notes.txt"), "not a log\n");
  }
  void relayBackup(const LogBackupRequest& rq, size_t answers) {
    relayOrder(OAMS_rqLogBackup, &rq, sizeof rq, wirlId());
    // The wait ends at the given number of answers, but callers compare the whole list, so a
    // surplus answer that has arrived by then fails the test.
    EXPECT_TRUE(runUntil([&] { return wirlRx.size() >= answers; }, 60000)) << log_.text();
    settle();
  }
  // busybox's ftpput first in PATH and an ftp server for user kvr.
  bool startFtp(uint16_t port) {
    if (access("/usr/bin/busybox", X_OK) != 0 || system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") != 0)
      return false;
    // busybox chooses its applet by the name it is called with, so a link named ftpput is all that
    // is needed.
    link("/usr/bin/busybox", sb_.path("/bin/ftpput"));
    std::string dir = sb_.makeDir("/srv/ftp/backup");
    // The timeout ends the server after 120 seconds even if the test dies first; -w lets the user
    // upload.
    return ftp_.start({"timeout", "120", "/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                       std::to_string(port), "-w", "-d", sb_.path("/srv/ftp"), "-u", "kvr", "-P", "s3cret"},
                      port);
  }
  std::string archiveMembers(const std::string& path) {
    std::string out;
    FILE* p = popen(("tar -tzf " + path).c_str(), "r");
    // Without a listing the result is empty, which no caller accepts as the expected members.
    if (p == nullptr) return out;
    char line[256];
    while (fgets(line, sizeof line, p) != nullptr) out += line;
    pclose(p);
    return out;
  }
  TestServer ftp_, sftp_;
};

// The same, in a network namespace of its own, where sshd takes port 22:
// a child process of the test's own, so the namespace ends with it.
class FaroxBackupInPrivateNet : public FaroxBackup {
 protected:
  void SetUp() override {
    std::string why;
    // The namespace is entered before the base SetUp, because a socket stays in the namespace it
    // was created in. A skip here also keeps the test body from running.
    if (!testEnterPrivateNet(&why)) GTEST_SKIP() << why;
    FaroxBackup::SetUp();
  }
};

TEST_F(FaroxBackup, FtpServerReceivesTheArchiveNamedForTheUnit) {
  connectRows();
  uint16_t port = ports_[8];
  if (!startFtp(port)) GTEST_SKIP() << "busybox or python3-pyftpdlib missing (scripts/setup-deps.sh installs them)";
  relayBackup(backupRequest({"127.0.0.1", port, FAROX_PROTO_FTP}, NONE, "/backup/unit_"), 2);

  EXPECT_EQ((std::vector<std::string>{"bk 2/0", "bk 1/0"}), wirlRx) << log_.text();
  // The long-time flag is raised once and dropped once for the whole backup.
  EXPECT_EQ((std::vector<std::string>{"long 1", "long 0"}), zuvRx);
  ASSERT_EQ(2u, results.size());
  // The order's path is only a prefix: "/backup/unit_" plus "S03" plus ".tar.gz".
  EXPECT_STREQ("/backup/unit_S03.tar.gz", results[0].path);
  EXPECT_EQ(5, results[1].boardType);
  EXPECT_EQ(3, results[1].position);
  std::string uploaded = sb_.path("/srv/ftp/backup/unit_S03.tar.gz");
  ASSERT_TRUE(testFileExists(uploaded));
  // Members are stored without a leading slash, and notes.txt is not among them.
  EXPECT_EQ("tmp/a.log\ntmp/b.log\n", archiveMembers(uploaded));
  EXPECT_FALSE(testFileExists(tmp("unit_S03.tar.gz"))) << "removed after the upload";
  EXPECT_FALSE(log_.mentions("s3cret"));
}

TEST(FaroxBackupPort22, HttpIsReplacedBySftpOnPort22) {
  TestChildRun r = testRunChildTest("FaroxBackupPort22Child.HttpIsReplacedBySftpOnPort22");
  // A skip in the child is passed on; otherwise a machine without sshd would seem to have passed
  // the test.
  if (r.skipped) GTEST_SKIP() << r.out;
  EXPECT_EQ(0, r.status) << r.out;
}

TEST_CHILD_F(FaroxBackupInPrivateNet, FaroxBackupPort22Child, HttpIsReplacedBySftpOnPort22) {
  std::string why;
  if (!startSftp(&sftp_, sb_, sb_.path("/srv/sftp"), 22, &why)) GTEST_SKIP() << why;
  sb_.makeDir("/srv/sftp/backup");
  connectRows();
  // The order asks for HTTP on port 8080, and both are replaced: the script gets port 22. It also
  // gets the path split after its last slash, as "/backup/" and the archive's name.
  relayBackup(backupRequest({"127.0.0.1", 8080, FAROX_PROTO_HTTP}, NONE, "/backup/unit_", loginName()), 2);

  EXPECT_EQ((std::vector<std::string>{"bk 2/0", "bk 1/0"}), wirlRx) << log_.text();
  EXPECT_NE(std::string::npos,
            calls().find("upload_log_sftp.sh 127.0.0.1 22 " + loginName() + " s3cret /backup/ unit_S03.tar.gz\n"))
      << calls();
  std::string uploaded = sb_.path("/srv/sftp/backup/unit_S03.tar.gz");
  ASSERT_TRUE(testFileExists(uploaded));
  EXPECT_EQ("tmp/a.log\ntmp/b.log\n", archiveMembers(uploaded));
  EXPECT_FALSE(testFileExists(tmp("unit_S03.tar.gz"))) << "removed after the upload";
}

TEST_F(FaroxBackup, BothServersDownKeepsTheArchive) {
  connectRows();
  if (access("/usr/bin/busybox", X_OK) != 0) GTEST_SKIP() << "busybox missing (scripts/setup-deps.sh installs it)";
  // ftpput and the sftp scripts are both in place, so the uploads fail at the connection and not
  // for want of a program.
  link("/usr/bin/busybox", sb_.path("/bin/ftpput"));
  writeSftpScripts(sb_, sb_.makeDir("/srv/ssh"));
  // Nothing listens on either port.
  relayBackup(backupRequest({"127.0.0.1", ports_[9], FAROX_PROTO_FTP}, {"127.0.0.1", ports_[9], FAROX_PROTO_SFTP},
                            "/backup/unit_"),
              2);
  // The order is accepted and fails only at the end, after both servers were tried. The archive
  // stays because it is removed only after an upload.
  EXPECT_EQ((std::vector<std::string>{"bk 2/0", "bk 0/1"}), wirlRx) << log_.text();
  EXPECT_TRUE(testFileExists(tmp("unit_S03.tar.gz")));
  EXPECT_TRUE(log_.mentions("LOG BACKUP FAIL (unit_S03.tar.gz)"));
}

TEST_F(FaroxBackup, RefusedOrdersRunNothing) {
  connectRows();
  const Srv ftp = {"127.0.0.1", 21, FAROX_PROTO_FTP};
  // Each case spoils one part of an order that is otherwise good. The long path counts 1 + 112 + 5
  // = 118 characters, and the prefix "-x" would make a file name that a program could take for an
  // option.
  struct Case {
    const char* what;
    int32_t boardType;
    Srv pri, pub;
    std::string path;
    int32_t err;
  } cases[] = {
      {"board type without an archive name", 42, ftp, NONE, "/backup/unit_", FAROX_ERR_INSTALL},
      {"both protocols unknown", 5, {"127.0.0.1", 21, 9}, {"127.0.0.1", 21, 8}, "/backup/unit_", FAROX_ERR_PROTOCOL},
      {"path without a slash", 5, ftp, NONE, "unit_", FAROX_ERR_PATH},
      {"path of 118 characters", 5, ftp, NONE, "/" + std::string(112, 'd') + "/unit", FAROX_ERR_PATH},
      {"shell text in path", 5, ftp, NONE, "/backup/$(reboot)_", FAROX_ERR_PATH},
      {"prefix as an option", 5, ftp, NONE, "/backup/-x", FAROX_ERR_PATH},
      {"shell text in host", 5, {"h;reboot", 21, 3}, NONE, "/backup/unit_", FAROX_ERR_PROTOCOL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wirlRx.clear();
    faroxBoardType = c.boardType;
    // One answer is enough to wait for, since a refusal comes without the "bk 2/0" of an accepted
    // order.
    relayBackup(backupRequest(c.pri, c.pub, c.path), 1);
    EXPECT_EQ((std::vector<std::string>{"bk 0/" + std::to_string(c.err)}), wirlRx);
    // The record of calls is not cleared between cases, so it has to stay empty through all of
    // them.
    EXPECT_EQ("", calls());
    EXPECT_TRUE(zuvRx.empty());
    struct stat st;
    EXPECT_NE(0, stat(tmp("unit_S03.tar.gz").c_str(), &st)) << "an archive was made";
  }
}

TEST(FaroxArchiveName, ByBoardType) {
  struct Case {
    int32_t type, position;
    const char* name;
  } cases[] = {
      {1, 0, "u_NPU.tar.gz"}, {2, 0, "u_GWU.tar.gz"},  {100, 0, "u_GWU.tar.gz"}, {3, 6, "u_E02.tar.gz"},
      {4, 1, "u_S01.tar.gz"}, {6, 12, "u_S12.tar.gz"}, {110, 3, "u_S03.tar.gz"}, {0, -1, ""},
  };
  // Types 1, 2 and 100 get a fixed name without a number. Position 6 of type 3 becomes E02, while
  // types 4, 6 and 110 use the position as it is, in two digits: 12 gives S12. A type without a
  // name gives an empty string.
  for (const Case& c : cases) EXPECT_EQ(c.name, faroxArchiveName("u_", c.type, c.position)) << c.type;
}

}  // namespace
