/*
 * Ends a start-up that cannot go on, either by running a reboot command or by leaving a marker
 * file and ending the process. The dump call first deletes earlier dumps and then starts the dump
 * program. Both programs run from null-terminated argument arrays, so no shell parses a path.
 */
#include "teph_restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adapt/os_run.h"
#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

void (*tephExit)(int status) = exit;

namespace {

constexpr const char* TEPH_MSP_CORE_PREFIX = "mspcore";

// Earlier dumps go, each by its own name: nothing is matched by a shell.
void tephMspCoreUnlinkOld(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  size_t prefix = strlen(TEPH_MSP_CORE_PREFIX);
  for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
    if (strncmp(e->d_name, TEPH_MSP_CORE_PREFIX, prefix) != 0) continue;
    // Unlinking relative to the open directory needs no joined path, but it must come before
    // closedir. A failure is logged and the scan goes on.
    if (unlinkat(dirfd(d), e->d_name, 0) != 0)
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[TEPH] %s/%s not removed: %s", dir.c_str(), e->d_name, strerror(errno));
  }
  closedir(d);
}

}  // namespace

int tephSoftResetMark() {
  char path[PATH_MAX];
  if (genBoardPath(TEPH_SOFT_RESET_MARKER, path, sizeof path) == nullptr) return 0;
  // O_NOFOLLOW makes open fail on a symlink; without O_EXCL an existing marker is simply opened
  // again.
  int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[TEPH] %s not created: %s", TEPH_SOFT_RESET_MARKER, strerror(errno));
    return 0;
  }
  futimens(fd, nullptr);  // as touch does for a marker already there
  close(fd);
  return 1;
}

int tephMspCoreDump() {
  std::string core = genBoardPathStr(TEPH_MSP_CORE);
  std::string dir = core.substr(0, core.rfind('/'));
  tephMspCoreUnlinkOld(dir);
  std::string dump = "--dump=" + core;
  const char* const argv[] = {"msp-control", dump.c_str(), "-z9", nullptr};
  return oalRunArgv(argv);
}

void tephRestart(uint32_t rebootFlag) {
  // Only the low byte decides: 0x101 reboots, 0x100 ends the process.
  if ((rebootFlag & 0xFF) == 1) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Rebooting system");
    const char* const argv[] = {"reboot", nullptr};
    oalRunArgv(argv);
    return;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "Shutting down process");
  tephSoftResetMark();
  tephExit(1);
}
