/*
 * Carries out an upgrade order from its check to the reboot. procUpgradeMessage validates the
 * request, announces the work, stops the unit, then has the package and its checksum file fetched
 * from the private or the public server, compared and installed, and finally reports the result
 * and reboots. The steps hand files on by name: GwDownload leaves them in the board's /tmp, where
 * GwCheck and GwUpgrade look for them, so that order must be kept. The outside tools run one after
 * another through faroxRun, and the whole procedure blocks its caller.
 */
#include "FaroxUpgrade.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FaroxIpc.h"
#include "FaroxMain.h"
#include "FaroxRun.h"
#include "cm/CmBlock.h"
#include "cm/CmFuncTrace.h"
#include "gen/GenBoardPath.h"
#include "gen/GenErr.h"
#include "ulog/ULog.h"

namespace {

// SHA-512 gives 64 bytes, written as two hex digits each.
constexpr size_t FAROX_DIGEST_HEX = 128;
// A package name must leave room for the checksum name ("sha" replaces
// its last three characters) and a character before it.
constexpr size_t FAROX_PKG_NAME_MIN = 4;

std::string faroxTmp(const std::string& name) { return genBoardPathStr("/tmp") + "/" + name; }

// A range test: it relies on the protocol constants lying without foreign values between TFTP and
// SFTP.
bool faroxKnownProto(int32_t proto) { return proto >= FAROX_PROTO_TFTP && proto <= FAROX_PROTO_SFTP; }

// Picks the credentials that belong to the protocol; TFTP and unknown protocols keep them empty.
// usable starts as false and is set by faroxCheckUpgrade, so a server that was not checked is not
// contacted.
FaroxServer faroxUpgradeServer(const char* label, const char* host, int32_t port, int32_t proto,
                               const GwUpgradeRequest& rq) {
  FaroxServer s{label, proto, faroxField(host, FAROX_HOST_SIZE), port, "", "", false};
  if (proto == FAROX_PROTO_HTTP || proto == FAROX_PROTO_HTTPS) {
    s.user = faroxField(rq.httpUser, FAROX_CRED_SIZE - 1);
    s.pass = faroxField(rq.httpPass, FAROX_CRED_SIZE - 1);
  } else if (proto == FAROX_PROTO_FTP || proto == FAROX_PROTO_SFTP) {
    s.user = faroxField(rq.ftpUser, FAROX_CRED_SIZE - 1);
    s.pass = faroxField(rq.ftpPass, FAROX_CRED_SIZE - 1);
  }
  return s;
}

// The protocols first: an unknown primary one fails the order unless the
// public server's is known, which clears that failure; then each server's
// own fields (neither usable fails it) and the path.
int32_t faroxCheckUpgrade(const char* fn, FaroxServer* pri, FaroxServer* pub, const std::string& path) {
  int32_t err = FAROX_ERR_NONE;
  if (!faroxKnownProto(pri->proto)) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] UNKNOWN PROTOCOL (%d)", fn, pri->proto);
    err = FAROX_ERR_PROTOCOL;
  } else {
    pri->usable = faroxServerOk(fn, *pri);
  }
  if (!faroxKnownProto(pub->proto)) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] UNKNOWN PUBLIC PROTOCOL (%d)", fn, pub->proto);
  } else {
    err = FAROX_ERR_NONE;
    pub->usable = faroxServerOk(fn, *pub);
  }
  // Covers a known protocol with bad fields. With an unknown primary protocol and a known public
  // one whose host is refused, err was cleared above and is set again here.
  if (err == FAROX_ERR_NONE && !pri->usable && !pub->usable) err = FAROX_ERR_PROTOCOL;
  // Tested last, so a bad path is the error reported even when the protocols failed as well.
  if (!faroxPathOk(path, FAROX_PATH_SIZE - 1, FAROX_PKG_NAME_MIN)) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] path refused: it needs a \"/\", a package name and [A-Za-z0-9._/-] only", fn);
    err = FAROX_ERR_PATH;
  }
  return err;
}

void faroxSendUpgradeResult(const char* fn, const std::string& path, int32_t err, uint8_t result) {
  if (!faroxSendResultToWirl(fn, path, err, result, OAMS_rsSbUpgrade))
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] sendMsgtoExt(GWIRL, &SbUpgradeResponse:%d) - fail", fn, int(result));
}

