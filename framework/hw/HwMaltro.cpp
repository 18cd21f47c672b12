/*
 * Reads and rewrites integers in one ini file, which is checked for type, owner and mode on an
 * open descriptor before a value is taken from it.
 */
#include "hw/HwMaltro.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gen/GenBoardPath.h"
#include "ucfg/UCfg.h"

namespace {

constexpr const char* MALTRO_PATH = "/tmp/MALTRO.ini";
constexpr const char* MALTRO_DELIMS = " \t";

bool maltroTrusted(const struct stat& st) {
  // Mode 0644 passes, while 0664 fails on the group write bit.
  return S_ISREG(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The file opened without following a link and checked on the descriptor,
// so what is checked is what is read; -1 when unusable.
int maltroOpen() {
  int fd = open(genBoardPathStr(MALTRO_PATH).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !maltroTrusted(st)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

bool hwMaltroUsable() {
  int fd = maltroOpen();
  if (fd < 0) return false;
  close(fd);
  return true;
}

int hwMaltroGetInt(const char* section, const char* key, int32_t* value) {
  int fd = maltroOpen();
  if (fd < 0) return 0;
  char path[64];
  // The parser takes a path, so the open descriptor is named through /proc: descriptor 5 becomes
  // /proc/self/fd/5. It must stay open until uCfgGetInt has returned.
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int ok = uCfgGetInt(path, section, key, value, MALTRO_DELIMS);
  close(fd);
  return ok;
}

int hwMaltroSetInt(const char* section, const char* key, int32_t value) {
  if (!hwMaltroUsable()) return 0;
  return uCfgSetInt(genBoardPathStr(MALTRO_PATH).c_str(), section, key, value, MALTRO_DELIMS);
}
