/*
 * Keeps the present contents of a file reachable under a second name before the path is replaced.
 * uCfgBackupMake picks a free name and hard-links the file to it, and turns to uCfgBackupCopy when
 * the link is refused; the copy passes through cfgFillCopy, which sets the mode, moves the bytes
 * and syncs them. A hard link shares its data with the original, so the backup keeps the old
 * contents only if the path is then replaced by rename(), not written in place.
 */
#include "ucfg/UCfgBackup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "gen/GenFileMode.h"
#include "ulog/ULog.h"

namespace {

// Bounds the retries when another process takes the name between cfgFreeName's unlink() and the
// link().
constexpr int CFG_NAME_TRIES = 100;

// A name "<path>.XXXXXX" that nothing holds at the moment.  link() then
// claims it and refuses when another process got there first.
int cfgFreeName(const char* path, std::string* name) {
  *name = std::string(path) + ".XXXXXX";
  int fd = mkostemp(&(*name)[0], O_CLOEXEC);
  if (fd < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file open error: name(%s) e(%s)", name->c_str(), strerror(errno));
    return 0;
  }
  close(fd);
  // link() refuses an existing target, so the file that proved the name free has to go before the
  // name is returned.
  unlink(name->c_str());
  return 1;
}

// File systems without hard links (or that refuse one for this file).
bool cfgLinkRefused(int err) { return err == EPERM || err == ENOTSUP || err == EXDEV; }

int cfgWriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    // write() may take less than asked: 5000 of 8192 bytes leaves 3192 for the next turn.
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 1;
}

// Copies every byte of `in` into `out`; logs the side that failed.
int cfgCopyBytes(int in, const char* inName, int out, const char* outName) {
  char buf[8192];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ULOG(ULOG_MIN, ULOG_CAT_CFG, "file read error: name(%s) e(%s)", inName, strerror(errno));
      return 0;
    }
    if (n == 0) return 1;
    if (!cfgWriteAll(out, buf, static_cast<size_t>(n))) {
      ULOG(ULOG_MIN, ULOG_CAT_CFG, "file write error: name(%s) e(%s)", outName, strerror(errno));
      return 0;
    }
  }
}

// Fills the fresh file `out` with the contents and permissions of `in`.
int cfgFillCopy(int in, const char* path, int out, const char* name) {
  struct stat st;
  if (fstat(in, &st) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file read error: name(%s) e(%s)", path, strerror(errno));
    return 0;
  }
  // mkostemp() creates the file with mode 0600, so the source's permissions have to be carried
  // over explicitly.
  if (fchmod(out, genKeptMode(st.st_mode)) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file write error: name(%s) e(%s)", name, strerror(errno));
    return 0;
  }
  if (!cfgCopyBytes(in, path, out, name)) return 0;
  if (fsync(out) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file write error: name(%s) e(%s)", name, strerror(errno));
    return 0;
  }
  return 1;
}

}  // namespace

int uCfgBackupCopy(const char* path, std::string* name) {
  int in = open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file open error: name(%s) e(%s)", path, strerror(errno));
    return 0;
  }
  *name = std::string(path) + ".XXXXXX";
  int out = mkostemp(&(*name)[0], O_CLOEXEC);
  if (out < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file open error: name(%s) e(%s)", name->c_str(), strerror(errno));
    close(in);
    return 0;
  }
  int ok = cfgFillCopy(in, path, out, name->c_str());
  close(in);
  // close() runs even after a failure and can itself report a late write error; ok keeps a second
  // failure from being logged.
  if (close(out) != 0 && ok) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file write error: name(%s) e(%s)", name->c_str(), strerror(errno));
    ok = 0;
  }
  if (!ok) unlink(name->c_str());
  return ok;
}

int uCfgBackupMake(const char* path, std::string* name) {
  for (int tries = 0; tries < CFG_NAME_TRIES; ++tries) {
    if (!cfgFreeName(path, name)) return 0;
    if (link(path, name->c_str()) == 0) return 1;
    int err = errno;
    if (err == EEXIST) continue;
    if (cfgLinkRefused(err)) return uCfgBackupCopy(path, name);
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "rename() error: fname(%s->%s) e(%s)", path, name->c_str(), strerror(err));
    return 0;
  }
  // Reached only when each try ended in EEXIST, so that is the reason logged.
  ULOG(ULOG_MIN, ULOG_CAT_CFG, "rename() error: fname(%s->%s) e(%s)", path, name->c_str(), strerror(EEXIST));
  return 0;
}
