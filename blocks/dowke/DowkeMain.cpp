// DOWKE, the platform supervisor: the first program of a unit.  It starts
// every block program of its system, watches each by heartbeat and by
// process exit, restarts blocks and restarts the unit.
//
// It runs its own select loop around the event world's preparation and
// dispatch steps and collects exited children after every successful wait.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DowkeLogLevel.h"
#include "DowkePriority.h"
#include "DowkeRelay.h"
#include "DowkeService.h"
#include "DowkeSockWatch.h"
#include "DowkeTimeZone.h"
#include "DowkeLoader.h"
#include "DowkeSig.h"
#include "DowkeState.h"
#include "DowkeUtil.h"
#include "DowkeWdog.h"
#include "ce/CeMsg.h"
#include "cm/CmUtilTime.h"
#include "gen/GenBoardPath.h"
#include "gen/GenFileMode.h"
#include "sk/SkTime.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"
#include "ulog/ULogCfg.h"
#include "uswc/USwc.h"

namespace {

constexpr char DOWKE_VERSION[] = "@(#) 2.2.0.3";
constexpr char DOWKE_BUILD_DATE[] = "Aug 11 201709:20:34";
constexpr char DOWKE_ENTITY_NAME[] = "EZUV";
constexpr uint32_t DOWKE_FOREGROUND_LOG = 0x1004;  // CRIT to the terminal
constexpr int DOWKE_NICE = -18;
constexpr char DOWKE_HASH_LINE[] = "#######################################";

// The signals the supervisor handles itself; SIGCHLD follows once the
// blocks are loaded.
constexpr int dowkeSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGILL, SIGTRAP, SIGPIPE, SIGKILL, SIGUSR1, SIGUSR2};

void dowkeDetach() {
  pid_t pid = fork();
  if (pid != 0) exit(0);  // the parent, or a fork that failed
  setsid();
  if (chdir("/") != 0) {
    // "/" always exists; nothing to do if it cannot be entered.
  }
  // Other users of the machine may read the unit's files, never write them;
  // every block inherits this mask.  A stricter mask of the user stays.
  genNarrowUmask();
  close(0);
  close(1);
  close(2);
  if (open("/dev/null", O_RDWR) < 0) {
    puts(DOWKE_HASH_LINE);
    puts("File Open Error");
    puts(DOWKE_HASH_LINE);
  }
  dup2(0, 1);
  dup2(0, 2);
}

void dowkeReadSystemTables() {
  if (!uSwcInit(DOWKE_ENTITY_NAME, 0)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] uSwcInit Fail");
    exit(0);
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[main] uSwcInit Success");
  SwcSysInfo sys;
  if (!uSwcGetSysInfo(swcCurSysName, &sys)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] uSwcGetSysInfo Fail");
    exit(0);
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[main] uSwcGetSysInfo Success");
  SwcBlkInfo blk;
  if (!uSwcGetBlkInfo(DOWKE_ENTITY_NAME, &blk)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] uSwcGetBlkInfo Fail");
    exit(0);
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "[main] uSwcGetBlkInfo Success");
  if (uSwcGetMateSysID(swcCurSysID) != 0)
    ULOG(ULOG_MIN, ULOG_CAT_APP, "SysID %d is ActSby System", swcCurSysID);
  else
    ULOG(ULOG_MIN, ULOG_CAT_APP, "SysID %d is Alone", swcCurSysID);
  if (swcCurSysID != 0) dowkeUnitType = swcCurSysID;
  if (uSwcSetSysName())
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[main] uSwcSetSysName Success");
  else
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[main] uSwcSetSysName Fail ");
}

void dowkeArmTimeCheck() {
  dowkePrevTime = time(nullptr);
  if (skTmCycle(dowkeTmHandle, 1, SK_TM_SEC, 0, 0, 0, nullptr, 0, dowkeCheckTimeChange) < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] skTmCycle Error : can't timer for checking time");
    exit(1);
  }
}

