// The package upgrade end to end: orders from the test's relay, packages
// from real servers on loopback (http with Basic authentication for wget,
// tftpd-hpa for busybox's tftp, sshd for the board's sftp script), and
// recording stubs for the install command, the board script and reboot.
#include <openssl/evp.h>

#include <cstdio>

#include "FaroxInProc.h"
#include "FaroxRealServers.h"
#include "farox/FaroxUpgrade.h"

using namespace faroxtest;

namespace {

std::string sha512Hex(const std::string& data) {
  unsigned char md[64];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha512(), nullptr);
  std::string hex;
  char b[3];
  // Two lower-case digits for each byte give 128 characters; b has room for the two and the
  // closing zero.
  for (unsigned int i = 0; i < len; ++i) {
    snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

const std::string PKG_DATA = "the package of version 2.4.0.6\n";
// No host and a protocol number the block does not know, so an order that names this server has
// nothing to fetch from it.
const Srv NONE = {"", 0, 9};

// Two test bodies are shared between http and tftp. They work on srv_ and served_, so serverUp()
// has to succeed before either of them is called.
class FaroxUpgrade : public FaroxInProc {
 protected:
  // Package and checksum file under a server's directory.
  void serve(const std::string& dir, const std::string& path, const std::string& data, bool withSha = true,
             const std::string& shaText = "") {
    std::string file = dir + path;
    testMakeDirs(file.substr(0, file.rfind('/')));
    testWriteFile(file, data);
    // The last three characters are replaced, app-2.4.0.6.tgz giving app-2.4.0.6.sha, so the path
    // must end in a three-letter extension.
    std::string sha = file.substr(0, file.size() - 3) + "sha";
    // An empty shaText stands for the right checksum in sha512sum's form: digest, two blanks, file
    // name. A case that wants a bad file has to pass some text, if only a line feed.
    if (withSha)
      testWriteFile(sha, shaText.empty() ? sha512Hex(data) + "  " + path.substr(path.rfind('/') + 1) + "\n" : shaText);
  }
  // The password is one element of an argument list, so quotes and blanks in it reach the server's
  // script unchanged.
  bool startHttp(uint16_t port, const std::string& pass) {
    std::string dir = sb_.makeDir("/srv/http");
    return http_.start({"python3", std::string(KVR_FAROX_TEST_DIR) + "/farox_http.py", dir, std::to_string(port),
                        "kvr", pass},
                       port);
  }
  // Counts the text wherever it occurs in the recorded calls, also inside a longer line. Callers
  // add the line feed when an argument has to end there.
  int count(const std::string& line) const {
    int n = 0;
    std::string all = calls();
    for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }
  // The tftp server on its own port; false with the reason in why_.
  bool tftpUp() { return startTftp(&tftp_, sb_.path("/srv/tftp"), sb_.path("/bin"), tftpPort(), &why_); }
  // An index of its own, apart from the http server's 7, lets a private http server and a public
  // tftp server run in one test.
  uint16_t tftpPort() const { return ports_[9]; }
  // The private server of the shared cases below, http or tftp, with the
  // directory its order paths start from; false with the reason in why_.
  bool serverUp(int32_t proto) {
    if (proto == FAROX_PROTO_TFTP) {
      srv_ = {"127.0.0.1", tftpPort(), proto};
      served_ = sb_.path("/srv/tftp");
      return tftpUp();
    }
    srv_ = {"127.0.0.1", ports_[7], proto};
    // Over http the block puts /gateway in front of the order's path, so the packages lie one
    // directory below the server's root. Over tftp and ftp the path starts at the root itself.
    served_ = sb_.path("/srv/http/gateway");
    // Set before the attempt so that a false result comes with its reason; after a success nobody
    // reads it.
    why_ = "the test's http server did not start";
    return startHttp(ports_[7], "s3cret");
  }
  void checksumProblems();
  void downgradeCleanup();
  // As members the servers outlive the helper functions that start them and stay up while the test
  // sends its orders.
  TestServer http_, tftp_, sftp_;
  std::string why_;
  Srv srv_;
  std::string served_;
};

void FaroxUpgrade::checksumProblems() {
  connectRows();
  std::string good = sha512Hex(PKG_DATA);
  // Keeps 127 characters and swaps the last for another hex digit, so a comparison that stops
  // early would take this digest for the right one.
  std::string lastDiffers = good.substr(0, 127) + (good[127] == '0' ? "1" : "0");
  struct Case {
    const char* what;
    bool withSha;
    std::string shaText;
    const char* answer;
  } cases[] = {
      {"digest differs in its last character", true, lastDiffers + "  app-2.4.0.6.tgz\n", "rs 0/5"},
      {"checksum file with an empty line", true, "\n", "rs 0/5"},
      {"no checksum file on either server", false, "", "rs 0/1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the third case would still find the checksum file of the second and end with
    // the wrong error.
    testRemoveTree(served_ + "/images");
    testWriteFile(sb_.path("/sim/stub.calls"), "");
    wirlRx.clear();
    serve(served_, "/images/app-2.4.0.6.tgz", PKG_DATA, c.withSha, c.shaText);
    // The same server is named as private and public, so the second attempt meets the same problem
    // and cannot rescue the order.
    relayUpgrade(upgradeRequest(srv_, srv_, "/images/app-2.4.0.6.tgz"), 2);
    // The first answer says that the order was taken, the second how it ended: 5 for a checksum
    // that does not match, 1 for a checksum file that could not be fetched.
    EXPECT_EQ((std::vector<std::string>{"rs 2/0", c.answer}), wirlRx);
    EXPECT_EQ(0, count("upgrade ")) << calls();
    // The order has already gone past the point where the unit was readied for the upgrade, so it
    // ends in a reboot even with nothing installed.
    EXPECT_EQ(1, count("reboot"));
  }
}

void FaroxUpgrade::downgradeCleanup() {
  connectRows();
  struct Case {
    const char* pkg;
    const char* rebootSaw;
  } cases[] = {
      // The directory stays: "rm -f dir/*" leaves directories alone.
      {"app-1.9.0.0.tgz", "reboot  left: keep.d "},
      {"app-2.5.0.0.tgz", "reboot  left: a.log b.log keep.d QK_LOG_LEVEL.ini "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pkg);
    // The calls and the files are set up afresh for each case, because the first one ends with
    // most of the files deleted.
    testWriteFile(sb_.path("/sim/stub.calls"), "");
    testMakeDirs(sb_.path("/mnt/nand1/log/keep.d"));
    testMakeDirs(sb_.path("/mnt/nand0/config"));
    testWriteFile(sb_.path("/mnt/nand1/log/a.log"), "a");
    testWriteFile(sb_.path("/mnt/nand1/log/b.log"), "b");
    testWriteFile(sb_.path("/mnt/nand0/config/QK_LOG_LEVEL.ini"), "x");
    wirlRx.clear();
    serve(served_, std::string("/images/") + c.pkg, PKG_DATA);
    relayUpgrade(upgradeRequest(srv_, NONE, std::string("/images/") + c.pkg), 2);
    EXPECT_EQ("rs 1/0", wirlRx.back());
    std::string all = calls();
    // Stops the test here when there was no reboot, since substr() at npos would throw.
    ASSERT_NE(std::string::npos, all.find("reboot")) << all;
    std::string rebootLine = all.substr(all.find("reboot"));
    EXPECT_EQ(std::string(c.rebootSaw), rebootLine.substr(0, rebootLine.find('\n')));
  }
}

TEST_F(FaroxUpgrade, PrivateHttpWithBasicAuthInstallsVerifiedPackageAndReboots) {
  connectRows();
  // The password reaches the server as it is: no shell ever sees it.
  const std::string pass = "pa ss;$(touch INJECTED)`id`'\"";
  uint16_t port = ports_[7];
  ASSERT_TRUE(startHttp(port, pass));
  serve(sb_.path("/srv/http/gateway"), "/images/app-2.4.0.6.tgz", PKG_DATA);
  relayUpgrade(upgradeRequest({"127.0.0.1", port, FAROX_PROTO_HTTP}, NONE, "/images/app-2.4.0.6.tgz", "kvr", pass), 2);

  // The notices to the supervisor come in pairs, one inside the other: "long" is raised first and
  // taken back last, with "gw" raised and taken back in between.
  EXPECT_EQ((std::vector<std::string>{"long 1", "gw 1", "gw 0", "long 0"}), zuvRx);
  EXPECT_EQ((std::vector<std::string>{"rs 2/0", "rs 1/0"}), wirlRx) << log_.text();
  ASSERT_EQ(2u, results.size());
  // The sample unit is ECU 1: position 5.
  EXPECT_EQ(3, results[0].boardType);
  EXPECT_EQ(5, results[0].position);
  EXPECT_STREQ("/images/app-2.4.0.6.tgz", results[1].path);
  EXPECT_EQ(PKG_DATA, testReadFile(tmp("app-2.4.0.6.tgz")));
  // The line feed makes sure that the package's path is the last argument of the install command.
  EXPECT_EQ(1, count("upgrade " + tmp("app-2.4.0.6.tgz") + "\n"));
  EXPECT_EQ(1, count("reboot"));
  // If the restart call were absent, find() would give npos, the largest value, and the comparison
  // would fail. The counts above already prove that the two later calls took place.
  EXPECT_LT(calls().find("restart_system.sh up"), calls().find("upgrade "));
  EXPECT_LT(calls().find("upgrade "), calls().find("reboot"));
  // The marker is still there because the reboot is a stub: the order writes it and leaves its
  // removal to the next start-up.
  EXPECT_TRUE(testFileExists(sb_.path("/tmp/need_reboot")));
  // The password contains a command that would create this file if a shell expanded it.
  EXPECT_FALSE(testFileExists(sb_.path("/tmp/INJECTED")));
  EXPECT_FALSE(log_.mentions("pa ss")) << "a password reached the log";
}

TEST_F(FaroxUpgrade, HttpsChecksTheServerCertificateAgainstTheCaSetting) {
  connectRows();
  uint16_t port = ports_[7];
  std::string key = sb_.path("/srv/key.pem"), cert = sb_.path("/srv/cert.pem");
  sb_.makeDir("/srv");
  std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                    "subjectAltName=IP:127.0.0.1 -keyout " + key + " -out " + cert + " 2>/dev/null";
  // The certificate is self-signed, so it can serve as its own CA below. It carries the address as
  // a subject alternative name because the order names the server by address.
  ASSERT_EQ(0, system(cmd.c_str()));
  // The server script takes the key and the certificate from a single file.
  testWriteFile(sb_.path("/srv/both.pem"), testReadFile(key) + testReadFile(cert));
  std::string dir = sb_.makeDir("/srv/http");
  ASSERT_TRUE(http_.start({"python3", std::string(KVR_FAROX_TEST_DIR) + "/farox_http.py", dir, std::to_string(port),
                           "kvr", "s3cret", sb_.path("/srv/both.pem")},
                          port));
  serve(dir + "/gateway", "/images/app-2.4.0.6.tgz", PKG_DATA);
  GwUpgradeRequest rq = upgradeRequest({"127.0.0.1", port, FAROX_PROTO_HTTPS}, NONE, "/images/app-2.4.0.6.tgz");

  // The system store does not know the test's certificate.
  relayUpgrade(rq, 2);
  // A refused certificate counts as a failed download, error 1, and with no public server the
  // order ends there.
  EXPECT_EQ((std::vector<std::string>{"rs 2/0", "rs 0/1"}), wirlRx);
  EXPECT_EQ(0, count("upgrade "));

  wirlRx.clear();
  setenv("KVR_FAROX_CA_FILE", cert.c_str(), 1);
  relayUpgrade(rq, 2);
  EXPECT_EQ((std::vector<std::string>{"rs 2/0", "rs 1/0"}), wirlRx) << log_.text();
  // The record of calls was not emptied between the two orders, so a count of one also confirms
  // that the first installed nothing.
  EXPECT_EQ(1, count("upgrade " + tmp("app-2.4.0.6.tgz")));
}

TEST_F(FaroxUpgrade, FtpServerServesPackageToWget) {
  // Asks the same interpreter that will run the server, as another python3 on the path may have
  // other modules.
  if (system("/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3-pyftpdlib missing (scripts/setup-deps.sh installs it)";
  connectRows();
  uint16_t port = ports_[8];
  std::string dir = sb_.makeDir("/srv/ftp");
  serve(dir, "/images/app-2.4.0.6.tgz", PKG_DATA);
  TestServer ftp;
  // The timeout command ends the server after two minutes even if the test does not get to stop
  // it.
  ASSERT_TRUE(ftp.start({"timeout", "120", "/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                         std::to_string(port), "-d", dir, "-u", "kvr", "-P", "s3cret"},
                        port));
  relayUpgrade(upgradeRequest({"127.0.0.1", port, FAROX_PROTO_FTP}, NONE, "/images/app-2.4.0.6.tgz"), 2);
  EXPECT_EQ((std::vector<std::string>{"rs 2/0", "rs 1/0"}), wirlRx) << log_.text();
  EXPECT_EQ(1, count("upgrade " + tmp("app-2.4.0.6.tgz")));
}

TEST_F(FaroxUpgrade, PrivateServerFailsPublicTftpServesPackageAndChecksum) {
  if (!tftpUp()) GTEST_SKIP() << why_;
  connectRows();
  uint16_t port = ports_[7];
  // The private server is up but has no package: wget leaves an empty file.
  ASSERT_TRUE(startHttp(port, "s3cret"));
  serve(sb_.path("/srv/tftp"), "/images/app-2.4.0.6.tgz", PKG_DATA);
  // The private server is tried first. Its http failure has to lead on to the tftp server instead
  // of ending the order.
  relayUpgrade(upgradeRequest({"127.0.0.1", port, FAROX_PROTO_HTTP}, {"127.0.0.1", tftpPort(), FAROX_PROTO_TFTP},
                              "/images/app-2.4.0.6.tgz"),
               2);

  // The failed first attempt shows up in the log alone; WIRL gets one final answer for the whole
  // order.
  EXPECT_EQ((std::vector<std::string>{"rs 2/0", "rs 1/0"}), wirlRx) << log_.text();
  EXPECT_TRUE(log_.mentions("GwDownload() with Private >> FAIL"));
  std::string server = "127.0.0.1:" + std::to_string(tftpPort());
  // The leading slash of the order's path is taken off for tftp. Package and checksum are each
  // asked for once, and from the same server.
  EXPECT_EQ(1, count("-r images/app-2.4.0.6.tgz -g " + server));
  EXPECT_EQ(1, count("-r images/app-2.4.0.6.sha -g " + server));
  EXPECT_EQ(1, count("upgrade " + tmp("app-2.4.0.6.tgz")));
}

TEST_F(FaroxUpgrade, UnknownPrivateProtocolSftpPublicServesPackage) {
  uint16_t port = ports_[8];
  if (!startSftp(&sftp_, sb_, sb_.path("/srv/sftp"), port, &why_)) GTEST_SKIP() << why_;
  connectRows();
  serve(sb_.path("/srv/sftp"), "/images/app-2.4.0.6.tgz", PKG_DATA);
  // Protocol 7 is unknown, so the private server is passed over. One usable server is enough for
  // the order to be accepted; compare the refused case where both are unknown.
  relayUpgrade(upgradeRequest({"127.0.0.1", 22, 7}, {"127.0.0.1", port, FAROX_PROTO_SFTP}, "/images/app-2.4.0.6.tgz",
                              loginName(), "s3cret"),
               2);

  EXPECT_EQ((std::vector<std::string>{"rs 2/0", "rs 1/0"}), wirlRx) << log_.text();
  // The board's script gets its argument list: the password before the path.
  EXPECT_EQ(1, count("download_pkg_sftp.sh 127.0.0.1 " + std::to_string(port) + " " + loginName() +
                     " s3cret images/app-2.4.0.6.tgz\n"))
      << calls();
  EXPECT_EQ(PKG_DATA, testReadFile(tmp("app-2.4.0.6.tgz")));
  EXPECT_EQ(1, count("upgrade " + tmp("app-2.4.0.6.tgz")));
}

TEST_F(FaroxUpgrade, ChecksumProblemsOverHttpInstallNothingButStillReboot) {
  ASSERT_TRUE(serverUp(FAROX_PROTO_HTTP)) << why_;
  checksumProblems();
}

TEST_F(FaroxUpgrade, ChecksumProblemsOverTftpInstallNothingButStillReboot) {
  // A tftp server that cannot be started skips the test, whereas the http variant fails, as it
  // needs no more than the test's own python script.
  if (!serverUp(FAROX_PROTO_TFTP)) GTEST_SKIP() << why_;
  checksumProblems();
}

TEST_F(FaroxUpgrade, RefusedRequestsAreAnsweredBeforeAnythingRuns) {
  connectRows();
  // A server the block accepts, so the cases that use it can be refused for their path alone.
  const Srv tftp = {"127.0.0.1", 69, FAROX_PROTO_TFTP};
  const std::string path = "/images/app-2.4.0.6.tgz";
  struct Case {
    const char* what;
    Srv pri, pub;
    std::string path;
    int32_t err;
  } cases[] = {
      {"both protocols unknown", {"127.0.0.1", 69, 7}, NONE, path, FAROX_ERR_PROTOCOL},
      {"negative protocol", {"127.0.0.1", 69, -1}, NONE, path, FAROX_ERR_PROTOCOL},
      {"path without a slash", tftp, NONE, "pkg.tgz", FAROX_ERR_PATH},
      {"path climbing up", tftp, NONE, "/images/../../etc/x.tgz", FAROX_ERR_PATH},
      {"shell text in path", tftp, NONE, "/images/a;reboot.tgz", FAROX_ERR_PATH},
      {"blank in path", tftp, NONE, "/images/a b.tgz", FAROX_ERR_PATH},
      {"file name as an option", tftp, NONE, "/images/-oevil.tgz", FAROX_ERR_PATH},
      {"file name too short for its checksum", tftp, NONE, "/images/abc", FAROX_ERR_PATH},
      {"shell text in host", {"a;reboot", 69, 0}, NONE, path, FAROX_ERR_PROTOCOL},
      {"command in host", {"$(reboot)", 69, 0}, NONE, path, FAROX_ERR_PROTOCOL},
      {"host as an option", {"-oProxy=x", 69, 0}, NONE, path, FAROX_ERR_PROTOCOL},
      {"numeric host that is no address", {"1.2.3.999", 69, 0}, NONE, path, FAROX_ERR_PROTOCOL},
      {"port 0", {"127.0.0.1", 0, 0}, NONE, path, FAROX_ERR_PROTOCOL},
      {"port above 65535", {"127.0.0.1", 70000, 0}, {"127.0.0.1", -5, 1}, path, FAROX_ERR_PROTOCOL},
  };
  // Each refusal is a single answer, without the "rs 2/0" that an accepted order gets first. No
  // tool runs, the supervisor hears nothing and no reboot marker is left. In the last case both
  // servers have a bad port, so neither can stand in for the other.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    wirlRx.clear();
    results.clear();
    relayUpgrade(upgradeRequest(c.pri, c.pub, c.path), 1);
    EXPECT_EQ((std::vector<std::string>{"rs 0/" + std::to_string(c.err)}), wirlRx);
    EXPECT_EQ("", calls()) << "a tool ran for a refused order";
    EXPECT_TRUE(zuvRx.empty());
    EXPECT_FALSE(testFileExists(sb_.path("/tmp/need_reboot")));
  }
  // A password with a line feed would add lines to the credentials file.
  wirlRx.clear();
  relayUpgrade(upgradeRequest({"127.0.0.1", 80, FAROX_PROTO_HTTP}, NONE, path, "kvr", "pw\nuser = root"), 1);
  // 6 is the protocol error, the same answer that a bad host or port gets.
  EXPECT_EQ((std::vector<std::string>{"rs 0/6"}), wirlRx);
}

TEST_F(FaroxUpgrade, OrdersNotFromTheConfigurationBlockOrShortAreDropped) {
  connectRows();
  GwUpgradeRequest rq = upgradeRequest({"127.0.0.1", 69, 0}, NONE, "/images/app-2.4.0.6.tgz");
  // The body is complete and the relay's connection is the right one; the source named in the
  // header is what gets the order dropped.
  relayOrder(OAMS_rqSbUpgrade, &rq, sizeof rq, cmBlk.table[FAROX_ROW_SUPERVISOR].info.entityID);
  // One byte short of the 444 the order needs, which the log line below gives as 443.
  relayOrder(OAMS_rqSbUpgrade, &rq, sizeof rq - 1, wirlId());
  // A direct order over a connection of another block.
  sendFrom(relay_, OAMS_rqGwUpgrade, std::string(reinterpret_cast<const char*>(&rq), sizeof rq));
  settle(100);
  EXPECT_TRUE(wirlRx.empty());
  EXPECT_EQ("", calls());
  // One line is for the relayed order from the supervisor and one for the direct order; the short
  // order is dropped with a line about its length.
  EXPECT_EQ(2, log_.countContaining("not the configuration block"));
  EXPECT_TRUE(log_.mentions("dropped: body of 443 bytes"));
}

TEST_F(FaroxUpgrade, DirectOrderFromTheConfigurationBlockIsServed) {
  connectRows();
  CeEntity* wirl = connectPeer(wirlId(), noTable);
  // Neither protocol is known, so the order is answered at once with error 6 and starts no tool.
  // The answer alone proves that a direct order from WIRL is served.
  GwUpgradeRequest rq = upgradeRequest({"127.0.0.1", 69, 7}, NONE, "/images/app-2.4.0.6.tgz");
  sendFrom(wirl, OAMS_rqGwUpgrade, std::string(reinterpret_cast<const char*>(&rq), sizeof rq));
  EXPECT_TRUE(runUntil([] { return !wirlRx.empty(); }));
  EXPECT_EQ((std::vector<std::string>{"rs 0/6"}), wirlRx);
}

TEST_F(FaroxUpgrade, DowngradeOverHttpRemovesTheNewerFamilysFilesBeforeReboot) {
  ASSERT_TRUE(serverUp(FAROX_PROTO_HTTP)) << why_;
  downgradeCleanup();
}

TEST_F(FaroxUpgrade, DowngradeOverTftpRemovesTheNewerFamilysFilesBeforeReboot) {
  if (!serverUp(FAROX_PROTO_TFTP)) GTEST_SKIP() << why_;
  downgradeCleanup();
}

TEST_F(FaroxUpgrade, ChecksumComputedInProcess) {
  testWriteFile(tmp("pkg-1.0.tgz"), PKG_DATA);
  struct Case {
    const char* what;
    std::string sha;
    int expect;
  } cases[] = {
      {"digest alone", sha512Hex(PKG_DATA) + "\n", 0},
      {"sha512sum form", sha512Hex(PKG_DATA) + "  pkg-1.0.tgz\n", 0},
      {"digest cut short", sha512Hex(PKG_DATA).substr(0, 100) + "\n", 5},
  };
  // GwCheck() gets just the package's name and finds the .sha file beside it in the same
  // directory. The file name after the digest is optional, but the digest must be whole: the first
  // 100 of its 128 characters are not accepted as a match.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testWriteFile(tmp("pkg-1.0.sha"), c.sha);
    EXPECT_EQ(c.expect, GwCheck("pkg-1.0.tgz"));
  }
  // Neither the package nor its checksum file exists here, and that is reported as a checksum
  // error too.
  EXPECT_EQ(FAROX_ERR_CHECKSUM, GwCheck("missing-1.0.tgz"));
}

}  // namespace
