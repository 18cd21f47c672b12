/*
 * Describes the block to the common skeleton and holds its startup handler. Peer rows, connect
 * rows, message handlers, signal callbacks and the row-down hook all meet in VORN_DEF, which
 * vornMain hands to cmBlockMain. The startup notification then opens the first timers, settles the
 * relay link flag, connects the peers and starts the block's own timers, in that order.
 */
#include "VornMain.h"

#include "VornIpc.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmRelay.h"
#include "cm/CmUtilOams.h"
#include "init.h"
#include "ipc.h"
#include "vornsvc.h"

namespace {

constexpr uint32_t VORN_FIRST_TIMERS = 10;

// Indexed by the VORN_ROW_ constants, so the order is fixed: index 2, "EHEDU", is the relay row.
const char* const VORN_ROWS[VORN_ROW_COUNT] = {"DEREZ", "EYOSK", "EHEDU", "EZUV"};
// The supervisor connects in; the rule decides for the DSP and relay blocks.
const int32_t VORN_CONNECT_ROWS[] = {VORN_ROW_DSP, VORN_ROW_RELAY};

void cbSigUsr1(SkSensorSig*) { CmFuncTrace trace("cbSigUsr1", __FILE__, __LINE__); }
void cbSigUsr2(SkSensorSig*) { CmFuncTrace trace("cbSigUsr2", __FILE__, __LINE__); }

// VORN_DEF carries no count for this table, so the row with the null name and handler must stay
// last.
const CeMsgHandler VORN_HANDLERS[] = {
    {"OAMS_rqHeartbeat", OAMS_rqHeartbeat, 1, cmUtilProcHeartbeat},
    {"OAMS_nfStartup", OAMS_nfStartup, 1, cb_nfStartup},
    {"OAMS_rqLogLevel", OAMS_rqLogLevel, 1, cmUtilProcRqLogLevel},
    {"OAMS_ctChgLogLev", OAMS_ctChgLogLev, 1, cmUtilProcChgLogLev},
    {"OAMS_rqSwVer", OAMS_rqSwVer, 1, cmBlockProcSwVer},
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, cb_rqMsgRelay},
    {"VORN_rqMsg_FromHOLMA", VORN_rqMsg_FromHOLMA, 1, cb_YARLMsgRx},
    {"IPCS_nfIpcStatus", IPCS_nfIpcStatus, 1, cb_nfIpcStatus},
    {nullptr, 0, 1, nullptr},
};

const CmBlockDef VORN_DEF = {
    VORN_BLK_NAME,
    "VornMain",
    "AvornMain",
    VORN_VERSION_TEXT,
    __DATE__ __TIME__,
    VORN_ROWS,
    VORN_ROW_COUNT,
    VORN_CONNECT_ROWS,
    int32_t(sizeof VORN_CONNECT_ROWS / sizeof VORN_CONNECT_ROWS[0]),
    VORN_ROW_SUPERVISOR,
    VORN_HANDLERS,
    cbSigUsr1,
    cbSigUsr2,
    1,
    vornRowDown,
    nullptr,
};

}  // namespace

const CmBlockDef* vornBlockDef() { return &VORN_DEF; }

void cb_nfStartup(CeMsg*, CeEntity*, CeConn*) {
  cmBlockOpenFirstTimer(SK_PTM_1MSEC, VORN_FIRST_TIMERS, "[cb_nfStartup] skPTmOpen Error");
  // A link state the relay reported over a connection that is still up
  // stays valid: the relay does not report it again.
  if (cmBlk.table[VORN_ROW_RELAY].conn == nullptr) ipcLinkUp = 0;
  // Connecting comes after the link flag is settled: a connection opened first would make the test
  // above see a relay and could keep a stale 1.
  cmBlockConnectPeers("cb_nfStartup");
  vornStartTimers();
}

int vornMain(int argc, char** argv) { return cmBlockMain(&VORN_DEF, argc, argv); }