// Only a board that asks for the watchdog gets its page touched.
void dowkeCheckWatchdog() {
  std::string flag = genBoardPathStr("/GW/config/watch_dog_start");
  if (access(flag.c_str(), F_OK) != 0) return;
  FN_WdogInit();
  if (!dowkeWdogMapped()) return;
  if (skTmCycle(dowkeTmHandle, DOWKE_WDOG_KICK_SEC, SK_TM_SEC, 0, 0, 0, nullptr, 0, cbClearWdog) < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] skPTmSet() Error ");
    exit(1);
  }
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[main] cbClearWdog() - Start");
}

// The socket-buffer watch: its tables, its settings, then its cycle.
void dowkeStartSockWatch() {
  if (!nsInfoInit()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] nsInfoInit() Fail");
    exit(1);
  }
  if (!nsInfoReadCfg()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] nsInfoReadCfg() Fail");
    exit(1);
  }
  if (!nsInfoStart()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] skTmCycle Error : nsInfoCheck");
    exit(1);
  }
}

void dowkeLoop() {
  bool first = true;
  while (SkWorld::sRunFlag == 1) {
    SkFdSet rd, wr, ex;
    skFdZero(&rd);
    skFdZero(&wr);
    skFdZero(&ex);
    struct timeval wait = SkWorld::SK_WAIT_FOREVER;
    SkWorld::sPrepareSelect(&rd, &wr, &ex, &wait, 1);
    bool forever = SkWorld::sWaitIsForever(&wait);
    int ready = SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, forever ? nullptr : &wait);
    if (ready < 0) {
      int err = errno;
      ULOG(ULOG_MIN, ULOG_CAT_APP, "select rcvNum = -1");
      if (err != EINTR) SkWorld::sHandleWaitError(&rd, &wr, &ex);
      continue;
    }
    skTimeNow(&SkWorld::sNow);
    SkWorld::sDispatch(&rd, &wr, &ex, &wait, -1);
    if (first) {
      FN_CurTimeStr(dowkeStartTime, sizeof dowkeStartTime);
      first = false;
    }
    FN_WaitChild();
  }
  SkWorld::term();
}

}  // namespace

int main(int argc, char** argv) {
  uSwcSetSupervisor(1);
  if (argc > 1 && strcmp(argv[1], "-Ver") == 0) {
    printf("%s\n%s\n", DOWKE_VERSION, DOWKE_BUILD_DATE);
    return 0;
  }
  if (argc <= 3) {
    dowkeDetach();
    if (!uLogOpen(DOWKE_ENTITY_NAME, 0, nullptr)) {
      puts("Log Open Error");
      exit(0);
    }
  } else {
    uLogCtx.logLev = DOWKE_FOREGROUND_LOG;
  }

  SkWorld world(argc, argv);
  if (!SkWorld::init(1, 200, 10, 200, 10, 100, 0, 0, 0)) exit(1);
  dowkeSendBuf = new CeMsgBuf;
  dowkeTmHandle = skTmOpen(10, 10, 1000, 100);
  if (dowkeTmHandle == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "skTmOpen Err");
    exit(0);
  }
  dowkeTimeZoneIdx = DOWKE_TZ_INDEX_START;
  cmUtilInitTimeZoneTable();
  cmUtilPrintTimeZoneTable();
  if (!dowkeGetTimeZoneIdx())
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Get Time Zone Information Fail - Current TimeZoneIndex[%d]", "main",
         dowkeTimeZoneIdx);
  cmUtilGetRelativeTime(dowkeTimeZoneIdx);
  // SIGCHLD keeps its default action until the loop runs: children are
  // collected with waitpid, which an ignored SIGCHLD would defeat.
  for (int sig : dowkeSignals) dowkeRegisterSig(sig);
  dowkeReadSystemTables();
  dowkeArmTimeCheck();
  dowkeStartSockWatch();
  dowkeCheckWatchdog();
  if (FN_InitEntity(argc, argv)) ULOG(ULOG_MAJ, ULOG_CAT_APP, "[main] Main Loop Start");
  memset(dowkeServiceStatus, 0, sizeof dowkeServiceStatus);
  dowkeGetServiceStatusInfo();
  int ret = setpriority(PRIO_PROCESS, 0, DOWKE_NICE);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] process priority(-18) , ret=%d", ret);
  LD_AllEntry();
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "[main] Load All Entry Finish !");
  dowkeRegisterSig(SIGCHLD);
  dowkeLoop();
  return 0;
}
