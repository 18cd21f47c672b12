/*
 * Starts the block and runs its message loop. faroxMain checks the arguments, starts the framework
 * with FAROX_DEF, settles the board type and position, acts on a reboot marker and then stays in
 * SkWorld::sRun. From there messages reach the handlers listed in FAROX_HANDLERS, and cb_nfStartup
 * connects the peers and starts the timers. The two board globals are set before the loop begins
 * and are read by the senders of results.
 */
#include "FaroxMain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FaroxArm.h"
#include "FaroxIpc.h"
#include "FaroxMsg.h"
#include "FaroxRun.h"
#include "FaroxTemp.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmUtilOams.h"
#include "gen/GenBoardPath.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"
#include "ulog/ULogCfg.h"
#include "uswc/USwc.h"

int32_t faroxBoardType = 0;
// -1 means unknown, since 0 is a real position.
int32_t faroxBoardPosition = -1;

namespace {

constexpr uint32_t FAROX_FIRST_TIMERS = 10;
constexpr const char* FAROX_REBOOT_MARKER = "/tmp/need_reboot";
constexpr const char* FAROX_BOOT_ID = "/proc/sys/kernel/random/boot_id";

// Indexed by the FAROX_ROW constants, so the order here must follow them; FaroxIpc.cpp finds the
// relay connection by its row.
const char* const FAROX_ROWS[FAROX_ROW_COUNT] = {FAROX_BLK_NAME, "GZUV", "GHEDU"};
// The supervisor connects in; the rule decides for the relay block.
const int32_t FAROX_CONNECT_ROWS[] = {FAROX_ROW_RELAY};

// Both signal callbacks only leave a debug line.
void cbSigUsr1(SkSensorSig* sensor) {
  CmFuncTrace trace("cbSigUsr1", __FILE__, __LINE__);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[cbSigUsr1] sensor->mSignal=%d", sensor != nullptr ? int(sensor->mSigNo) : 0);
}
void cbSigUsr2(SkSensorSig* sensor) {
  CmFuncTrace trace("cbSigUsr2", __FILE__, __LINE__);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[cbSigUsr2] sensor->mSignal=%d", sensor != nullptr ? int(sensor->mSigNo) : 0);
}

// Ties message ids to callbacks. The null entry has to stay last, because FAROX_DEF passes this
// table without a count.
const CeMsgHandler FAROX_HANDLERS[] = {
    {"OAMS_rqHeartbeat", OAMS_rqHeartbeat, 1, cmUtilProcHeartbeat},
    {"OAMS_nfStartup", OAMS_nfStartup, 1, cb_nfStartup},
    {"OAMS_rqLogLevel", OAMS_rqLogLevel, 1, cmUtilProcRqLogLevel},
    {"OAMS_ctChgLogLev", OAMS_ctChgLogLev, 1, cmUtilProcChgLogLev},
    {"OAMS_rqSwVer", OAMS_rqSwVer, 1, cmBlockProcSwVer},
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, cb_rqIPCMsgRelay},
    {"IPCS_nfIpcStatus", IPCS_nfIpcStatus, 1, cb_nfIpcStatus},
    {"OAMS_rqGwUpgrade", OAMS_rqGwUpgrade, 1, cb_rqGwUpgrade},
    {"OAMS_rqLogBackup", OAMS_rqLogBackup, 1, cb_rqLogBackup},
    {nullptr, 0, 1, nullptr},
};

// Positional initialiser: the values must keep the order of the fields in CmBlockDef.
const CmBlockDef FAROX_DEF = {
    FAROX_BLK_NAME,
    "FaroxMain",
    "FaroxMain",
    FAROX_VERSION_TEXT,
    FAROX_BUILD_TEXT,
    FAROX_ROWS,
    FAROX_ROW_COUNT,
    FAROX_CONNECT_ROWS,
    int32_t(sizeof FAROX_CONNECT_ROWS / sizeof FAROX_CONNECT_ROWS[0]),
    FAROX_ROW_SUPERVISOR,
    FAROX_HANDLERS,
    cbSigUsr1,
    cbSigUsr2,
    0,
    nullptr,
    nullptr,
};

const char* faroxPositionFile(int32_t boardType) {
  switch (boardType) {
    case FAROX_BT_ECU:
      return "/GW/config/ecu_info";
    case FAROX_BT_PRU1:
    case FAROX_BT_PRU2:
      return "/GW/config/pru_info";
    case FAROX_BT_VPU:
    case FAROX_BT_VPU2:
      return "/GW/config/vpu_info";
    default:
      return nullptr;
  }
}

// Linux makes a new boot id at each boot and keeps it until the next, so equal texts mean the same
// boot. The newline is cut off, and an unreadable file gives an empty string.
std::string faroxBootId() {
  char buf[64] = {};
  FILE* f = fopen(FAROX_BOOT_ID, "re");
  if (f == nullptr) return "";
  if (fgets(buf, sizeof buf, f) == nullptr) buf[0] = '\0';
  fclose(f);
  buf[strcspn(buf, "\n")] = '\0';
  return buf;
}

