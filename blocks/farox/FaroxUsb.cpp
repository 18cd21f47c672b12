/*
 * Runs an upgrade from a package file on a USB stick. The timer callback cbCheckUSB picks one
 * package and hands it to UsbUpgradeNpu, which compares its MD5 digest with the memo on disk and
 * with the failure counts kept in memory. Only a package that passes both goes through checksum,
 * unpacking and install in faroxUsbInstall, each stage stopping the rest on an error. The error
 * type is reported to the configuration block either way. On success the memo is written first and
 * the reboot comes last; on failure only the count for that digest grows.
 */
#include "FaroxUsb.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "FaroxIpc.h"
#include "FaroxMain.h"
#include "FaroxMsg.h"
#include "FaroxRun.h"
#include "FaroxUpgrade.h"
#include "cm/CmFuncTrace.h"
#include "gen/GenBoardPath.h"
#include "gen/GenMd5.h"
#include "ulog/ULog.h"

namespace {

// The plain paths are what the log shows; file access goes through genBoardPathStr, so both forms
// appear side by side below.
constexpr const char* FAROX_USB_DIR = "/media/usb";
constexpr const char* FAROX_USB_MEMO = "/GW/config/usb_upgrade_pkg";
constexpr size_t FAROX_USB_NAME_MAX = 256;
constexpr size_t FAROX_MD5_HEX = 32;

// Failed installs by package digest, for the life of the process.
std::map<std::string, int> faroxUsbFailures;

std::string faroxUsbPath(const std::string& name) { return genBoardPathStr(FAROX_USB_DIR) + "/" + name; }

// Hashes the file in 64 KiB pieces, so its size does not matter for memory. *hex is replaced only
// after the whole file was read; on a failure it keeps its old content and the caller has to clear
// it.
bool faroxMd5Hex(const std::string& path, std::string* hex) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Md5Ctx ctx;
  md5Init(&ctx);
  char buf[65536];
  ssize_t n;
  bool ok = true;
  while ((n = read(fd, buf, sizeof buf)) != 0) {
    if (n < 0) {
      // A read interrupted by a signal is repeated; any other error ends the loop and voids the
      // digest.
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    md5Update(&ctx, buf, uint32_t(n));
  }
  close(fd);
  unsigned char md[GEN_MD5_SIZE];
  md5Final(md, &ctx);
  if (!ok) return false;
  static const char HEX[] = "0123456789abcdef";
  hex->clear();
  // High half of the byte first: 0xa7 becomes "a7". The digits are lower case, and the memo
  // comparison is exact, so the memo must hold them the same way.
  for (unsigned char b : md) {
    hex->push_back(HEX[b >> 4]);
    hex->push_back(HEX[b & 15]);
  }
  return true;
}

std::string faroxMemoDigest() {
  FILE* f = fopen(genBoardPathStr(FAROX_USB_MEMO).c_str(), "re");
  if (f == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] can not open file(%s)", "IsPrevPkgName", FAROX_USB_MEMO);
    return "";
  }
  // Room for 32 digits, the newline and the terminating zero. A longer first line is cut at 33
  // characters and so fails the length test in IsPrevPkgName.
  char line[FAROX_MD5_HEX + 2] = {};
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';
  fclose(f);
  line[strcspn(line, "\r\n")] = '\0';
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] get >> previous md5sum(%s)", "IsPrevPkgName", line);
  return line;
}

// The memo through a temporary file and rename: a cut-off write never
// leaves half a digest behind.
bool faroxWriteMemo(const std::string& digest, const std::string& name) {
  static const char FN[] = "IsPrevPkgName";
  std::string path = genBoardPathStr(FAROX_USB_MEMO);
  std::string tmp = path + ".tmp";
  // A temporary file left by an interrupted run would make the O_EXCL open below fail.
  unlink(tmp.c_str());
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] set >> can not create file(%s)", FN, FAROX_USB_MEMO);
    return false;
  }
  std::string text = digest + "\n" + name + "\n";
  // The data must be on the medium before the rename makes it the memo; a short write counts as a
  // failure.
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
  // close() stands first so that the descriptor is released even when the write failed.
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(tmp.c_str());
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] set >> can not create file(%s)", FN, FAROX_USB_MEMO);
    return false;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] set >> current md5sum(%s)", FN, digest.c_str());
  return true;
}