// The flag is 1 when the work begins and 0 when it is over; a failed send does not stop the
// upgrade.
void faroxNotifyUpgrade(const char* fn, uint32_t flag) {
  if (!sendMsgtoBlk(FAROX_ROW_SUPERVISOR, &flag, sizeof flag, OAMS_nfGwUpgrade))
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] sendMsgtoBlk(ZUV, &nfGwUpgrade) - fail", fn);
}

// A credentials file of the download tool, readable by the block's user
// only; wget takes it as its configuration, so no password is on a
// command line.
std::string faroxWriteWgetrc(const FaroxServer& s) {
  std::string dir = faroxWorkDir();
  if (dir.empty()) return "";
  std::string path = dir + "/wgetrc";
  // A file left by an earlier run would make the O_EXCL open below fail. Creating it anew also
  // ensures that mode 0600 applies, since open ignores the mode for a file that exists.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return "";
  // A few tries for a dropped connection; a refused one or a missing file
  // is not tried again.
  std::string text = "tries = 3\n";
  if (!s.user.empty()) text += "user = " + s.user + "\npassword = " + s.pass + "\n";
  // A short write counts as a failure and the file is removed, so wget does not run with a
  // password cut in half. The empty return makes GwDownload give up.
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  if (!ok) unlink(path.c_str());
  return ok ? path : "";
}

// remote comes without its leading slash and prefix ends in one: "/gateway/" and "rel/gw-2.1.pkg"
// give the path /gateway/rel/gw-2.1.pkg.
std::string faroxServerUrl(const char* scheme, const FaroxServer& s, const std::string& prefix,
                           const std::string& remote) {
  return std::string(scheme) + "://" + s.host + ":" + std::to_string(s.port) + prefix + remote;
}

// The tool's arguments; the file lands on `target` (sftp: the script's own
// place, /tmp/<last part of the remote path>).
std::vector<std::string> faroxDownloadArgs(const FaroxServer& s, const std::string& remote, const std::string& target,
                                           const std::string& wgetrc, FaroxRunIo* io) {
  std::string hostPort = s.host + ":" + std::to_string(s.port);
  switch (s.proto) {
    case FAROX_PROTO_TFTP:
      return {"tftp", "-l", target, "-r", remote, "-g", hostPort};
    case FAROX_PROTO_HTTP:
      return {"wget", "--config=" + wgetrc, "-O", target, faroxServerUrl("http", s, "/gateway/", remote)};
    case FAROX_PROTO_HTTPS: {
      std::vector<std::string> args = {"wget", "--config=" + wgetrc, "-O", target};
      // Three cases: unset or empty leaves wget its own certificate store, "none" turns the
      // certificate check off, and any other value is taken as the CA file.
      const char* ca = getenv("KVR_FAROX_CA_FILE");
      if (ca != nullptr && strcmp(ca, "none") == 0)
        args.push_back("--no-check-certificate");
      else if (ca != nullptr && *ca != '\0')
        args.push_back(std::string("--ca-certificate=") + ca);
      args.push_back(faroxServerUrl("https", s, "/gateway/", remote));
      return args;
    }
    case FAROX_PROTO_FTP:
      return {"wget", "--config=" + wgetrc, "-O", target, faroxServerUrl("ftp", s, "/", remote)};
    // SFTP arrives here. An unknown protocol in an upgrade order does not, because its server
    // stays unusable and GwDownload returns before the arguments are built.
    default:
      // The board's script takes the password among its arguments; the
      // environment copy serves scripts that read it from there.
      io->env.push_back("SFTP_PASSWORD=" + s.pass);
      return {"expect", "-f", genBoardPathStr("/GW/download_pkg_sftp.sh"), s.host, std::to_string(s.port), s.user,
              s.pass, remote};
  }
}

// lstat does not follow links, so a symbolic link gives -1 just as a missing file or a directory
// does. GwDownload accepts sizes above 0 only.
long faroxFileSize(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return long(st.st_size);
}

