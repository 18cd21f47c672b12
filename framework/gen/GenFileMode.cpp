/*
 * Opens files so that group and others end up without write permission where the process can
 * arrange it. genFopen turns its mode text into open flags and goes through genOpen, which narrows
 * an existing file before the stream is built on the descriptor.
 */
#include "gen/GenFileMode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int genOpen(const char* path, int flags) {
  int fd = open(path, flags, GEN_FILE_MODE);
  if (fd < 0) return -1;
  struct stat st;
  // Only the owner may change a mode; a file of another user is left as is.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    int err = errno;
    if (fchmod(fd, genKeptMode(st.st_mode)) != 0) errno = err;  // best effort: the write itself still works
  }
  return fd;
}

FILE* genFopen(const char* path, const char* how) {
  if (path == nullptr || how == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int flags = 0;
  switch (how[0]) {
    case 'r':
      flags = 0;
      break;
    case 'w':
      flags = O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_CREAT | O_APPEND;
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  bool plus = strchr(how, '+') != nullptr;
  flags |= plus ? O_RDWR : (how[0] == 'r' ? O_RDONLY : O_WRONLY);
  if (strchr(how, 'e') != nullptr) flags |= O_CLOEXEC;
  int fd = genOpen(path, flags);
  if (fd < 0) return nullptr;
  // Creation, truncation and close-on-exec were settled by the open, so fdopen is told only the
  // letter and the plus.
  char fdHow[3] = {how[0], plus ? '+' : '\0', '\0'};
  FILE* stream = fdopen(fd, fdHow);
  if (stream == nullptr) {
    int err = errno;
    close(fd);
    errno = err;
  }
  return stream;
}

// The 07777 mask drops the file type bits: 0100666 becomes 0644.
mode_t genKeptMode(mode_t old) { return old & 07777 & ~mode_t(S_IWGRP | S_IWOTH); }

void genNarrowUmask() {
  // umask can only be read by setting it, hence two calls; a stricter 077 stays 077.
  mode_t old = umask(GEN_UMASK);
  umask(old | GEN_UMASK);
}
