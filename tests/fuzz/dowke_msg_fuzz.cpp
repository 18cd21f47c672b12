// The supervisor's message handling: a body of any length and content for
// any row of its handler table, on a GWU or an NPU, from its relay block,
// one of its blocks, another unit's supervisor or no connection at all, on
// a connection it opened or one it accepted.  No block is connected and no
// board program exists in the scratch sandbox, so sends, restarts and
// commands end in their failure lines; nothing may read past the body or
// write past a table.
//
// Input: byte 0 the table row, byte 1 the case (bit 0: NPU, bit 1: an
// accepted connection, bits 2-3: the sender, bit 4: upgrading), the rest the
// body.  OAMS_rqRequestSysDown is left out: it ends the process by design.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "ce/CeConn.h"
#include "ce/CeMsg.h"
#include "dowke/DowkeMsg.h"
#include "dowke/DowkeState.h"
#include "sk/SkTm.h"
#include "uswc/USwc.h"

namespace {

constexpr uint32_t kRelayBlk = 0x0A10;
constexpr uint32_t kProbeBlk = 0x0A00;
constexpr uint32_t kOtherSupervisor = 0x0501;

const char kSysInfo[] =
    "[SYSTEM]\ngwu 2\n[COMPONENT]\ngwu_comp ALONE gwu\n[CIMP_LOCATION]\ngwu rack-1\n"
    "[IP_VERSION]\nIP_VERSION IPV4\n[APPL_ENABLE]\nDWO_ENABLE 0\nRVT_ENABLE 0\n"
    "[BLOCK_INFO]\nEZUV 0x0500 /GW/bin 17100\nPRBA 0x0A00 /GW/bin 17101\nEHEDU 0x0A10 /GW/bin 17102\n"
    "DOWKE 0x0500 /GW/bin 17100\nGZUV 0x0501 /GW/bin 17100\n"
    "[SYSLOAD_INFO]\ngwu spare0 gwu\n[gwu]\nPRBA CRI 2 SIMPROBE 0 PRBA\nEHEDU NORM 2 SIMPROBE 0 EHEDU\n";

uint32_t entOf(uint32_t blk) { return (2u << 24) | (blk << 8); }

void setUpOnce() {
  static bool done = [] {
    const std::string& dir = fuzz::scratch();
    // The system tables of a GWU in the scratch directory of this process
    // alone (it is both roots), and no program to be found: every command
    // fails at once.
    setenv("QK_HOME", dir.c_str(), 1);
    setenv("KVR_ROOT", dir.c_str(), 1);
    setenv("KVR_HOSTNAME", "gwu", 1);
    setenv("PATH", (dir + "/nobin").c_str(), 1);
    std::string config = dir + "/GW/config";
    mkdir((dir + "/GW").c_str(), 0755);
    mkdir(config.c_str(), 0755);
    FILE* f = fopen((config + "/SYS_INFO.ini").c_str(), "w");
    if (f == nullptr) abort();
    fputs(kSysInfo, f);
    fclose(f);
    static char name[] = "DOWKE";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    if (!SkWorld::init(0, 16, 10, 16, 10, 100, 0, 0, 0)) abort();
    dowkeTmHandle = skTmOpen(10, 10, 1000, 100);
    if (dowkeTmHandle == nullptr || !uSwcInit("EZUV", 0)) abort();
    dowkeSendBuf = new CeMsgBuf;
    return true;
  }();
  (void)done;
}

// The load entries and block table of the unit, as the loader leaves them.
void resetTables() {
  memset(swcLoadTable, 0, sizeof swcLoadTable);
  memset(&swcSysLoad, 0, sizeof swcSysLoad);
  memset(blkEntry, 0, sizeof blkEntry);
  const struct {
    const char* name;
    uint32_t blk;
    int32_t severity;
  } entries[] = {{"PRBA", kProbeBlk, SWC_SEV_CRI}, {"EHEDU", kRelayBlk, SWC_SEV_NORM}};
  for (int k = 0; k < 2; ++k) {
    SwcLoadInfo& load = swcLoadTable[1][k];
    snprintf(load.blk.blkName, sizeof load.blk.blkName, "%s", entries[k].name);
    load.blk.blkID = int32_t(entries[k].blk);
    load.blk.entityID = entOf(entries[k].blk);
    load.severity = entries[k].severity;
    load.heartbeat = 2;
    snprintf(load.command, sizeof load.command, "SIMPROBE 0 %s", entries[k].name);
    blkEntry[1][k].mStatus = STATUS_RUN;
    blkEntry[1][k].mLogLevelMask = LOG_LEVEL_MASK_DEFAULT;
  }
  swcSysLoad.numloadEntry[1] = 2;
}

int tableRows() {
  int rows = 0;
  while (dowkeMsgHandlerTable[rows].msgName != nullptr) ++rows;
  return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size < 2) return 0;
  setUpOnce();
  static const int rows = tableRows();
  uint32_t msgId = dowkeMsgHandlerTable[data[0] % rows].msgId;
  if (msgId == OAMS_rqRequestSysDown) return 0;
  uint8_t mode = data[1];
  resetTables();
  dowkeUnitType = (mode & 1) ? 1 : 2;
  dowkeUpgrading = (mode & 0x10) ? 1 : 0;
  const uint32_t senders[] = {entOf(kRelayBlk), entOf(kProbeBlk), entOf(kOtherSupervisor), 0};
  uint32_t from = senders[(mode >> 2) & 3];

  size_t len = size - 2;
  CeMsg msg;
  msg.head.msgId = msgId;
  msg.head.bodyLen = uint32_t(len);
  msg.body = new char[len + 1];  // the record owns its body
  if (len != 0) memcpy(msg.body, data + 2, len);
  msg.body[len] = '\0';
  if (from == 0) {
    APP_RecvMsg(&msg, nullptr, nullptr);
  } else {
    CeConn conn(nullptr, from, "localhost", 0, (mode & 2) ? CeGServer : CeClient, 0, 0, 0, 0, 0, CE_IPV_4);
    APP_RecvMsg(&msg, nullptr, &conn);
  }
  // A relayed log-level set applies its text to the supervisor's own log;
  // the fuzzer keeps it off.
  uLogCtx.logLev = 0;
  // Children of the service switch whose program is missing.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  return 0;
}
