#include "gen/GenRecordFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gen/GenErr.h"
#include "gen/GenFileMode.h"

namespace {

int genRecordOpen(const char* path) {
  return genOpen(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
}

// The file behind fd is full: it becomes the old piece, unless another
// writer moved it already.  The lock on the full file lets one writer do
// it; the others then find a new file under the name and leave it.
void genRecordTurn(const char* path, int fd) {
  if (flock(fd, LOCK_EX) != 0) return;
  struct stat held = {}, named = {};
  if (fstat(fd, &held) == 0 && stat(path, &named) == 0 && held.st_ino == named.st_ino &&
      held.st_dev == named.st_dev) {
    std::string old = std::string(path) + ".1";
    rename(path, old.c_str());
  }
  flock(fd, LOCK_UN);
}

}  // namespace

long genRecordMax() {
  const char* text = getenv("KVR_RECORD_MAX_BYTES");
  if (text == nullptr || *text == '\0') return GEN_RECORD_MAX_DEFAULT;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  return *end == '\0' && n >= 0 ? n : GEN_RECORD_MAX_DEFAULT;
}

int genRecordAppend(const char* path, const char* text, size_t len) {
  int fd = genRecordOpen(path);
  if (fd < 0) {
    genErrSet("%s: %s", path, strerror(errno));
    return 0;
  }
  long max = genRecordMax();
  struct stat st = {};
  if (max > 0 && fstat(fd, &st) == 0 && st.st_size >= max) {
    genRecordTurn(path, fd);
    close(fd);
    fd = genRecordOpen(path);
    if (fd < 0) {
      genErrSet("%s: %s", path, strerror(errno));
      return 0;
    }
  }
  ssize_t done = write(fd, text, len);
  int saved = errno;
  close(fd);
  if (done != ssize_t(len)) {
    genErrSet("%s: %s", path, done < 0 ? strerror(saved) : "short write");
    return 0;
  }
  return 1;
}
