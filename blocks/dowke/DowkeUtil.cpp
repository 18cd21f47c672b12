/*
 * Gives the supervisor its helpers for processes, block lookups, board files, the time zone and a
 * system restart. Programs are started by fork and exec from an argument list, with no shell
 * between, and the caller is blocked until they end; the child first drops the supervisor's
 * descriptors and signal settings. Running processes are found by reading /proc. Signals to blocks
 * go through FN_KillPid, which looks the pid up in the block table first. Board files are opened
 * under the path that genBoardPathStr gives.
 */
#include "DowkeUtil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DowkeLogLevel.h"
#include "DowkePriority.h"
#include "DowkeRelay.h"
#include "DowkeService.h"
#include "DowkeSockWatch.h"
#include "DowkeTimeZone.h"
#include "DowkeMsg.h"
#include "DowkeState.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmUtil.h"
#include "cm/CmUtilTime.h"
#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

namespace {

constexpr int DOWKE_SIG_LAST = 64;
constexpr unsigned DOWKE_CLOSE_FALLBACK = 1024;
constexpr int DOWKE_EXEC_FAILED = 127;
constexpr size_t DOWKE_CMDLINE_READ = 4096;
constexpr time_t DOWKE_TIME_JUMP = 10;

// Words whose presence in a process's command line keeps it from being
// counted: viewers, shells and listeners that merely mention the name.
const char* const dowkeCountFilters[] = {"grep", "log", "tail", "cat", "more", "vi", "ksh", "LISTENER"};

// Leaves only the standard streams, so a started program does not hold the supervisor's sockets
// and files open. When close_range fails, descriptors 3 to 1023 are closed one by one.
void dowkeCloseFrom3() {
  if (close_range(3, ~0U, 0) == 0) return;
  for (unsigned fd = 3; fd < DOWKE_CLOSE_FALLBACK; ++fd) close(int(fd));
}

void dowkeDefaultSignals() {
  // Ignored signals and the signal mask survive exec, so both are undone here. The handlers go
  // before the unblocking, or a waiting signal could still run the supervisor's handler in the
  // child.
  for (int sig = 1; sig <= DOWKE_SIG_LAST; ++sig) signal(sig, SIG_DFL);  // KILL, STOP and reserved ones refuse
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
}

// A child that keeps its parent's standard streams (as system() would).
pid_t dowkeSpawn(const char* const* argv, bool quiet) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (quiet) {
    dowkeChildReset();
  } else {
    dowkeCloseFrom3();
    dowkeDefaultSignals();
  }
  execvp(argv[0], const_cast<char* const*>(argv));
  // Reached only when exec failed. _exit skips the exit handlers and the buffered output inherited
  // from the parent.
  _exit(DOWKE_EXEC_FAILED);
}

int dowkeWaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// The exit status as a shell reports it ($?).
int dowkeShellStatus(int status) {
  // Exit code 3 gives 3, death by SIGKILL gives 137 (128 + 9), and a failed wait counts as 127.
  if (status < 0) return DOWKE_EXEC_FAILED;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 255;
}

// The process's command line with its words joined by blanks; for a
// process without one (a kernel thread) its name in brackets, as ps shows it.
std::string dowkeProcCmdline(const char* pid) {
  std::string path = std::string("/proc/") + pid + "/cmdline";
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[DOWKE_CMDLINE_READ];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    // The words in cmdline end with a zero byte: "vi\0a.txt\0" becomes "vi a.txt". Text beyond the
    // first 4096 bytes is not seen.
    for (ssize_t j = 0; j < n; ++j) text += buf[j] == '\0' ? ' ' : buf[j];
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  if (!text.empty()) return text;
  path = std::string("/proc/") + pid + "/comm";
  FILE* f = fopen(path.c_str(), "re");
  if (f == nullptr) return text;
  char name[64] = "";
  if (fgets(name, sizeof name, f) != nullptr) {
    name[strcspn(name, "\n")] = '\0';
    text = std::string("[") + name + "]";
  }
  fclose(f);
  return text;
}

bool dowkeLineMatches(const std::string& line, const char* name, const char* const* filters, size_t filterCount) {
  // Both tests are plain substring searches: "abc" is found in "/bin/abcd", and the filter "log"
  // rejects a line with "logger".
  if (line.find(name) == std::string::npos) return false;
  for (size_t n = 0; n < filterCount; ++n)
    if (line.find(filters[n]) != std::string::npos) return false;
  return true;
}

void dowkeCountOne(pid_t, void* user) { ++*static_cast<int*>(user); }

