/*
 * Switches the unit's sshd on or off, checks whether it runs and shares the result through a table
 * with one four-byte entry per unit number. A set wipes the table, stores the own entry and spawns
 * sshd or pkill. A get refreshes the ssh byte from the process list and sends a record holding
 * just that entry to GZUV, and a merge puts a received entry into the table. The get builds its
 * record in dowkeSendBuf, which must exist by then or nothing is sent.
 */
#include "DowkeService.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "DowkeMsg.h"
#include "DowkeRelay.h"
#include "DowkeState.h"
#include "DowkeUtil.h"
#include "cm/CmUtil.h"
#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

namespace {

constexpr char DOWKE_SSHD[] = "/usr/sbin/sshd";
constexpr char DOWKE_SSHD_LOGGED[] = "/usr/sbin/sshd -f /etc/ssh/sshd_config";
constexpr char DOWKE_PKILL[] = "/usr/bin/pkill";
constexpr char DOWKE_PKILL_LOGGED[] = "pkill -9 sshd";
// Goes into the log only; the check itself is made by FN_CountProcess.
constexpr char DOWKE_SSH_TEST[] = "ps -ef | grep \"sshd_config\" | grep -v grep";

uint8_t* dowkeTable() { return reinterpret_cast<uint8_t*>(dowkeServiceStatus); }

// Starts the program in a child with every signal blocked; not waited for
// (the child collection finds no load entry for it).
void dowkeSpawnService(bool start) {
  std::string program = genBoardPathStr(start ? DOWKE_SSHD : DOWKE_PKILL);
  pid_t pid = fork();
  if (pid < 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Cannot Fork [%s %s]", start ? "start" : "stop", "sshd");
    return;
  }
  if (pid > 0) return;
  dowkeChildReset();
  sigset_t all;
  sigfillset(&all);
  // The signal mask outlives execl, so the program starts with it.
  if (sigprocmask(SIG_BLOCK, &all, nullptr) != 0) ULOG(ULOG_CRIT, ULOG_CAT_APP, "sigprocmask xi32G_BLOCK err");
  if (start)
    execl(program.c_str(), program.c_str(), "-f", "/etc/ssh/sshd_config", static_cast<char*>(nullptr));
  else
    execl(program.c_str(), program.c_str(), "-9", "sshd", static_cast<char*>(nullptr));
  // Reached only when execl fails; _exit keeps the child from running the supervisor's exit
  // handlers.
  _exit(0);
}

void dowkeLogTable() {
  const uint8_t* t = dowkeTable();
  for (int n = 0; n < DOWKE_SERVICE_SLOTS; ++n)
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "   [index=%03d][ssh=%03d][ftp=%03d][sftp=%03d]", n, t[4 * n], t[4 * n + 1],
         t[4 * n + 2]);
}

}  // namespace

void dowkeSetServiceStatusInfo(const void* body, uint32_t bodyLen) {
  int index = FN_GetUnitNumber();
  // A set starts the table over: the NPU collects the units' reports anew.
  memset(dowkeTable(), DOWKE_SERVICE_EMPTY, DOWKE_SERVICE_REC_LEN);
  if (index < 0 || index >= DOWKE_SERVICE_SLOTS) return;
  // Entry n takes bytes 4n to 4n + 3, so unit 3 needs a body of at least 16 bytes. The table has
  // been emptied by now and stays so when the body is too short.
  if (body == nullptr || bodyLen < uint32_t(4 * index + 4)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[dowkeSetServiceStatusInfo] record of %u bytes holds no entry %d", bodyLen, index);
    return;
  }
  uint8_t* own = dowkeTable() + 4 * index;
  memcpy(own, static_cast<const uint8_t*>(body) + 4 * index, 4);
  bool start = own[0] == 1;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[dowkeSetServiceStatusInfo] [%02d:%02d]%d System Command => %s", index, 0, own[0],
       start ? DOWKE_SSHD_LOGGED : DOWKE_PKILL_LOGGED);
  dowkeSpawnService(start);
}

void dowkeGetServiceStatusInfo() {
  if (dowkeSendBuf == nullptr) return;
  uint8_t* out = reinterpret_cast<uint8_t*>(dowkeSendBuf->body);
  int index = FN_GetUnitNumber();
  // A unit number beyond the table is treated like a negative one: a record of empty entries is
  // sent.
  if (index >= DOWKE_SERVICE_SLOTS) index = -1;
  if (index >= 0) {
    // The process list read natively: what the test command looks for.
    int running = FN_CountProcess("sshd_config") > 0 ? 1 : 0;
    if (running)
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[GetServiceStatus] System Command(%s) Success", DOWKE_SSH_TEST);
    else
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[GetServiceStatus] System Command(%s) Fail(%d)", DOWKE_SSH_TEST, RUNCMD_FAIL);
    uint8_t* own = dowkeTable() + 4 * index;
    // Only the ssh byte is measured; ftp, sftp and the marker go out as the table holds them.
    own[0] = uint8_t(running);
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[dowkeGetServiceStatusInfo] [%02d:%02d]%d System Command => %s", index, 0, running,
         DOWKE_SSH_TEST);
    memset(out, DOWKE_SERVICE_EMPTY, DOWKE_SERVICE_REC_LEN);
    memcpy(out + 4 * index, own, 4);
  } else {
    memset(out, DOWKE_SERVICE_EMPTY, DOWKE_SERVICE_REC_LEN);
  }
  if (!sendMsgtoExt(dowkeRelayConn(), out, DOWKE_SERVICE_REC_LEN, OAMS_nfServiceStatus, cmUtilGetBlkEntID("GZUV", 0),
                    DOWKE_LINK_ANY))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Message Send Fail (OAMS_nfServiceStatus, GZUV)", "dowkeGetServiceStatusInfo");
}

void dowkeMergeServiceStatusInfo(const void* body, uint32_t bodyLen) {
  if (body == nullptr) return;
  const uint8_t* rec = static_cast<const uint8_t*>(body);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "dowkeMergeServiceStatusInfo_Before >>");
  dowkeLogTable();
  // The length test keeps reads inside the body: 10 bytes hold entries 0 and 1, not 2.
  for (int n = 0; n < DOWKE_SERVICE_SLOTS && uint32_t(4 * n + 4) <= bodyLen; ++n) {
    // The first entry whose marker is not empty is taken and the loop ends, as a report carries
    // one unit's entry.
    if (rec[4 * n + 3] == DOWKE_SERVICE_EMPTY) continue;
    memcpy(dowkeTable() + 4 * n, rec + 4 * n, 4);
    break;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "dowkeMergeServiceStatusInfo_After >>");
  dowkeLogTable();
}
