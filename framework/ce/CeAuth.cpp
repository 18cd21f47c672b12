// The access multiplier of the connection handshake: built in, or read from
// an owner-only key file.
#include "ce/CeAuth.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ulog/ULog.h"

namespace {

// The multiplier of every program of the system when no key file is set.
// Odd, so that distinct entity ids never share an access code.
constexpr uint32_t CE_ACCESS_MULTIPLIER_BUILTIN = 0x2C9277B5;
constexpr size_t KEY_LINE_MAX = 24;  // "0x" and 8 digits, or 10 digits, with room to see a long line

// Opened without blocking, so a fifo in its place cannot stall the loop.
int ceKeyFileOpen(const char* path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ceAuthMultiplier: key file(%s) open fail. err(%d,%s)", path, err,
         strerror(err));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ceAuthMultiplier: key file(%s) is not a regular file", path);
    close(fd);
    return -1;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "ceAuthMultiplier: key file(%s) mode(%04o) open to group or other, refused",
         path, static_cast<unsigned>(st.st_mode & 07777));
    close(fd);
    return -1;
  }
  return fd;
}

// The first line as a number; the text itself is wiped before returning.
int ceKeyFileParse(const char* path, int fd, uint32_t* out) {
  char buf[KEY_LINE_MAX + 1];
  size_t got = 0;
  while (got < KEY_LINE_MAX) {
    ssize_t n = read(fd, buf + got, KEY_LINE_MAX - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
    if (memchr(buf, '\n', got) != nullptr) break;
  }
  buf[got] = '\0';
  char* nl = strpbrk(buf, "\r\n");
  if (nl != nullptr) *nl = '\0';
  int ok = 0;
  if (nl != nullptr || got < KEY_LINE_MAX) {
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(buf, &end, 0);
    ok = buf[0] >= '0' && buf[0] <= '9' && end != buf && *end == '\0' && errno == 0 && value != 0 &&
         value <= 0xFFFFFFFFull;
    if (ok) *out = uint32_t(value);
  }
  memset(buf, 0, sizeof buf);
  if (!ok)
    ULOG(ULOG_MAJ, ULOG_CAT_APP,
         "ceAuthMultiplier: key file(%s) first line is not a 32-bit number other than 0, refused", path);
  return ok;
}

}  // namespace

int ceAuthMultiplier(uint32_t* out) {
  if (out == nullptr) return 0;
  const char* path = getenv(CE_ACCESS_KEY_ENV);
  if (path == nullptr || path[0] == '\0') {
    *out = CE_ACCESS_MULTIPLIER_BUILTIN;
    return 1;
  }
  int fd = ceKeyFileOpen(path);
  if (fd < 0) return 0;
  int ok = ceKeyFileParse(path, fd, out);
  close(fd);
  return ok;
}

int ceAuthCode(uint32_t entId, uint32_t* code) {
  uint32_t mult = 0;
  if (code == nullptr || !ceAuthMultiplier(&mult)) return 0;
  *code = entId * mult;
  return 1;
}

int ceAuthCheck(const CeAuthRec* rec) {
  uint32_t code = 0;
  if (rec == nullptr || !ceAuthCode(rec->entId, &code)) return 0;
  return rec->accessId == code ? 1 : 0;
}