// A member name that stays inside the directory it is unpacked into.
bool faroxMemberNameOk(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// The archive's members, listed by tar before anything is written: plain
// files and directories with names inside the target only.  Links,
// devices and the like are refused.
bool faroxMembersOk(const char* fn, const std::string& pkg) {
  std::vector<std::string> names, verbose;
  FaroxRunIo io;
  io.lines = &names;
  if (faroxRun({"tar", "-tzf", pkg}, &io) != 0) return false;
  io.lines = &verbose;
  // The two listings are paired by index, the name from one and the type from the other, so
  // differing line counts make the pairing meaningless and refuse the package.
  if (faroxRun({"tar", "-tvzf", pkg}, &io) != 0 || verbose.size() != names.size()) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    char type = verbose[i].empty() ? '?' : verbose[i][0];
    // The first character of a verbose line is the member's type. The " link to " test also
    // catches a hard link listed with a plain file's type; a plain file with that text in its name
    // is refused too.
    if ((type != '-' && type != 'd') || verbose[i].find(" link to ") != std::string::npos ||
        !faroxMemberNameOk(names[i])) {
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] decompress >> member refused: %s", fn, verbose[i].c_str());
      return false;
    }
  }
  return true;
}

// With FTW_DEPTH a directory is reported as FTW_DP after its contents, so rmdir finds it empty. A
// non-zero result ends the walk.
int faroxRemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

void faroxRemoveTree(const std::string& dir) {
  // FTW_PHYS keeps the walk from following symbolic links: the link itself is removed, not its
  // target. 16 limits the directories held open at a time.
  if (!dir.empty()) nftw(dir.c_str(), faroxRemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// A fresh directory of the block's own (0700) for one unpacking.
std::string faroxUnpackDir() {
  std::string tmpl = genBoardPathStr("/tmp") + "/.farox-usb.XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so it needs a writable, zero-terminated
  // copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[GwDecompress] no unpacking directory under /tmp: %s", strerror(errno));
    return "";
  }
  return buf.data();
}

void faroxSendUsbResult(const char* fn, int32_t err, const std::string& image) {
  GwUpgradeResponse rs;
  memset(&rs, 0, sizeof rs);
  rs.boardType = faroxBoardType;
  rs.position = 0;
  rs.errType = err;
  rs.result = err == FAROX_ERR_NONE ? FAROX_RESULT_OK : FAROX_RESULT_FAIL;
  // Empty when the procedure failed before an image was found; a name too long for the field is
  // cut.
  snprintf(rs.path, sizeof rs.path, "%s", image.c_str());
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Send Msg >> BoardType: %d, position: %d, Result: %d, errType: %d", fn,
       rs.boardType, rs.position, int(rs.result), rs.errType);
  if (!faroxSendToWirl(&rs, sizeof rs, OAMS_rsGwUpgrade))
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] sendMsgtoExt(GWIRL, &GwUpgradeResponse) - fail", fn);
}

// A stick carries the package alone: its MD5 memo guards it.  A checksum
// file beside it is checked, and a mismatch refuses the package.
int32_t faroxUsbCheck(const char* fn, const std::string& name) {
  std::string shaName = faroxShaName(name);
  std::string shaShown = std::string(FAROX_USB_DIR) + "/" + shaName;
  struct stat st;
  // Only a file that does not exist counts as absent. Any other lstat error, or a link that leads
  // nowhere, goes on to the digest check, which fails when it cannot read the file.
  if (lstat(faroxUsbPath(shaName).c_str(), &st) != 0 && errno == ENOENT) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] no checksum file %s: package installed unchecked", fn, shaShown.c_str());
    return FAROX_ERR_NONE;
  }
  int32_t err = faroxCheckDigest(faroxUsbPath(name), faroxUsbPath(shaName), std::string(FAROX_USB_DIR) + "/" + name,
                                 shaShown);
  if (err != FAROX_ERR_NONE) ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwCheck() >> FAIL", fn);
  return err;
}

