// The supervisor's messaging entity: created (again) at start-up, listening
// on "localhost" and on the own host name at the own port.
#include <cstdlib>

#include "DowkeCb.h"
#include "DowkeMsg.h"
#include "DowkeState.h"
#include "ce/CeEntity.h"
#include "cm/CmUtilPeers.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

// Any earlier entity is deleted first, so a repeated call starts with a fresh one and no pointer
// to the old entity may be kept across it. The result is 1 whenever the call returns, because a
// failed handler registration ends the process instead.
int FN_InitEntity(int argc, char** argv) {
  (void)argc;
  (void)argv;
  if (dowkeEntity != nullptr) {
    delete dowkeEntity;
    dowkeEntity = nullptr;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, "SWC_myEntID =%x,SWC_mySysID=%d", swcOwnEntityID, swcCurSysID);
  dowkeEntity = new CeEntity(swcOwnEntityID, uint32_t(swcCurSysID), CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL,
                             CE_BUFF_LEN_SUPERVISOR, CE_ENTITY_GROW_SUPERVISOR);
  // The state hook and the known peers are set before the entity starts to listen, so the first
  // connection already finds them in place.
  dowkeEntity->stateChangedFn = ceEntityStateChanged;
  cmUtilSetKnownPeers(dowkeEntity);
  uint32_t ipv = uint32_t(swcIpVersion);
  dowkeEntity->serverInitialize("localhost", swcOwnPort, 0, ipv);
  ULOG(ULOG_MIN, ULOG_CAT_APP, "(%s:%d)Bind OK", "localhost", int(swcOwnPort));
  dowkeEntity->serverInitialize(swcCurSysName, swcOwnPort, 1, ipv);
  ULOG(ULOG_MIN, ULOG_CAT_APP, "(%s:%d)Bind OK", swcCurSysName, int(swcOwnPort));
  if (!dowkeEntity->registerMsgHandler(dowkeMsgHandlerTable)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[main] registerMsgHandler fail");
    exit(1);
  }
  dowkeResetBlkTable();
  SkWorld::sRunFlag = 1;
  return 1;
}