// One line of the tool's output per log line; its first as the result.
void faroxLogOutput(const char* fn, const std::vector<std::string>& lines) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 0)
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] download >> result: %s", fn, lines[i].c_str());
    else
      ULOG(ULOG_INFO, ULOG_CAT_APP, "                         %s", lines[i].c_str());
  }
}

// Hashes the file in pieces of 64 KiB, so memory use does not grow with the package. hex is
// changed only on success.
bool faroxSha512Hex(const std::string& path, std::string* hex) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1;
  unsigned char buf[65536];
  ssize_t n;
  while (ok && (n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      // An interrupted read has consumed nothing; continue goes back to the loop test with ok
      // still true and reads again.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    ok = EVP_DigestUpdate(ctx, buf, size_t(n)) == 1;
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, md, &mdLen) == 1;
  // Also reached with a null ctx when the allocation failed, which EVP_MD_CTX_free accepts.
  EVP_MD_CTX_free(ctx);
  close(fd);
  if (!ok) return false;
  static const char HEX[] = "0123456789abcdef";
  hex->clear();
  for (unsigned int i = 0; i < mdLen; ++i) {
    // High half first, in lower case: byte 0xA3 becomes "a3". The comparison is byte for byte, so
    // a checksum file in upper case would not match.
    hex->push_back(HEX[md[i] >> 4]);
    hex->push_back(HEX[md[i] & 15]);
  }
  return true;
}

// For "/rel/gw-2.1.pkg" the result is "gw-2.1.pkg"; a path without a slash comes back whole.
std::string faroxLastPart(const std::string& path) {
  const char* last = StrRStr(path.c_str(), "/");
  return last != nullptr ? std::string(last + 1) : path;
}

// The package and, from the server that served it (else the other one),
// its checksum file; the digests compared.  The procedure's error.
int32_t faroxFetchAndCheck(const char* fn, const FaroxServer& pri, const FaroxServer& pub, const std::string& path,
                           const std::string& name) {
  const FaroxServer* use = &pri;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwDownload(%s) with Private (%d - %s:%d)", fn, name.c_str(), pri.proto,
       pri.host.c_str(), pri.port);
  // An unusable server needs no test here: GwDownload returns 1 for it without starting a tool,
  // and the public server gets its turn.
  int32_t err = GwDownload(pri, path, name);
  if (err == 0) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwDownload() with Private >> SUCCESS", fn);
  } else {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwDownload() with Private >> FAIL", fn);
    use = &pub;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwDownload(%s) with Public (%d - %s:%d)", fn, name.c_str(), pub.proto,
         pub.host.c_str(), pub.port);
    err = GwDownload(pub, path, name);
    if (err == 0)
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwDownload() with Public >> SUCCESS", fn);
    else
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwDownload() with Public >> FAIL", fn);
  }
  // The tools' own failures are not told apart; whatever went wrong on both servers is reported as
  // a transfer error.
  if (err != 0) return FAROX_ERR_TRANSFER;
  std::string shaPath = faroxShaName(path);
  std::string shaName = faroxLastPart(shaPath);
  // Starts as failed so that the loop runs at least once.
  int32_t got = 1;
  for (int attempt = 0; attempt < 2 && got != 0; ++attempt) {
    // Swaps to the other server for the second try: a package from the public server has its
    // checksum asked there first, then from the private one.
    if (attempt == 1) use = use == &pri ? &pub : &pri;
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwDownload CheckSum(%s) with %s (%d - %s:%d)", fn, shaName.c_str(),
         use->label, use->proto, use->host.c_str(), use->port);
    got = GwDownload(*use, shaPath, shaName);
    if (got == 0)
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwDownload CheckSum() with %s >> SUCCESS", fn, use->label);
    else
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwDownload CheckSum() with %s >> FAIL", fn, use->label);
  }
  if (got != 0) {
    // Without a checksum nothing is installed.
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwCheck() >> SKIP", fn);
    return FAROX_ERR_TRANSFER;
  }
  // Needs the package name alone. It derives the checksum name by the same rule as above, and
  // since that rule changes just the last three characters, cutting off the directory before or
  // after gives the same shaName.
  int32_t check = GwCheck(name);
  if (check == 0)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwCheck() >> SUCCESS", fn);
  else
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwCheck() >> FAIL", fn);
  return check;
}