// The marker's text when it is a regular file of the block's own user.
bool faroxReadMarker(const std::string& path, std::string* text) {
  struct stat st;
  // lstat looks at the path itself, so a link shows up as a link and fails the regular-file test
  // below.
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[main] %s is no marker of this block: ignored", FAROX_REBOOT_MARKER);
    return false;
  }
  // O_NOFOLLOW makes the open fail should the path have become a link since the lstat.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[64] = {};
  // One byte is held back so that the zeroed buffer stays terminated. A boot id has 36 characters
  // plus the newline, so it fits.
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n < 0) return false;
  buf[strcspn(buf, "\n")] = '\0';
  *text = buf;
  return true;
}

}  // namespace

const CmBlockDef* faroxBlockDef() { return &FAROX_DEF; }

int32_t GetBoardPosition(int32_t boardType) {
  CmFuncTrace trace("GetBoardPosition", __FILE__, __LINE__);
  const char* file = faroxPositionFile(boardType);
  // Types without a position file return -1 here, unlike a missing or empty file, which returns 0.
  if (file == nullptr) return -1;
  FILE* f = fopen(genBoardPathStr(file).c_str(), "re");
  // A unit without its slot file is slot 0 (an ECU then has position 4):
  // the configuration block knows the unit by that position.
  if (f == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "Error :Cannot open ECU information");
    return 0;
  }
  char line[128];
  bool got = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!got) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "Error : Cannot read ECU information");
    return 0;
  }
  // atoi stops at the first non-digit, so "2" with its newline gives 2; a line without a leading
  // number gives 0.
  return int32_t(atoi(line));
}

int32_t faroxPositionOf(int32_t boardType) {
  switch (boardType) {
    case FAROX_BT_NPU:
    case FAROX_BT_GWU:
    case FAROX_BT_NPU2:
      return 0;
    case FAROX_BT_ECU:
      // ECU number 1 becomes position 5, and an ECU whose file cannot be read becomes 4.
      return GetBoardPosition(boardType) + 4;
    case FAROX_BT_PRU1:
    case FAROX_BT_PRU2:
    case FAROX_BT_VPU:
    case FAROX_BT_VPU2:
      return GetBoardPosition(boardType);
    default:
      return -1;
  }
}

void faroxInitBoard() {
  faroxBoardType = swcCurSysID != 0 ? swcCurSysID : 0;
  // Needs the type set just above. An unknown position is logged but does not stop the start.
  faroxBoardPosition = faroxPositionOf(faroxBoardType);
  if (faroxBoardPosition < 0)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[main] board type %d: board position unknown (-1)", faroxBoardType);
}

int faroxWriteRebootMarker() {
  std::string path = genBoardPathStr(FAROX_REBOOT_MARKER);
  // Any leftover has to go first, since O_EXCL below refuses a path that exists. The file is thus
  // newly created and owned by this process's user, as faroxReadMarker demands.
  unlink(path.c_str());
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] %s cannot be written: %s", "faroxWriteRebootMarker", FAROX_REBOOT_MARKER,
         strerror(errno));
    return 0;
  }
  std::string text = faroxBootId() + "\n";
  // A partial write counts as failure, because a cut boot id would not match at the next start.
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok ? 1 : 0;
}

int faroxRebootIfMarked() {
  std::string path = genBoardPathStr(FAROX_REBOOT_MARKER);
  std::string text;
  if (!faroxReadMarker(path, &text)) return 0;
  // Removed first: a reboot that comes back must not find it again.
  unlink(path.c_str());
  std::string boot = faroxBootId();
  // The empty test comes first: with no boot id to be had, an empty marker would otherwise compare
  // equal and cause a reboot.
  if (boot.empty() || text != boot) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[main] %s of an earlier boot removed", FAROX_REBOOT_MARKER);
    return 0;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] system(reboot)", "main");
  faroxRun({"reboot"});
  return 1;
}

void cb_nfStartup(CeMsg*, CeEntity* entity, CeConn*) {
  CmFuncTrace trace("cb_nfStartup", __FILE__, __LINE__);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[cb_nfStartup] entity->entId=%d", entity != nullptr ? int(entity->entId) : 0);
  cmBlockConnectPeers("cb_nfStartup");
  faroxTempStartup();
  cmBlockOpenFirstTimer(SK_PTM_SEC, FAROX_FIRST_TIMERS, "[initTimer] skPTmOpen Error");
  // Without its timer the block does not stay up: the process ends with status 1.
  if (!setTimer()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[cb_nfStartup] initTimer() Error");
    exit(1);
  }
}

int faroxMain(int argc, char** argv) {
  int32_t instance = 0;
  int status = cmBlockCheckArgs(&FAROX_DEF, argc, argv, &instance);
  // A negative status means carry on; zero or more is the exit status for a run that ends at the
  // arguments.
  if (status >= 0) return status;
  if (!cmBlockStart(&FAROX_DEF, argc, argv, instance)) return 1;
  faroxInitBoard();
  // Placed after cmBlockStart and before the loop, so a pending reboot is ordered before messages
  // are served.
  faroxRebootIfMarked();
  SkWorld::sRun();
  SkWorld::term();
  // The log is closed last, after the framework has been taken down.
  uLogClose();
  return 0;
}
