// File operations of the messaging-server utilities: removal, touch, delete
// and link with retries, move, append.  Nothing here runs a shell: names
// reach the kernel exactly as given, so blanks, "*" or "$(...)" in a name
// are just characters of that name.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dwoutil.h"

namespace {

const int kDeleteTries = 61;
const int kLinkTries = 31;
const useconds_t kRetryPause = 1000;

int removeEntry(const char* path, const struct stat*, int type, struct FTW*) {
  return type == FTW_DP ? rmdir(path) : unlink(path);
}

// Removes a file, a link (never what it points to) or a whole directory tree.
void removeTree(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlink(path);
    return;
  }
  nftw(path, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool copyData(int from, int to) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!writeAll(to, buf, static_cast<size_t>(n))) return false;
  }
}

// rename cannot cross file systems: the data goes to a temporary name
// beside dest first, so dest is replaced whole or not at all, and the source
// is removed only once the copy is on disk.
int moveAcross(const char* src, const char* dest) {
  int in = open(src, O_RDONLY | O_CLOEXEC);
  if (in < 0) return -1;
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return -1;
  }
  std::string pattern = std::string(dest) + ".XXXXXX";
  std::vector<char> tmp(pattern.begin(), pattern.end());
  tmp.push_back('\0');
  int out = mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    close(in);
    return -1;
  }
  bool ok = fchmod(out, st.st_mode & 07777) == 0 && copyData(in, out);
  ok = fsync(out) == 0 && ok;
  ok = close(out) == 0 && ok;
  close(in);
  if (!ok || rename(tmp.data(), dest) != 0) {
    unlink(tmp.data());
    return -1;
  }
  unlink(src);
  return 0;
}

}  // namespace

int dwo_unlink(const char* path) {
  if (path == nullptr) return 0;
  DWO_LOG(1, "call ntsystem(rm -rf %.2040s)", path);
  removeTree(path);
  return 0;
}

int dwo_touch(const char* path) {
  if (path == nullptr) return 0;
  DWO_LOG(0, "call ntsystem(touch %.2040s)", path);
  int fd = open(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd >= 0) {
    futimens(fd, nullptr);
    close(fd);
  }
  return 0;
}

int dwo_delete(const char* path) {
  if (path == nullptr) return -1;
  int rc = -1;
  for (int i = 0; i < kDeleteTries; ++i) {
    if (i > 0) usleep(kRetryPause);
    rc = unlink(path);
    if (rc == 0 || errno == ENOENT) return 0;  // a missing file is as good as removed
  }
  DWO_LOG(1, "unlink(%s) -> nRet=%d ; error", path, rc);
  return rc;
}

int dwo_copy(const char* src, const char* dest) {
  int rc = dwo_delete(dest);
  if (rc < 0) return rc;
  for (int i = 0; i < kLinkTries; ++i) {
    if (i > 0) usleep(kRetryPause);
    DWO_LOG(1, "call link(src=[%s], dest=[%s])", src, dest);
    rc = link(src, dest);
    if (rc == 0) return 0;
  }
  DWO_LOG(1, "link(%s,%s) -> nRet=%d ; error", src, dest, rc);
  return rc;
}

int dwo_move(const char* src, const char* dest) {
  if (src == nullptr || dest == nullptr) return -1;
  // dest stays until rename replaces it, so a failed move loses nothing.
  int rc = rename(src, dest);
  if (rc == 0) return 0;
  int why = errno;
  DWO_LOG(1, "fail rename(src=[%s], dest=[%s]) -> nRet=%d", src, dest, rc);
  if (why != EXDEV) return -1;
  DWO_LOG(1, "call dwo_copy(src=[%s], dest=[%s])", src, dest);
  rc = moveAcross(src, dest);
  if (rc != 0) DWO_LOG(1, "copy across file systems (src=[%s], dest=[%s]) failed", src, dest);
  return rc;
}

int write_file(const char* path, const void* bytes, int n) {
  DWO_LOG(1, "filename=[%s]", path != nullptr ? path : "");
  FILE* fp = path != nullptr ? fopen(path, "ae") : nullptr;
  if (fp == nullptr) {
    DWO_LOG(1, "fopen(%s,a) error.", path != nullptr ? path : "");
    return -1;
  }
  size_t want = n > 0 && bytes != nullptr ? static_cast<size_t>(n) : 0;
  size_t written = want > 0 ? fwrite(bytes, 1, want, fp) : 0;
  // A short write or a failing flush at close lost bytes: not a success.
  bool closed = fclose(fp) == 0;
  if (written == 0 || written != want || !closed) {
    DWO_LOG(1, "fwrite() error.");
    return -2;
  }
  return 0;
}