// Both exit statuses are dropped, so a missing dhclient or a failing script does not hold up the
// upgrade. Each call returns only when its tool has ended or was killed.
void faroxStopUnit(const char* fn) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] kill dhclient", fn);
  faroxRun({"pkill", "dhclient"});
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] stop process", fn);
  faroxRun({genBoardPathStr("/GW/config/restart_system.sh"), "up"});
}

}  // namespace

// Works on a bare name and on a whole path: "gw-2.1.pkg" gives "gw-2.1.sha". The name must have at
// least three characters, or the subtraction wraps around; for an order faroxCheckUpgrade has
// tested the length with FAROX_PKG_NAME_MIN.
std::string faroxShaName(const std::string& name) { return name.substr(0, name.size() - 3) + "sha"; }

// Returns the private directory for credentials and unfinished downloads, made on first use, or an
// empty string on failure, which callers must test.
std::string faroxWorkDir() {
  std::string dir = genBoardPathStr("/tmp") + "/.farox";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat st;
  // mkdir also reports EEXIST for a file, a link or another user's directory of this name. lstat
  // looks at the entry itself, so those are refused.
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[faroxWorkDir] %s is not the block's own directory", dir.c_str());
    return "";
  }
  // Takes away any group or other access an existing directory has: mode 0755 leaves 055 under the
  // mask and is changed to 0700.
  if ((st.st_mode & 0077) != 0 && chmod(dir.c_str(), 0700) != 0) return "";
  return dir;
}

int GwDownload(const FaroxServer& server, const std::string& remotePath, const std::string& localName) {
  static const char FN[] = "GwDownload";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  std::string local = faroxTmp(localName);
  // Removed before anything can fail, so a package of the same name from an earlier order cannot
  // be taken for this download.
  unlink(local.c_str());
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] delete previous >> system(%s) ", FN, ("rm -f /tmp/" + localName).c_str());
  if (!server.usable) return 1;
  std::string remote = remotePath[0] == '/' ? remotePath.substr(1) : remotePath;
  std::string dir = faroxWorkDir();
  if (dir.empty()) return 1;
  bool sftp = server.proto == FAROX_PROTO_SFTP;
  // The unfinished file stays in the work directory and gets its final name by rename only when
  // complete. The directory lies below the same /tmp, which normally keeps both on one file
  // system, as rename requires. The SFTP script writes to /tmp itself, so there localName must be
  // the last part of remotePath.
  std::string target = sftp ? local : dir + "/" + localName + ".part";
  std::string wgetrc;
  // TFTP has no login and the SFTP script gets its own as arguments, so only the wget protocols
  // need this file.
  if (server.proto != FAROX_PROTO_TFTP && !sftp) {
    wgetrc = faroxWriteWgetrc(server);
    if (wgetrc.empty()) return 1;
  }
  std::vector<std::string> lines;
  FaroxRunIo io;
  io.lines = &lines;
  std::vector<std::string> args = faroxDownloadArgs(server, remote, target, wgetrc, &io);
  int status = faroxRun(args, &io);
  // Removed as soon as the tool has ended, whatever its status, so the password does not stay on
  // disk.
  if (!wgetrc.empty()) unlink(wgetrc.c_str());
  // The command line holds names and may hold a password: never logged.
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] download >> popen(%s): %s", FN, "", status < 0 ? "fail" : "succ");
  faroxLogOutput(FN, lines);
  // wget leaves an empty file behind a failed transfer.
  bool ok = status == 0 && faroxFileSize(target) > 0 && (sftp || rename(target.c_str(), local.c_str()) == 0);
  // Also covers a failed rename. The leftover is deleted, so nothing of a broken transfer stays
  // behind when the other server is tried.
  if (!ok) {
    unlink(target.c_str());
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] download >> fail", FN);
    return 1;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] download >> success", FN);
  return 0;
}

// Passes each file twice: the board path to open and the plain /tmp name for the log.
int GwCheck(const std::string& packageName) {
  std::string shaName = faroxShaName(packageName);
  return faroxCheckDigest(faroxTmp(packageName), faroxTmp(shaName), "/tmp/" + packageName, "/tmp/" + shaName);
}