bool dowkeAllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The number at the start of the first line of a board file; false (with
// the warning) when the file cannot be opened or has no line.
bool dowkeUnitFileNumber(const char* name, int* number) {
  std::string path = genBoardPathStr((std::string("/GW/config/") + name).c_str());
  FILE* f = fopen(path.c_str(), "re");
  if (f == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "Error :Cannot open /GW/config/%s", name);
    return false;
  }
  char line[127];
  char* got = fgets(line, sizeof line, f);
  fclose(f);
  if (got == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "Error : Cannot read /GW/config/%s", name);
    return false;
  }
  *number = atoi(line);
  return true;
}

// Service-status entry of a unit kind that counts its boards: the board's
// number plus the kind's offset.  The NPU's configuration block addresses
// PRU and VPU boards by these very entries, so they may coincide (PRU n and
// VPU n share entry n + 1); only an entry outside the table is refused.
constexpr int DOWKE_SVC_PRU_VPU_OFFSET = 1, DOWKE_SVC_ECU_OFFSET = 5;

int dowkeServiceIndex(const char* file, int offset) {
  int number = 0;
  if (!dowkeUnitFileNumber(file, &number)) return -1;
  // Board 3 gives entry 4 for a PRU and entry 8 for an ECU. ECU board 7 gives 12, past the last
  // entry 11, and is refused.
  long index = long(number) + offset;
  if (index < 0 || index >= DOWKE_SERVICE_SLOTS) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "Error : board number %d of /GW/config/%s has no service-status entry", number, file);
    return -1;
  }
  return int(index);
}

// The zone name /etc/localtime points at: the resolved path from its 21st
// character on (what follows "/usr/share/zoneinfo/").
bool dowkeReadZone(char* zone, size_t cap) {
  std::string link = genBoardPathStr("/etc/localtime");
  char target[PATH_MAX];
  // realpath fails when the zone file does not exist; the link's own text is then used.
  if (realpath(link.c_str(), target) == nullptr) {
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = '\0';
  }
  // "/usr/share/zoneinfo/" is 20 characters long, so "/usr/share/zoneinfo/Europe/Paris" yields
  // "Europe/Paris". A target with nothing after the prefix, or a name that does not fit with its
  // terminator, is refused.
  constexpr size_t zoneFrom = 20;
  size_t len = strlen(target);
  if (len <= zoneFrom || len - zoneFrom >= cap) return false;
  memcpy(zone, target + zoneFrom, len - zoneFrom + 1);
  zone[strcspn(zone, "\r\n")] = '\0';
  zone[strcspn(zone, " ")] = '\0';
  return true;
}

}  // namespace

// Meant for a child between fork and exec; in the supervisor it would close the supervisor's own
// connections.
int dowkeChildReset() {
  int ok = 1;
  close(0);
  close(1);
  close(2);
  // With 0 closed, open takes the lowest free number, so /dev/null normally lands on 0 and is then
  // copied to 1 and 2. If it cannot be opened, the rest of the reset still runs and the result is
  // 0.
  int fd = open("/dev/null", O_RDWR);
  if (fd < 0) {
    ok = 0;
  } else if (fd != 0) {
    dup2(fd, 0);
    close(fd);
  }
  dup2(0, 1);
  dup2(0, 2);
  dowkeCloseFrom3();
  dowkeDefaultSignals();
  return ok;
}

std::string dowkeJoinArgv(const char* const* argv) {
  std::string text;
  for (const char* const* p = argv; p != nullptr && *p != nullptr; ++p) {
    if (!text.empty()) text += ' ';
    text += *p;
  }
  return text;
}

int RunCommand(const char* const* argv) {
  CmFuncTrace trace("RunCommand", __FILE__, __LINE__);
  std::string text = dowkeJoinArgv(argv);
  pid_t pid = (argv != nullptr && argv[0] != nullptr) ? dowkeSpawn(argv, true) : -1;
  // Covers an empty argument list and a failed fork. A program that cannot be executed was still
  // forked, so it ends as RUNCMD_FAIL with status 127.
  if (pid < 0) {
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] popen(%s): fail", "RunCommand", text.c_str());
    return RUNCMD_NO_PIPE;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] popen(%s): succ", "RunCommand", text.c_str());
  int status = dowkeShellStatus(dowkeWaitFor(pid));
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[%s] result: %d", "RunCommand", status);
  if (status == 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] command(%s): succ", "RunCommand", text.c_str());
    return RUNCMD_OK;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] command(%s): fail", "RunCommand", text.c_str());
  return RUNCMD_FAIL;
}

