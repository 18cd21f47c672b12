// The fake peer program (FakePeer.h).
#include <cstdio>
#include <cstdlib>

#include "FakeDsp.h"
#include "FakeNpu.h"
#include "FakePeer.h"
#include "FakeRecord.h"
#include "FakeRelay.h"
#include "FakeScript.h"
#include "cm/CmBlock.h"
#include "cm/CmRelay.h"
#include "cm/CmUtilOams.h"
#include "sk/SkWorld.h"
#include "vorn/ipc.h"
#include "ulog/ULogCfg.h"

namespace {

constexpr uint32_t FAKE_TIMERS = 100;

// Called first by the handlers below that pass a message on, so the record shows it before the
// block code acts on it.
void fakeRx(CeMsg* msg, CeConn* conn) {
  if (msg != nullptr && conn != nullptr) fakeRecordMsg("rx", msg->head, msg->body, conn->remoteEntId);
}

void fakeHeartbeat(CeMsg* msg, CeEntity* e, CeConn* c) {
  fakeRx(msg, c);
  cmUtilProcHeartbeat(msg, e, c);
}
void fakeRqLogLevel(CeMsg* msg, CeEntity* e, CeConn* c) {
  fakeRx(msg, c);
  cmUtilProcRqLogLevel(msg, e, c);
}
void fakeChgLogLev(CeMsg* msg, CeEntity* e, CeConn* c) {
  fakeRx(msg, c);
  cmUtilProcChgLogLev(msg, e, c);
}
void fakeSwVer(CeMsg* msg, CeEntity* e, CeConn* c) {
  fakeRx(msg, c);
  cmBlockProcSwVer(msg, e, c);
}
// Repeats the connection calls main makes at start.
void fakeStartup(CeMsg* msg, CeEntity*, CeConn* c) {
  fakeRx(msg, c);
  cmBlockConnectPeers("fakeStartup");
  fakeRelayConnectFarox();
}
void fakeAny(CeMsg* msg, CeEntity*, CeConn* c) { fakeRx(msg, c); }
void fakeOnRelayMsg(CeMsg* msg, CeEntity* e, CeConn* c) {
  // Checked here because fakeNpuOnBlockMsg uses both pointers without a test.
  if (msg == nullptr || c == nullptr) return;
  if (fakeIsNpuRelay())
    fakeNpuOnBlockMsg(msg, c);
  else
    fakeOnRelay(msg, e, c);
}

// One table for all roles; the null row ends it. Message ids without a row are meant for fakeAny,
// set as unknownMsgFn in main.
const CeMsgHandler FAKE_HANDLERS[] = {
    {"OAMS_rqHeartbeat", OAMS_rqHeartbeat, 1, fakeHeartbeat},
    {"OAMS_nfStartup", OAMS_nfStartup, 1, fakeStartup},
    {"OAMS_rqLogLevel", OAMS_rqLogLevel, 1, fakeRqLogLevel},
    {"OAMS_ctChgLogLev", OAMS_ctChgLogLev, 1, fakeChgLogLev},
    {"OAMS_rqSwVer", OAMS_rqSwVer, 1, fakeSwVer},
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, fakeOnRelayMsg},
    {"YOSK_rqMsg_FromVORN", YOSK_rqMsg_FromVORN, 1, fakeOnDspRecord},
    {nullptr, 0, 1, nullptr},
};

void fakeStateChanged(CeEntity* entity, CeConn* conn, uint32_t state) {
  // The block's own handling runs for every change, even without a connection; the steps below
  // need one.
  cmBlockStateChanged(entity, conn, state);
  if (conn == nullptr) return;
  if (state == CeCONNECTED) {
    fakeRecordConn("connected", conn);
    if (fakeIsRelay()) fakeRelayConnected(conn);
    // The script starts when the role's trigger peer connects, after the relay has been told of
    // the connection. The NHEDU role can also start it from FakeNpu.cpp, on the first link message
    // from DEREZ.
    if (cmBlockRowOf(conn->remoteEntId) == fakeRole->triggerRow) fakeScriptStart();
  } else if (state == CeDESTROYED) {
    fakeRecordConn("destroyed", conn);
  }
}

int fakeUsage(const char* prog) {
  printf("[Usage : %s <InstanceID> <EYOSK|EHEDU|EHEDU+GFAROX|WIRL|PELVA|NHEDU|WIRL+NHEDU|PELVA+NHEDU>\n", prog);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fakeUsage(argv[0]);
  fakeRole = fakeRoleOf(argv[2]);
  if (fakeRole == nullptr) return fakeUsage(argv[0]);
  // Initialised when control gets here, so fakeRole must already be set and checked. Being static,
  // it stays valid for code that reads it later through cmBlk.def.
  static const CmBlockDef def = {
      fakeRole->name, "FakePeer", "AfakePeer", "@(#) fake peer", __DATE__ __TIME__, fakeRole->rows,
      fakeRole->rowCount, fakeRole->connectRows, fakeRole->connectCount, fakeRole->supervisorRow, FAKE_HANDLERS,
      nullptr, nullptr, 0, nullptr, nullptr,
  };
  // Not fatal: the peer runs on without a record file.
  if (!fakeRecordOpen(fakeRole->file)) fprintf(stderr, "%s: no record file under /sim\n", fakeRole->file);
  if (!cmBlockStart(&def, argc, argv, atoi(argv[1]))) {
    fakeRecordNote("exit", "start-up failed");
    return 1;
  }
  // Set after cmBlockStart has succeeded and before cmBlockConnectPeers, so connections made from
  // there on are reported to fakeStateChanged.
  cmBlk.entity->stateChangedFn = fakeStateChanged;
  cmBlk.entity->unknownMsgFn = fakeAny;
  // The 10 ms unit is what the tick constants in FakeCall.cpp and FakeDsp.cpp divide by; changing
  // it here alone would shift their delays.
  fakeTimer = skPTmOpen(SK_PTM_10MSEC, FAKE_TIMERS, 0, 0, -1, -1, 0);
  if (fakeTimer == nullptr || !fakeScriptInit()) {
    fakeRecordNote("exit", "timer service failed");
    return 1;
  }
  // Needs fakeTimer, since the link is polled from a timer.
  if (fakeIsNpuRelay() && !fakeNpuStart()) return 1;
  cmBlockConnectPeers("FakePeer");
  fakeRelayConnectFarox();
  SkWorld::sRun();
  SkWorld::term();
  uLogClose();
  return 0;
}