int faroxCheckDigest(const std::string& pkgPath, const std::string& shaPath, const std::string& pkgShown,
                     const std::string& shaShown) {
  static const char FN[] = "GwCheck";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  std::string pkg;
  if (!faroxSha512Hex(pkgPath, &pkg)) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] sha512 of %s cannot be computed: %s", FN, pkgShown.c_str(), strerror(errno));
    return FAROX_ERR_CHECKSUM;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] sha512sum >> result: %s", FN, pkg.c_str());
  FILE* f = fopen(shaPath.c_str(), "re");
  if (f == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] can not open file(%s)", FN, shaShown.c_str());
    return FAROX_ERR_CHECKSUM;
  }
  // Room for the 128 digits and the NUL. fgets stops after 128 characters, so in a line of the
  // form "digest  name" the name is left unread.
  char line[FAROX_DIGEST_HEX + 1] = {};
  // An empty checksum file gives an empty line, which the length test below turns into a checksum
  // error.
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  fclose(f);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] get >> file sha512sum (%s)", FN, line);
  // The length is tested first, so a shorter line is refused before the comparison of 128 bytes, a
  // count pkg always has here.
  bool equal = strlen(line) == FAROX_DIGEST_HEX && CRYPTO_memcmp(line, pkg.data(), FAROX_DIGEST_HEX) == 0;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] compare (PkgChkSum:%s, ShaChkSum:%s) >> %s", FN, pkg.c_str(), line,
       equal ? "eqaul" : "not equal");
  return equal ? FAROX_ERR_NONE : FAROX_ERR_CHECKSUM;
}

int GwUpgrade(const std::string& packageName) {
  return faroxInstall(faroxTmp(packageName), "/tmp/" + packageName);
}

int faroxInstall(const std::string& path, const std::string& shown) {
  static const char FN[] = "GwUpgrade";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] upgrade >> cmd: %s", FN, ("upgrade " + shown).c_str());
  // Any status but 0 is an install error, including the -1 for a tool killed at its time-out;
  // faroxToolTimeoutSec limits the installation too.
  int status = faroxRun({"upgrade", path});
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] upgrade >> result: %d", FN, status);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] upgrade >> %s", FN, status == 0 ? "success" : "fail");
  return status == 0 ? FAROX_ERR_NONE : FAROX_ERR_INSTALL;
}

int GWReboot() {
  static const char FN[] = "GwReboot";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  // Flushes cached writes to disk before the restart, which matters for the files just installed
  // and the reboot marker.
  faroxRun({"sync"});
  faroxRun({"sync"});
  int status = faroxRun({"reboot"});
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] reboot >> result: %d", FN, status);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] reboot >> %s", FN, status == 0 ? "success" : "fail");
  return status == 0 ? FAROX_ERR_NONE : FAROX_ERR_REBOOT;
}

// Compares one character on each side: the one after the last blank of runningVersion and the one
// after the last "-" of packageName. "GW 2.1" and "gw-1.4.pkg" give '2' and '1', a downgrade,
// which removes files and returns 1. "gw-1.4-b.pkg" would give 'b' and change nothing.
int faroxVersionCleanup(const char* runningVersion, const std::string& packageName) {
  static const char FN[] = "procUpgradeMessage";
  const char* blank = strrchr(runningVersion, ' ');
  size_t dash = packageName.rfind('-');
  // Without a blank or a dash, or with nothing after it, there is no version to compare and
  // nothing is deleted.
  if (blank == nullptr || blank[1] == '\0' || dash == std::string::npos || dash + 1 >= packageName.size()) return 0;
  char binVer = blank[1];
  char fileVer = packageName[dash + 1];
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] binVer[%c] fileVer[%c]", FN, binVer, fileVer);
  if (binVer == '1' && fileVer == '2') {
    ULOG(ULOG_CRIT, ULOG_CAT_APP,
         "[%s] The System was upgraded from V1.x to V2.x. So, the old files will be deleted !!!", FN);
    return 0;
  }
  if (binVer != '2' || fileVer != '1') return 0;
  ULOG(ULOG_CRIT, ULOG_CAT_APP,
       "[%s] The System was downgraded from V2.x to V1.x. So, the new files will be deleted !!!", FN);
  unlink(genBoardPathStr("/mnt/nand0/config/QK_LOG_LEVEL.ini").c_str());
  std::string logDir = genBoardPathStr("/mnt/nand1/log");
  // A log directory that cannot be opened is passed over; the result is still 1.
  if (DIR* d = opendir(logDir.c_str())) {
    // What "rm -f dir/*" takes: every entry not beginning with "." that is
    // not a directory.
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string p = logDir + "/" + e->d_name;
      struct stat st;
      // lstat makes a link count as itself, so a link to a directory is removed while the
      // directory it names stays.
      if (lstat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(p.c_str());
    }
    closedir(d);
  }
  return 1;
}