// Returns the raw wait status, not the exit code: a program that exits with 1 gives 256 here,
// while 0 still means success.
int dowkeRunProgram(const char* const* argv) {
  if (argv == nullptr || argv[0] == nullptr) return -1;
  pid_t pid = dowkeSpawn(argv, false);
  if (pid < 0) return -1;
  return dowkeWaitFor(pid);
}

int dowkeEachProcess(const char* name, const char* const* filters, size_t filterCount, void (*fn)(pid_t, void*),
                     void* user) {
  if (name == nullptr) return -1;
  DIR* d = opendir("/proc");
  if (d == nullptr) return -1;
  int count = 0;
  for (struct dirent* ent = readdir(d); ent != nullptr; ent = readdir(d)) {
    // The purely numeric entries of /proc are the processes. The supervisor's own entry is not
    // left out, so it matches too when its command line contains the name.
    if (!dowkeAllDigits(ent->d_name)) continue;
    if (!dowkeLineMatches(dowkeProcCmdline(ent->d_name), name, filters, filterCount)) continue;
    ++count;
    if (fn != nullptr) fn(pid_t(atoi(ent->d_name)), user);
  }
  closedir(d);
  return count;
}

int FN_CountProcess(const char* name) {
  int count = 0;
  if (dowkeEachProcess(name, dowkeCountFilters, sizeof dowkeCountFilters / sizeof dowkeCountFilters[0], dowkeCountOne,
                       &count) < 0)
    return -1;
  return count;
}

bool dowkeProcessAlive(pid_t pid) {
  if (pid <= 0) return false;
  // An own child that has ended but is not collected yet still answers
  // kill(pid, 0); it is no longer running.
  siginfo_t info;
  memset(&info, 0, sizeof info);
  // WNOWAIT leaves the ended child uncollected, so its exit status is still there for the code
  // that waits for it.
  if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) return false;
  return kill(pid, 0) == 0;
}

int FN_KillPid(pid_t pid, uint8_t sig) {
  int32_t i = 0, k = 0;
  // kill would take 0 or a negative pid as a process group, so those are refused, as is a pid that
  // belongs to no block. The result is 0 in every case and tells the caller nothing.
  if (pid <= 0 || !FN_FindEntryByPid(pid, &i, &k)) return 0;
  if (kill(pid, 0) != 0) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "Kill -%d %d", int(sig), int(pid));
  kill(pid, sig);
  return 0;
}

uint32_t FN_GetEntIdByName(const char* name) {
  int32_t i = 0, k = 0;
  if (!FN_FindEntryByName(&i, &k, name)) return 0;
  uint32_t entId = dowkeLoad(i, k).blk.entityID;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "Entity ID of Block Found [%d]", int(entId));
  return entId;
}

int FN_FindEntryByName(int32_t* i, int32_t* k, const char* name) {
  // The first match in table order wins; without one the indexes stay untouched, so the result
  // must be tested before they are used.
  if (name == nullptr) return 0;
  for (int32_t s = 0; s < MAX_SECTION; ++s) {
    for (int32_t e = 0; e < dowkeEntryCount(s); ++e) {
      if (strcmp(dowkeLoad(s, e).blk.blkName, name) != 0) continue;
      *i = s;
      *k = e;
      return 1;
    }
  }
  return 0;
}

int dowkeGetTimeZoneIdx() {
  CmFuncTrace trace("dowkeGetTimeZoneIdx", __FILE__, __LINE__);
  // The command is only logged; dowkeReadZone resolves the link itself.
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[dowkeGetTimeZoneIdx] Command is [%s]", "readlink -f /etc/localtime | cut -c 21-");
  char zone[128];
  if (!dowkeReadZone(zone, sizeof zone)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[dowkeGetTimeZoneIdx] Cannot Get Zone Information Data");
    return 0;
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[dowkeGetTimeZoneIdx] Zone Information[%s]", zone);
  int32_t row = cmUtilFindTimeZoneRow(zone);
  if (row < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[dowkeGetTimeZoneIdx] Zone(Country) and TimeZone[%s] Matching Fail", zone);
    return 0;
  }
  // Both indexes change together and only on a match. After a failure dowkeTimeZoneIdx keeps the
  // old row, which dowkeSetTimeZoneIdx then logs.
  dowkeTimeZoneIdx = row;
  cmTimeZoneIdx = row;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[dowkeGetTimeZoneIdx] Zone(Country) and TimeZone[%s] Matched [%d:%s]", zone, row,
       cmTimeZoneTable[row].zoneName);
  cmUtilPrintTimeZoneIdx();
  return 1;
}

