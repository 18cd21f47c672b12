// MAPI access windows of mailboxes: an access file per mailbox and address
// holds the time access was last granted; a registration file beside it
// stands for a registered client, which gets no window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dwoutil.h"

namespace {

const time_t kWindowSeconds = 5 * 60;
// The mail programs that read the access file may run under other users:
// a new file is readable and writable by all, whatever the umask (the
// process's umask itself is left as it is).  An existing file keeps its mode.
const mode_t kAccessFileMode = 0666;

int openAccessFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kAccessFileMode);
  if (fd >= 0) {
    fchmod(fd, kAccessFileMode);
    return fd;
  }
  return errno == EEXIST ? open(path, O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
}

// A mailbox or address names one file inside the email directory only.
bool safePart(const char* part) {
  return part != nullptr && strchr(part, '/') == nullptr && strcmp(part, ".") != 0 && strcmp(part, "..") != 0;
}

bool mapiPath(const char* mailbox, const char* address, const char* suffix, char* out, size_t cap) {
  if (!safePart(mailbox) || !safePart(address)) {
    DWO_LOG(1, "mailbox(%s) or address(%s) is not a plain name, refused", mailbox != nullptr ? mailbox : "",
            address != nullptr ? address : "");
    return false;
  }
  if (gsz_email_dir[0] == '\0' && get_base_dir() == nullptr) return false;
  int n = snprintf(out, cap, "%s/%s/%s%s", gsz_email_dir, mailbox, address, suffix);
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    DWO_LOG(1, "access file name too long, refused");
    return false;
  }
  return true;
}

}  // namespace

int setMAPIOK(const char* mailbox, const char* address) {
  char path[4096];
  if (!mapiPath(mailbox, address, ".acs", path, sizeof path)) return 0;
  int fd = openAccessFile(path);
  if (fd < 0) {
    DWO_LOG(1, "fopen(%s,w) error.", path);
    return 0;
  }
  char text[32];
  int n = snprintf(text, sizeof text, "%u", static_cast<unsigned>(time(nullptr)));
  if (write(fd, text, static_cast<size_t>(n)) != n) DWO_LOG(1, "fwrite() error.");
  close(fd);
  return 0;
}

time_t getMAPIAccessTime(const char* mailbox, const char* address) {
  char access[4096], reg[4096];
  if (!mapiPath(mailbox, address, ".acs", access, sizeof access) ||
      !mapiPath(mailbox, address, ".reg", reg, sizeof reg))
    return 0;
  FILE* fp = fopen(reg, "re");
  if (fp != nullptr) {
    fclose(fp);
    DWO_LOG(1, "szRegFile(%s) is. return0;.", reg);
    return 0;
  }
  char text[128] = {};
  if ((fp = fopen(access, "re")) == nullptr) {
    DWO_LOG(1, "fopen(%s,r) error.", access);
  } else {
    if (fread(text, 1, sizeof text - 1, fp) == 0 && ferror(fp)) DWO_LOG(1, "fread() error.");
    fclose(fp);
  }
  DWO_LOG(1, "szBuff:%s", text);
  time_t t = static_cast<time_t>(strtoul(text, nullptr, 10));
  DWO_LOG(1, "return t1:%lld", static_cast<long long>(t));
  return t;
}

int getMAPIOK(const char* mailbox, const char* address) {
  time_t t = getMAPIAccessTime(mailbox, address);
  DWO_LOG(1, "getMAPIAccessTime(%s,%s) -> taccess(%lld))", mailbox != nullptr ? mailbox : "",
          address != nullptr ? address : "", static_cast<long long>(t));
  int ok = 0;
  if (t > 0) {
    time_t now = time(nullptr);
    DWO_LOG(1, "time(0) -> tcurrent(%lld)", static_cast<long long>(now));
    if (now + kWindowSeconds < t) {
      DWO_LOG(1, "Invalid time -> setMAPIOK(%s:%s);", mailbox, address);
      setMAPIOK(mailbox, address);
    } else if (now < t + kWindowSeconds) {
      ok = 1;
      DWO_LOG(1, "if( tacurrent(%lld) < taccess(%lld) + 5*60 ) -> nbRetMAPIOK :%d", static_cast<long long>(now),
              static_cast<long long>(t), ok);
    } else {
      char access[4096];
      mapiPath(mailbox, address, ".acs", access, sizeof access);
      DWO_LOG(1, "call unlink() <- szAccessFile: %s", access);
      unlink(access);
    }
  }
  DWO_LOG(3, "return nbRetMAPIOK(%d);", ok);
  return ok;
}
