#include "sec/SecKey.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ulog/ULog.h"

namespace {

// The key of every program of the system when no key file is set.
constexpr char SEC_CFG_KEY_BUILTIN[] = "mkqzwtpr58203916";
constexpr size_t KEY_MIN = 16;
constexpr size_t KEY_MAX = SEC_CFG_KEY_SIZE - 1;

// Opens the key file and checks that it is the user's own and that only
// its owner can use it.  Opened
// without blocking, so a fifo in its place cannot stall the reader.
int secKeyFileOpen(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "secCfgKeyText: key file(%s) open fail. err(%d,%s)", path, errno,
         strerror(errno));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "secCfgKeyText: key file(%s) is not a regular file", path);
    close(fd);
    return -1;
  }
  // A file of another user could have been put there by that user.
  if (st.st_uid != geteuid()) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "secCfgKeyText: key file(%s) owner(%u) is not the user(%u), refused", path,
         static_cast<unsigned>(st.st_uid), static_cast<unsigned>(geteuid()));
    close(fd);
    return -1;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "secCfgKeyText: key file(%s) mode(%04o) open to group or other, refused", path,
         static_cast<unsigned>(st.st_mode & 07777));
    close(fd);
    return -1;
  }
  return fd;
}

// Reads the first line of the key file (a line end stripped) into key.
int secKeyFileRead(const char* path, int fd, char* key) {
  char buf[KEY_MAX + 3];  // the longest key, "\r\n", and one more to see a long line
  size_t got = 0;
  while (got < sizeof buf) {
    ssize_t n = read(fd, buf + got, sizeof buf - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "secCfgKeyText: key file(%s) read fail. err(%d,%s)", path, errno,
           strerror(errno));
      OPENSSL_cleanse(buf, sizeof buf);
      return 0;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (memchr(buf, '\n', got) != nullptr) break;
  }
  const char* nl = static_cast<const char*>(memchr(buf, '\n', got));
  if (nl == nullptr && got == sizeof buf) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "secCfgKeyText: key file(%s) key longer than %zu characters", path,
         KEY_MAX);
    OPENSSL_cleanse(buf, sizeof buf);
    return 0;
  }
  size_t len = (nl != nullptr) ? static_cast<size_t>(nl - buf) : got;
  if (nl != nullptr && len > 0 && buf[len - 1] == '\r') --len;
  int ok = len >= KEY_MIN && len <= KEY_MAX && memchr(buf, '\0', len) == nullptr;
  if (ok) {
    memcpy(key, buf, len);
    key[len] = '\0';
  } else {
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "secCfgKeyText: key file(%s) key of %zu characters, not 16 to 32 text characters", path,
         len);
  }
  OPENSSL_cleanse(buf, sizeof buf);
  return ok;
}

}  // namespace

int secCfgKeyText(char* key, size_t cap) {
  if (key == nullptr || cap < SEC_CFG_KEY_SIZE) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "secCfgKeyText: key buffer too small(%zu)",
         key == nullptr ? 0 : cap);
    return 0;
  }
  key[0] = '\0';
  const char* path = getenv(SEC_CFG_KEY_ENV);
  if (path == nullptr || path[0] == '\0') {
    memcpy(key, SEC_CFG_KEY_BUILTIN, sizeof SEC_CFG_KEY_BUILTIN);
    return 1;
  }
  int fd = secKeyFileOpen(path);
  if (fd < 0) return 0;
  int ok = secKeyFileRead(path, fd, key);
  close(fd);
  return ok;
}