// Runs the whole order and returns nothing; the outcome goes to WIRL as result messages. An
// accepted order gets two, one marked as under way and one final, a refused order only the
// failure.
void procUpgradeMessage(const GwUpgradeRequest* rq) {
  static const char FN[] = "procUpgradeMessage";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  FaroxServer pri = faroxUpgradeServer("Private", rq->priHost, rq->priPort, rq->priProto, *rq);
  FaroxServer pub = faroxUpgradeServer("Public", rq->pubHost, rq->pubPort, rq->pubProto, *rq);
  std::string path = faroxField(rq->path, FAROX_PATH_SIZE);
  ULOG(ULOG_DEB0, ULOG_CAT_APP,
       "[%s] Recv Msg >> BoardType: %d, Protocol: %d, Private: %s:%d, Public: %s:%d, File: [%s]", FN, rq->boardType,
       pri.proto, pri.host.c_str(), pri.port, pub.host.c_str(), pub.port, path.c_str());
  // Also sets usable in both servers, which the downloads depend on.
  int32_t err = faroxCheckUpgrade(FN, &pri, &pub, path);
  std::string name = faroxLastPart(path);
  if (err != FAROX_ERR_NONE) {
    // Refused before the unit was touched: answered, and nothing reboots.
    faroxSendUpgradeResult(FN, path, err, FAROX_RESULT_FAIL);
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] BoardType=%d, position=%d >> UPGRADE FAIL (%s)", FN, faroxBoardType,
         faroxBoardPosition, name.c_str());
    return;
  }
  // Paired with the call with 0 near the end, as is the supervisor's flag. The refusal above
  // returns before either is raised, so there is nothing to take back there.
  SendLongTimeProcToDowke(1);
  faroxNotifyUpgrade(FN, 1);
  // Sent before faroxStopUnit and the downloads, which can take many minutes, so WIRL is not left
  // waiting for a first answer.
  faroxSendUpgradeResult(FN, path, FAROX_ERR_NONE, FAROX_RESULT_UNDERWAY);
  faroxStopUnit(FN);
  err = faroxFetchAndCheck(FN, pri, pub, path, name);
  if (err == FAROX_ERR_NONE) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwUpgrade(%s)", FN, name.c_str());
    err = GwUpgrade(name);
    if (err == FAROX_ERR_NONE)
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwUpgrade() >> SUCCESS", FN);
    else
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwUpgrade() >> FAIL", FN);
  }
  // Written after success and failure alike, because both end in the reboot below.
  faroxWriteRebootMarker();
  // Has to go out before GWReboot; err still holds the first step that failed, or none.
  faroxSendUpgradeResult(FN, path, err, err == FAROX_ERR_NONE ? FAROX_RESULT_OK : FAROX_RESULT_FAIL);
  faroxNotifyUpgrade(FN, 0);
  SendLongTimeProcToDowke(0);
  if (err == FAROX_ERR_NONE)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] BoardType=%d, position=%d >> UPGRADE SUCCESS (%s)", FN, faroxBoardType,
         faroxBoardPosition, name.c_str());
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] BoardType=%d, position=%d >> UPGRADE FAIL (%s)", FN, faroxBoardType,
         faroxBoardPosition, name.c_str());
  // Only after a successful install, since a failed one leaves the running version in place and
  // its files are still wanted. FAROX_VERSION_TEXT is the version of this running program, not of
  // the package.
  if (err == FAROX_ERR_NONE) faroxVersionCleanup(FAROX_VERSION_TEXT, name);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwReboot()", FN);
  // A failed upgrade comes here too, as faroxStopUnit has already run by then; only the early
  // refusal returns without a reboot.
  GWReboot();
}
