// The application restart and the signalling helpers that once went
// through the board's shell ("kill -%d %d", "kill -%d `ps -ef|grep ...`"):
// the same log lines and results, with the script run from an argument
// vector and the signals sent with kill(2).
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <string>

#include "DowkeState.h"
#include "DowkeUtil.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmUtil.h"
#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

namespace {

// The board built its signalling commands in a buffer of this size.
constexpr size_t DOWKE_KILL_CMD_SIZE = 1024;
constexpr char DOWKE_KILL_BY_NAME_FORMAT[] =
    "kill -%d `ps -ef|grep %s|grep -v grep|grep -v log|grep -v vi|grep -v tail|grep -v head|grep -v more|grep -v "
    "cat|awk '{print $2}'`";
// Lines of viewers and of the search itself are no target.
const char* const dowkeKillFilters[] = {"grep", "log", "vi", "tail", "head", "more", "cat"};

// The restart script's argument for the own unit type, null for none.
const char* dowkeRestartArg() {
  switch (dowkeUnitType) {
    case CM_UNIT_GWU:
      return "gwu";
    case CM_UNIT_ECU:
      return "ecu";
    case CM_UNIT_PRU1:
      return "pru1";
    case CM_UNIT_PRU2:
      return "pru2";
    case CM_UNIT_VPU:
      return "vpu";
    default:
      return nullptr;
  }
}

struct DowkeKillJob {
  int sig;
};

void dowkeKillOne(pid_t pid, void* user) {
  // The supervisor never signals itself, even when its own command line
  // holds the name.
  if (pid == getpid()) return;
  kill(pid, static_cast<DowkeKillJob*>(user)->sig);
}

// Every process line holds an empty name or a blank, so such a name would
// signal every process the supervisor can reach; the board's shell form
// found nothing there (grep without a pattern fails).
bool dowkeKillNameBlank(const char* name) {
  for (; *name != '\0'; ++name)
    if (!isspace(static_cast<unsigned char>(*name))) return false;
  return true;
}

// False, with the refusal line, for a name no search may use.
bool dowkeKillNameUsable(const char* name, int sig) {
  if (name == nullptr) return false;
  if (dowkeKillNameBlank(name)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Send Signal %d refused: empty process name", sig);
    return false;
  }
  int len = snprintf(nullptr, 0, DOWKE_KILL_BY_NAME_FORMAT, sig, name);
  if (len < 0 || size_t(len) >= DOWKE_KILL_CMD_SIZE) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Send Signal %d refused: process name of %zu characters too long", sig,
         std::string(name).size());
    return false;
  }
  return true;
}

}  // namespace

int RestartAPP() {
  CmFuncTrace trace("RestartAPP", __FILE__, __LINE__);
  const char* arg = dowkeRestartArg();
  if (arg == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[RestartAPP] NPU don't restart application");
    return 0;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[RestartAPP] Restarting Application");
  std::string script = genBoardPathStr(DOWKE_RESTART_SCRIPT);
  const char* argv[] = {script.c_str(), arg, nullptr};
  if (dowkeRunProgram(argv) != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[RestartAPP] Fail : reboot system");
    return 0;
  }
  return 1;
}

int FN_KillPidCmd(pid_t pid, int sig) {
  if (pid < 1) return -1;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "Send Signal %d to %d", sig, int(pid));
  return kill(pid, sig) == 0 ? 0 : DOWKE_KILL_FAILED;
}

int FN_KillByNameCmd(const char* name, int sig) {
  if (!dowkeKillNameUsable(name, sig)) return -1;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "Send Signal %d to %s", sig, name);
  DowkeKillJob job{sig};
  dowkeEachProcess(name, dowkeKillFilters, sizeof dowkeKillFilters / sizeof dowkeKillFilters[0], dowkeKillOne, &job);
  return 0;
}

int FN_KillByName(const char* name, int sig) {
  if (!dowkeKillNameUsable(name, sig)) return 0;
  if (FN_CountProcess(name) > 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Kill -%d %s", sig, name);
    FN_KillByNameCmd(name, sig);
  }
  return 0;
}
