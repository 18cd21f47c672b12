/*
 * Turns the load table into running child processes. LD_AllEntry reads the table, fills the
 * blkEntry record of each block in the own sections and arms one staggered start timer per block.
 * LD_RunEntry relies on that preparation: it joins the directory stored in the record with the
 * load command, builds an argument vector and forks, and the parent keeps the pid in the record.
 * The stop functions walk the same records, cancel pending starts and signal the blocks.
 */
#include "DowkeLoader.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "DowkeLogLevel.h"
#include "DowkePriority.h"
#include "DowkeRelay.h"
#include "DowkeService.h"
#include "DowkeSockWatch.h"
#include "DowkeTimeZone.h"
#include "DowkeSig.h"
#include "DowkeState.h"
#include "DowkeTimer.h"
#include "DowkeUtil.h"
#include "cm/CmFuncTrace.h"
#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

namespace {

constexpr int DOWKE_RUN_LINE_SIZE = 512;  // the command line of a block, terminator included
constexpr char DOWKE_FAIL_DIR[] = "/GW/fail";
constexpr char DOWKE_ARG_SEPS[] = " \t";

// Every entry of the start-up failure directory but the hidden ones and
// subdirectories, as "rm -f /GW/fail/*" would; a missing directory is no
// failure.
void dowkeEmptyFailDir() {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[LD_AllEntry] %s", "rm -f /GW/fail/*");
  std::string dir = genBoardPathStr(DOWKE_FAIL_DIR);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    if (errno != ENOENT) ULOG(ULOG_MAJ, ULOG_CAT_APP, "[LD_AllEntry] system(%s) Fail", "rm -f /GW/fail/*");
    return;
  }
  int dfd = dirfd(d);
  for (struct dirent* ent = readdir(d); ent != nullptr; ent = readdir(d)) {
    if (ent->d_name[0] == '.') continue;
    struct stat st;
    // Links are not followed, so a link to a directory is removed like a file while a real
    // directory stays.
    if (fstatat(dfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    unlinkat(dfd, ent->d_name, 0);
  }
  // closedir also closes dfd, which belongs to the directory stream.
  closedir(d);
}

// The name is compared without regard to case, and a matching section without entries does not
// count.
bool dowkeOwnSection(int32_t i) {
  return strcasecmp(swcSysLoad.sectionName[i], swcCurSysName) == 0 && dowkeEntryCount(i) > 0;
}

// The directory is expanded once here and kept in mDir, where LD_RunEntry takes it from at a
// start.
void dowkePrepareEntry(int32_t i, int32_t k) {
  BlkEntry& e = blkEntry[i][k];
  SwcLoadInfo& load = dowkeLoad(i, k);
  e.mActCnt = load.severity == SWC_SEV_ONES ? ACT_CNT_ONES : ACT_CNT_DEFAULT;
  e.mStatus = STATUS_RUN;
  FN_ChgEnvPara(load.blk.nameText, e.mDir, sizeof e.mDir);
  e.mTimer[TM_HEARTBEAT_CYCLE] = dowkeArmHeartbeatCycle(i, k);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "DOWKE LOADER LOAD %s [i=%d][k=%d]", load.command, i, k);
}

// Puts the record of a start that failed back to "no process", so that no old pid or loaded mark
// stays behind.
void dowkeClearRun(BlkEntry& e) {
  e.mPid = 0;
  e.mStatus = STATUS_DOWN;
  e.mBlkLoaded = 0;
  e.mLongTimeProc = 0;
}

// The child side of a block start; never returns.
[[noreturn]] void dowkeRunChild(char** argv, const char* line) {
  ULOG(ULOG_MIN, ULOG_CAT_APP, "Child pid %ld ppid %ld %s", long(getpid()), long(getppid()), line);
  // The log descriptor must not reach the block program.
  uLogCloseFd();
  if (!dowkeChildReset()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "#######################################");
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "File Open Error");
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "#######################################");
    // The lines above were logged after the first close, so the descriptor is closed once more
    // before the exec.
    uLogCloseFd();
  }
  // On success this does not return. argv[0] holds a "/" from dowkeProgramPath, so PATH is not
  // searched.
  execvp(argv[0], argv);
  // Saved at once, because the logging that follows may change errno.
  int err = errno;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "execvp(%s) fail: %s", argv[0], strerror(err));
  // _exit skips the exit handlers and stdio buffers inherited from the supervisor, which exit
  // would run and flush a second time.
  _exit(127);
}

// Text appended to an expansion result of fixed capacity.
struct DowkeDirText {
  char* out;
  size_t cap;
  size_t len;

  // The strict comparison keeps one byte for the terminator: with cap 8 and len 5, two more
  // characters fit and three do not.
  bool fits(size_t n) const { return len + n < cap; }
  void add(const char* text, size_t n) {
    memcpy(out + len, text, n);
    len += n;
    out[len] = '\0';
  }
};

// A variable's value is cut to what fits; a plain component that does not
// fit is left out.
void dowkeAddComponent(DowkeDirText* acc, const char* comp) {
  // A variable that is not set gives null, and its component is then added literally, "$"
  // included.
  const char* value = comp[0] == '$' ? getenv(comp + 1) : nullptr;
  if (value != nullptr) {
    size_t n = strlen(value);
    if (!acc->fits(n)) {
      n = acc->cap - 1 - acc->len;
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "Strlng Length Error");
    }
    acc->add(value, n);
    return;
  }
  size_t n = strlen(comp);
  if (!acc->fits(n)) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[FN_ChgEnvPara] STRING SiZE ERROR");
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[FN_ChgEnvPara] tmp[%s, %d]", acc->out, int(acc->len));
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[FN_ChgEnvPara] t[%s, %d]", comp, int(n));
    return;
  }
  acc->add(comp, n);
}

}  // namespace

// With HOME set to "/home/x", "$HOME/bin" becomes "/home/x/bin", and "GW//bin" becomes "/GW/bin"
// because strtok_r skips empty components. A null or empty text leaves an empty string.
void FN_ChgEnvPara(const char* text, char* out, size_t cap) {
  if (out == nullptr || cap == 0) return;
  if (cap > size_t(DOWKE_DIR_SIZE)) cap = DOWKE_DIR_SIZE;
  out[0] = '\0';
  if (text == nullptr) return;
  std::string work(text);
  DowkeDirText acc{out, cap, 0};
  bool first = true;
  char* save = nullptr;
  for (char* comp = strtok_r(&work[0], "/", &save); comp != nullptr; comp = strtok_r(nullptr, "/", &save)) {
    // Every component but a leading variable follows a "/".
    if (!(first && comp[0] == '$') && acc.fits(1)) acc.add("/", 1);
    dowkeAddComponent(&acc, comp);
    first = false;
  }
}

// Works in two passes, one to count the words and one to copy them. An empty line is no failure:
// it gives 0 and a vector holding just the null end.
int FN_makeargv(const char* line, char*** argvp) {
  if (argvp == nullptr) return -1;
  *argvp = nullptr;
  if (line == nullptr) return -1;
  std::string work(line);
  int count = 0;
  char* save = nullptr;
  for (char* w = strtok_r(&work[0], DOWKE_ARG_SEPS, &save); w != nullptr; w = strtok_r(nullptr, DOWKE_ARG_SEPS, &save))
    ++count;
  // The trailing () sets every slot to null, which ends the vector and lets FN_freeargv release a
  // partly filled one.
  char** argv = new (std::nothrow) char*[count + 1]();
  if (argv == nullptr) return -1;
  // strtok_r wrote terminators into the first copy, so the second pass needs the text afresh.
  work = line;
  int n = 0;
  for (char* w = strtok_r(&work[0], DOWKE_ARG_SEPS, &save); w != nullptr && n < count;
       w = strtok_r(nullptr, DOWKE_ARG_SEPS, &save)) {
    size_t len = strlen(w);
    argv[n] = new (std::nothrow) char[len + 1];
    if (argv[n] == nullptr) {
      FN_freeargv(argv);
      return -1;
    }
    memcpy(argv[n++], w, len + 1);
  }
  *argvp = argv;
  return n;
}

void FN_freeargv(char** argv) {
  if (argv == nullptr) return;
  for (char** p = argv; *p != nullptr; ++p) delete[] * p;
  delete[] argv;
}

std::string dowkeProgramPath(const char* dir, const char* command) {
  return std::string(dir) + "/" + std::string(command, strcspn(command, DOWKE_ARG_SEPS));
}

// For the directory "/GW/my bin" and the command "abc -i 0" the vector is "/GW/my bin/abc", "-i",
// "0" and null, and the result is 3. The caller releases it with FN_freeargv.
int dowkeMakeRunArgv(const char* dir, const char* command, char*** argvp) {
  if (argvp == nullptr) return -1;
  *argvp = nullptr;
  if (dir == nullptr || command == nullptr) return -1;
  char** rest = nullptr;
  int n = FN_makeargv(command + strcspn(command, DOWKE_ARG_SEPS), &rest);
  if (n < 0) return -1;
  const std::string program = dowkeProgramPath(dir, command);
  // Two slots more than the remaining words: one for the program, one for the null end.
  char** argv = new (std::nothrow) char*[n + 2]();
  char* first = new (std::nothrow) char[program.size() + 1];
  if (argv == nullptr || first == nullptr) {
    delete[] argv;
    delete[] first;
    FN_freeargv(rest);
    return -1;
  }
  memcpy(first, program.c_str(), program.size() + 1);
  argv[0] = first;
  // The words move over; only the vector that held them goes.
  for (int w = 0; w < n; ++w) argv[w + 1] = rest[w];
  // FN_freeargv would be wrong here, as it would also delete the words that argv now owns.
  delete[] rest;
  *argvp = argv;
  return n + 1;
}

void LD_AllEntry() {
  FN_SigBlock();
  CmFuncTrace trace("LD_AllEntry", __FILE__, __LINE__);
  dowkeEmptyFailDir();
  if (!uSwcGetLoadInfo(swcCurSysName)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "DowkeInit Fail");
    exit(0);
  }
  // All records are prepared before the first start timer is armed in the second loop.
  for (int32_t i = 0; i < MAX_SECTION; ++i) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[LD_AllEntry] section name :%s, mySysName : %s", swcSysLoad.sectionName[i],
         swcCurSysName);
    if (!dowkeOwnSection(i)) continue;
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k) dowkePrepareEntry(i, k);
  }
  // One block a second, in load order across the sections.
  int32_t delay = 1;
  for (int32_t i = 0; i < MAX_SECTION; ++i) {
    if (!dowkeOwnSection(i)) continue;
    // The delay is not reset between sections: own sections of 3 and 2 blocks start after 1, 2, 3
    // and then 4, 5 seconds.
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k, ++delay) {
      const SwcLoadInfo& load = dowkeLoad(i, k);
      ULOG(ULOG_MIN, ULOG_CAT_APP, "LD_AllEntry %s %s", load.blk.blkName, load.command);
      blkEntry[i][k].mTimer[TM_ACT_INTERVAL] = StartTimer(i, k, delay, TM_ACT_INTERVAL, 2);
    }
  }
  FN_SigUnblock();
  dowkeGetBlockPriority();
}

// A result of 1 says that the fork worked, not that the program runs: a failed exec shows only
// later, as a child that ended with status 127.
int LD_RunEntry(int32_t i, int32_t k) {
  BlkEntry& e = blkEntry[i][k];
  const SwcLoadInfo& load = dowkeLoad(i, k);
  e.mActByMmc = 0;
  char line[DOWKE_RUN_LINE_SIZE];
  int n = snprintf(line, sizeof line, "%s/%s", e.mDir, load.command);
  // snprintf returns the full length even when it cuts the text, so 511 characters pass and 512
  // are refused. The line itself serves the log and this limit; the program is started from argv.
  if (n < 0 || size_t(n) >= sizeof line) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "RUN %s/%s: command line longer than %d characters", e.mDir, load.command,
         DOWKE_RUN_LINE_SIZE - 1);
    dowkeClearRun(e);
    return 0;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, "RUN %s", line);
  char** argv = nullptr;
  if (dowkeMakeRunArgv(e.mDir, load.command, &argv) < 0 || argv == nullptr || argv[0] == nullptr ||
      argv[0][0] == '\0') {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Fail FN_makeargv");
    dowkeClearRun(e);
    FN_freeargv(argv);
    return 0;
  }
  // Checks for existence only; a file that may not be executed gets past this and fails in the
  // child's execvp.
  if (access(argv[0], F_OK) != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "not exist %s", argv[0]);
    FN_freeargv(argv);
    return 0;
  }
  pid_t pid = fork();
  if (pid < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "Cannot Fork %s", line);
    dowkeClearRun(e);
    FN_freeargv(argv);
    return 0;
  }
  if (pid == 0) dowkeRunChild(argv, line);
  e.mPid = pid;
  ++e.mRuns;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "Block Status[%d][%d]", e.mStatus, e.mStatus);
  if (e.mStatus == STATUS_SYNC)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Status is STATUS_SYNC");
  else
    e.mStatus = STATUS_RUN;
  // The child has its own copy of this memory after the fork, so the parent can free the vector
  // right away.
  FN_freeargv(argv);
  return 1;
}

// Covers every section that has entries, not just the own ones. Each record is marked down and its
// pending start cancelled before SIGINT goes out, and the table guard is held until the return.
int FN_KillAllBlock() {
  DowkeTableGuard guard;
  for (int32_t i = 0; i < MAX_SECTION; ++i) {
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k) {
      BlkEntry& e = blkEntry[i][k];
      e.mActByMmc = 1;
      e.mActCnt = 0;
      e.mStatus = STATUS_DOWN;
      e.mBlkLoaded = 0;
      e.mLongTimeProc = 0;
      CancelTimer(i, k, TM_ACT_INTERVAL);
      FN_KillPid(e.mPid, SIGINT);
    }
  }
  return 0;
}

void FN_SysDown() {
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[FN_SysDown] Kill All Block Now!!");
  FN_KillAllBlock();
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[FN_SysDown] System Down Complete!!");
  // The string must outlive the run, since argv points into it.
  std::string gw = genBoardPathStr("/GW/gw");
  const char* argv[] = {gw.c_str(), "stop", nullptr};
  // The result is not looked at: the supervisor exits with status 0 whether or not the stop
  // command worked.
  dowkeRunProgram(argv);
  exit(0);
}