// Checksum, unpacking and install: the error type, the image's name in
// *image.
int32_t faroxUsbInstall(const char* fn, const std::string& name, std::string* image) {
  int32_t err = faroxUsbCheck(fn, name);
  if (err != FAROX_ERR_NONE) return err;
  std::string dir = faroxUnpackDir();
  if (dir.empty()) return FAROX_ERR_UNPACK;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwDecompress(%s)", fn, name.c_str());
  err = GwDecompress(name, dir, image);
  if (err == FAROX_ERR_NONE) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwDecompress() >> SUCCESS", fn);
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwUpgrade(%s)", fn, image->c_str());
    // The image lies inside the unpacking directory, so that directory may be removed only after
    // the install command has returned.
    err = faroxInstall(dir + "/" + *image, *image);
    if (err == FAROX_ERR_NONE)
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwUpgrade() >> SUCCESS", fn);
    else
      ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwUpgrade() >> FAIL", fn);
  } else {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] GwDecompress() >> FAIL", fn);
  }
  // Reached after a failed unpacking as well, so partly written files do not pile up under /tmp.
  faroxRemoveTree(dir);
  return err;
}

}  // namespace

int GetFileNameByPattern(const std::string& pattern, std::string* name) {
  static const char FN[] = "GetFileNameByPattern";
  size_t slash = pattern.rfind('/');
  if (slash == std::string::npos) return 0;
  std::string dir = pattern.substr(0, slash);
  std::string glob = pattern.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] opendir(%s): fail", FN, dir.c_str());
    return 0;
  }
  std::string best;
  while (dirent* e = readdir(d)) {
    // FNM_PERIOD keeps a leading wildcard from matching hidden files.
    if (fnmatch(glob.c_str(), e->d_name, FNM_PERIOD) != 0 || strlen(e->d_name) > FAROX_USB_NAME_MAX) continue;
    struct stat st;
    // lstat does not follow links, so a symbolic link is skipped even when it points to a regular
    // file.
    if (lstat((dir + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Plain byte comparison, not by number: "ozt-sys9.tgz" wins over "ozt-sys10.tgz" because '9'
    // is above '1'.
    if (best.empty() || strcmp(e->d_name, best.c_str()) > 0) best = e->d_name;
  }
  closedir(d);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] result: [%s:%zu]", FN, best.c_str(), best.size());
  if (best.empty()) return 0;
  *name = best;
  return 1;
}

// A 0 has two meanings that the caller tells apart by *digest: filled for a package that differs
// from the memo, empty for one that could not be read.
int IsPrevPkgName(const std::string& packageName, std::string* digest) {
  static const char FN[] = "IsPrevPkgName";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  if (!faroxMd5Hex(faroxUsbPath(packageName), digest)) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] md5sum >> %s/%s cannot be read: %s", FN, FAROX_USB_DIR, packageName.c_str(),
         strerror(errno));
    digest->clear();
    return 0;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] md5sum >> result: %s", FN, digest->c_str());
  std::string prev = faroxMemoDigest();
  // The length test rejects a missing, empty or cut memo before the digits are compared.
  if (prev.size() == FAROX_MD5_HEX && prev == *digest) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] compare >> eqaul", FN);
    return 1;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] compare >> not equal", FN);
  return 0;
}

