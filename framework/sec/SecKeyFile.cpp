// The owner-only key files of the system's secrets.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sec/SecKey.h"
#include "ulog/ULog.h"

namespace {

// Opens the key file and checks that it is the user's own and that only its
// owner can use it.  Opened without blocking, so a fifo in its place cannot
// stall the reader, and without following a symbolic link in its place:
// whoever can write the link's directory could point it elsewhere.
int secKeyFileOpen(const char* path, const char* who) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP)
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s: key file(%s) is a symbolic link, refused", who, path);
    else
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s: key file(%s) open fail. err(%d,%s)", who, path, err, strerror(err));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s: key file(%s) is not a regular file", who, path);
    close(fd);
    return -1;
  }
  // A file of another user could have been put there by that user.
  if (st.st_uid != geteuid()) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s: key file(%s) owner(%u) is not the user(%u), refused", who, path,
         static_cast<unsigned>(st.st_uid), static_cast<unsigned>(geteuid()));
    close(fd);
    return -1;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s: key file(%s) mode(%04o) open to group or other, refused", who, path,
         static_cast<unsigned>(st.st_mode & 07777));
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int secReadKeyFile(const char* path, char* buf, size_t cap, const char* who) {
  if (who == nullptr) who = "secReadKeyFile";
  if (path == nullptr || buf == nullptr || cap == 0 || cap > SEC_KEY_LINE_MAX + 1) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s: key buffer of %zu bytes refused", who, buf == nullptr ? 0 : cap);
    return -1;
  }
  buf[0] = '\0';
  int fd = secKeyFileOpen(path, who);
  if (fd < 0) return -1;
  char line[SEC_KEY_LINE_MAX + 3];  // the longest line, "\r\n", and one more to see a long line
  const size_t want = cap - 1 + 3;
  size_t got = 0;
  int failed = 0;
  while (got < want) {
    ssize_t n = read(fd, line + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s: key file(%s) read fail. err(%d,%s)", who, path, err, strerror(err));
      failed = 1;
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (memchr(line, '\n', got) != nullptr) break;
  }
  close(fd);
  const char* nl = failed ? nullptr : static_cast<const char*>(memchr(line, '\n', got));
  size_t len = nl != nullptr ? static_cast<size_t>(nl - line) : got;
  if (nl != nullptr && len > 0 && line[len - 1] == '\r') --len;
  if (!failed && len > cap - 1) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s: key file(%s) first line longer than %zu characters", who, path, cap - 1);
    failed = 1;
  }
  if (!failed && memchr(line, '\0', len) != nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s: key file(%s) first line is not text", who, path);
    failed = 1;
  }
  if (!failed) {
    memcpy(buf, line, len);
    buf[len] = '\0';
  }
  OPENSSL_cleanse(line, sizeof line);
  return failed ? -1 : int(len);
}