int FN_GetUnitNumber() {
  // The NPU kinds and the GWU have fixed entries; the other units read their board number from a
  // file on each call, so -1 can also mean that the file is missing.
  switch (dowkeUnitType) {
    case CM_UNIT_NPU:
      return 0;
    case CM_UNIT_GWU:
    case CM_UNIT_NPU2:
      return 1;
    case CM_UNIT_ECU:
      return dowkeServiceIndex("ecu_info", DOWKE_SVC_ECU_OFFSET);
    case CM_UNIT_PRU1:
    case CM_UNIT_PRU2:
      return dowkeServiceIndex("pru_info", DOWKE_SVC_PRU_VPU_OFFSET);
    case CM_UNIT_VPU:
    case CM_UNIT_VPU2:
      return dowkeServiceIndex("vpu_info", DOWKE_SVC_PRU_VPU_OFFSET);
    default:
      return -1;
  }
}

int isExistFile(const char* path) {
  CmFuncTrace trace("isExistFile", __FILE__, __LINE__);
  std::string file = genBoardPathStr(path);
  FILE* f = file.empty() ? nullptr : fopen(file.c_str(), "re");
  if (f == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[isExistFile] File Not Created");
    return 0;
  }
  fclose(f);
  return 1;
}

void FN_SplitTail8(char* text, char* tail) {
  if (text == nullptr || tail == nullptr) return;
  size_t len = strlen(text);
  if (len < 8) {
    tail[0] = '\0';
    return;
  }
  // "name20240131" splits into "name" and "20240131"; a text under eight characters stays whole
  // and the tail is empty. The eight characters are copied without a terminator, which the
  // caller's buffer must provide.
  memcpy(tail, text + len - 8, 8);
  text[len - 8] = '\0';
}

void FN_TrimNewline(char* text) {
  if (text == nullptr) return;
  // Every newline at the end goes: "ab\n\n" becomes "ab", while "ab\r\n" keeps its carriage
  // return.
  size_t len = strlen(text);
  while (len > 0 && text[len - 1] == '\n') text[--len] = '\0';
}

void Send_Status() { CmFuncTrace trace("Send_Status", __FILE__, __LINE__); }

int dowkeGetDiskUsage() {
  CmFuncTrace trace("dowkeGetDiskUsage", __FILE__, __LINE__);
  return 0;
}

void dowkeSetBlkInfoToRmbShm(int32_t, int32_t) { CmFuncTrace trace("dowkeSetBlkInfoToRmbShm", __FILE__, __LINE__); }

int RebootSystem(int mode, const char* reason) {
  CmFuncTrace trace("RebootSystem", __FILE__, __LINE__);
  if (reason == nullptr)
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[RebootSystem] Rebooting reason is empty");
  else
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[RebootSystem] Rebooting reason : %s", reason);
  const char* arg = mode == DOWKE_REBOOT ? "rb" : "rs";
  ULOG(ULOG_CRIT, ULOG_CAT_APP,
       mode == DOWKE_REBOOT ? "[RebootSystem] Rebooting System" : "[RebootSystem] Restarting System");
  std::string script = genBoardPathStr(DOWKE_RESTART_SCRIPT);
  const char* argv[] = {script.c_str(), arg, nullptr};
  // The script is waited for. A non-zero status returns 0 to the caller; on success this never
  // returns, because the supervisor exits with status 1.
  if (dowkeRunProgram(argv) != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[RebootSystem] Fail : reboot system");
    return 0;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[RebootSystem] Rebooting Command [%s %s]", DOWKE_RESTART_SCRIPT, arg);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[RebootSystem] EXIT DOWKE PROCESS");
  exit(1);
}

int32_t dowkeCheckTimeChange(uintptr_t, void*, int32_t) {
  time_t prev = dowkePrevTime;
  dowkePrevTime = time(nullptr);
  // Reports steps of more than 10 seconds either way: 1000 to 1010 is silent, 1000 to 1011 is
  // logged. The time between two calls counts too, so a longer timer period would itself look like
  // a jump.
  if (dowkePrevTime - prev > DOWKE_TIME_JUMP || prev - dowkePrevTime > DOWKE_TIME_JUMP)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[dowkeCheckTimeChange] Time Changed : Prev[%d] Cur[%d]", int(prev),
         int(dowkePrevTime));
  return 1;
}