int GwDecompress(const std::string& packageName, const std::string& dir, std::string* image) {
  static const char FN[] = "GwDecompress";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  std::string pkg = faroxUsbPath(packageName);
  if (!faroxMembersOk(FN, pkg)) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] decompress >> fail", FN);
    return FAROX_ERR_UNPACK;
  }
  // The unpacked files belong to the user running tar and get their modes through the umask,
  // whatever the archive records.
  int status = faroxRun({"tar", "-xzf", pkg, "-C", dir, "--no-same-owner", "--no-same-permissions"});
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] decompress >> result: %d", FN, status);
  if (status != 0) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] decompress >> fail", FN);
    return FAROX_ERR_UNPACK;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] decompress >> success", FN);
  // Searches the top level of dir only, so an image packed in a subdirectory counts as a failed
  // unpacking. A leftover image in dir could be picked instead, hence the need for an empty one.
  if (!GetFileNameByPattern(dir + "/ozt-sysn*.img", image)) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] decompress >> fail", FN);
    return FAROX_ERR_UNPACK;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] decompress >> %s", FN, image->c_str());
  return FAROX_ERR_NONE;
}

void UsbUpgradeNpu(const std::string& packageName) {
  static const char FN[] = "UsbUpgradeNpu";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  std::string digest;
  if (IsPrevPkgName(packageName, &digest)) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] already upgraded >> Package: %s", FN, packageName.c_str());
    return;
  }
  // An unreadable package is not counted as a failure, so a later check simply tries again.
  if (digest.empty()) return;
  // A digest seen for the first time starts at 0. The reference stays valid while other entries
  // change, but not past the erase below.
  int& failures = faroxUsbFailures[digest];
  if (failures >= FAROX_USB_MAX_TRIES) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] failed %d times, not tried again >> Package: %s", FN, failures,
         packageName.c_str());
    return;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] usb upgrade start >> Package: %s", FN, packageName.c_str());
  // Every path from here must reach the matching call with 0, which is why the install's error is
  // only evaluated after it.
  SendLongTimeProcToDowke(1);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] Recv Msg >> Package: %s", FN, packageName.c_str());
  std::string image;
  int32_t err = faroxUsbInstall(FN, packageName, &image);
  faroxSendUsbResult(FN, err, image);
  SendLongTimeProcToDowke(0);
  if (err != FAROX_ERR_NONE) {
    ++failures;
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] My BoardType=%d, position=%d >> UPGRADE FAIL (%s)", FN, faroxBoardType, 0,
         image.c_str());
    // Equality makes this line appear once, on the third failure; later checks return at the limit
    // test above.
    if (failures == FAROX_USB_MAX_TRIES)
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] Package %s failed %d times: not tried again", FN, packageName.c_str(),
           failures);
    return;
  }
  faroxUsbFailures.erase(digest);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] My BoardType=%d, position=%d >> UPGRADE SUCCESS (%s)", FN, faroxBoardType, 0,
       image.c_str());
  // Must come before the reboot: the failure counts end with the process, and only the memo tells
  // the restarted unit that this package is already installed.
  faroxWriteMemo(digest, packageName);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] GwReboot()", FN);
  GWReboot();
}

// The upgrade runs inside this callback, so it returns only when the attempt is over. info serves
// the log line alone and may be null.
int32_t cbCheckUSB(SkPTmCbInfo* info) {
  static const char FN[] = "cbCheckUSB";
  CmFuncTrace trace(FN, __FILE__, __LINE__);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] skPTm->mTmID=%d", FN, info != nullptr ? int(info->mTmId) : 0);
  struct stat st;
  // No stick directory is the normal idle case and ends the check without a message.
  if (stat(genBoardPathStr(FAROX_USB_DIR).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  std::string pattern = std::string(FAROX_USB_DIR) + "/ozt-sys*.tgz";
  std::string name;
  if (GetFileNameByPattern(genBoardPathStr(FAROX_USB_DIR) + "/ozt-sys*.tgz", &name)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Package(%s) Found (Pattern:%s)", FN, name.c_str(), pattern.c_str());
    UsbUpgradeNpu(name);
  } else {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] Package Not Found (Pattern:%s)", FN, pattern.c_str());
  }
  return 1;
}

// A package that had reached its limit gets three new tries; the memo on disk stays, so an
// installed package is still skipped.
void faroxUsbReset() { faroxUsbFailures.clear(); }
