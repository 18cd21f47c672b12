// The start-up order of a block program.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cm/CmBlock.h"
#include "cm/CmUtil.h"
#include "cm/CmUtilFailLog.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"
#include "ulog/ULogCfg.h"
#include "uswc/USwc.h"

// Takes a block program from its command line to the event loop and back out with an exit status.
// cmBlockMain lets cmBlockCheckArgs settle the version and usage cases, has cmBlockStart build
// everything, then runs the loop and shuts down. The steps share cmBlk, which cmBlockReset clears
// first, and they build on each other: the entity and the signal sensors come after the event
// world, and the handler table needs the entity. A failing step of cmBlockStart returns through
// cmBlockFail, which removes whatever entity exists.
CmBlock cmBlk;

namespace {

constexpr int CM_BLK_EXIT_FAIL = 1;

// The instance is the decimal number at the start of the argument; an
// argument that does not begin with a digit gives 0.
int32_t cmBlockInstanceOf(const char* arg) {
  // strtol would also accept leading blanks and a sign; this test turns "-3" and " 7" into 0,
  // while "12ab" still gives 12.
  if (arg[0] < '0' || arg[0] > '9') return 0;
  long value = strtol(arg, nullptr, 10);
  // Clamped before the narrowing cast: with a 64-bit long, 4294967297 would otherwise be cut to 1
  // and pass for another instance. It becomes 2147483647 instead.
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

// The entity's connections go with it: the loop that would free them at
// the end of its pass never runs.
int cmBlockFail(const char* reason) {
  // A null reason means the failure gets no start-up failure log, as cmBlockStart wants for the
  // event world.
  if (reason != nullptr) cmUtilInitFailLog(reason);
  // Before cmBlockInitEntity has run the pointer is null from cmBlockReset and the delete does
  // nothing, so earlier steps can fail through here as well.
  delete cmBlk.entity;
  cmBlk.entity = nullptr;
  ceConnReapNow();
  return 0;
}

int cmBlockInitWorld(int argc, char** argv) {
  // One world object serves the whole process: a repeated start reuses it and only runs
  // SkWorld::init again.
  static SkWorld* world = nullptr;
  if (world == nullptr) world = new SkWorld(argc, argv);
  return SkWorld::init(1, CM_BLK_SENSORS, CM_BLK_SENSOR_GROW, CM_BLK_SENSORS, CM_BLK_SENSOR_GROW,
                       CM_BLK_HANDLERS_PER_PASS, 0, 0, 0);
}

// A start-up line of the block's variant: on standard output, or as a log
// line (which reaches no log before uLogOpen).
void cmBlockStartLine(const CmBlockDef* def, const char* fmt, const char* a, const char* b = "") {
  // Read from def and not through cmBlockVariant(), because cmBlockCheckArgs gets here before
  // cmBlockReset has set cmBlk.def.
  const CmBlockVariant* v = def->variant;
  if (v != nullptr && v->startLinesToLog) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, fmt, a, b);
    return;
  }
  // Both arguments are passed even when fmt has a single %s; printf ignores the surplus one.
  printf(fmt, a, b);
  fflush(stdout);
}

void cmBlockRegisterSig(SkSensorSigFn fn, int sigNo) {
  if (fn == nullptr) return;
  SkSensorSig sensor(fn, sigNo, 0);
  // A sensor that cannot be registered is only logged; cmBlockStart still succeeds without it.
  if (SkWorld::sRegisterSig(&sensor) == nullptr)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s >> SkWorld::sRegisterSig(%d) Error", cmBlk.def->mainName, sigNo);
}

}  // namespace

const CmBlockVariant& cmBlockVariant() {
  static const CmBlockVariant lineCard = {0, 0, nullptr, nullptr, nullptr, nullptr, 0};
  // def is null before cmBlockReset and after cmBlockForget; callers then still get a valid
  // reference, to the defaults.
  if (cmBlk.def == nullptr || cmBlk.def->variant == nullptr) return lineCard;
  return *cmBlk.def->variant;
}

void cmBlockReset(const CmBlockDef* def, int32_t instance) {
  // This overwrites the entity and first timer pointers without freeing anything, so both must be
  // closed before a second start.
  memset(&cmBlk, 0, sizeof cmBlk);
  cmBlk.def = def;
  // A name over 7 characters is cut here, whereas uLogOpen and uSwcInit receive def->blkName in
  // full.
  snprintf(cmBlk.blkName, sizeof cmBlk.blkName, "%s", def->blkName);
  cmBlk.instance = instance;
  cmBlk.linkType = LINK_UNKNOWN;
  handlerNestCount = 0;
}

void cmBlockForget() {
  memset(&cmBlk, 0, sizeof cmBlk);
  handlerNestCount = 0;
}

int cmBlockCheckArgs(const CmBlockDef* def, int argc, char** argv, int32_t* instance) {
  // Tested before the argument count, so "-Ver" followed by further arguments still prints the
  // version.
  if (argc >= 2 && strcmp(argv[1], "-Ver") == 0) {
    cmBlockStartLine(def, "%s\n%s\n", def->verText, def->buildText);
    cmUtilInitFailLog(CM_BLK_FAIL_VERSION);
    return CM_BLK_EXIT_FAIL;
  }
  if (argc != 2) {
    cmBlockStartLine(def, "[Usage : %s <InstanceID>\n", argc > 0 ? argv[0] : "");
    return CM_BLK_EXIT_FAIL;
  }
  *instance = cmBlockInstanceOf(argv[1]);
  // Exit statuses are 0 or higher, so -1 cannot be mistaken for one; cmBlockMain goes on only when
  // the status is negative.
  return -1;
}

int cmBlockInitLinkType() {
  cmBlk.linkType = cmUtilGetLinkType(swcCurSysID);
  // The link type is stored either way; a block that does not need it starts even with an unknown
  // one.
  if (!cmBlk.def->needLinkType) return 1;
  // Card messages carry ports of the unit's window; without one every port
  // would go out as 0xFFFF.
  if (cmBlk.linkType >= LINK_GWU && cmBlk.linkType <= LINK_VPU) return 1;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s >> cmUtilGetLinkType() Error [SysID : %d][LinkType : %d]", cmBlk.def->mainName,
       swcCurSysID, cmBlk.linkType);
  return 0;
}

int cmBlockStart(const CmBlockDef* def, int argc, char** argv, int32_t instance) {
  cmBlockReset(def, instance);
  if (!uLogOpen(def->blkName, instance, nullptr)) {
    cmBlockStartLine(def, "%s Main::uLogOpen() >> Log Open Fail\n", def->blkName);
    return cmBlockFail(CM_BLK_FAIL_LOG_OPEN);
  }
  if (!uSwcInit(def->blkName, instance)) {
    const char* name = cmBlockVariant().swcInitName;
    if (name != nullptr)
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s::uSwcInit() >> Error", name);
    else
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s main::uSwcInit() >> Error", def->blkName);
    return cmBlockFail(CM_BLK_FAIL_SWC_INIT);
  }
  const char* startName = cmBlockVariant().startName != nullptr ? cmBlockVariant().startName : def->mainName;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s >> (%s) START : entityID=(%08x), portNumber=(%d)", startName,
       argc > 0 ? argv[0] : "", swcOwnEntityID, swcOwnPort);
  if (!cmBlockInitLinkType()) return cmBlockFail(CM_BLK_FAIL_LINK_TYPE);
  if (uSwcSetSysName())
    ULOG(ULOG_MIN, ULOG_CAT_APP, "uSwcSetSysName Success");
  else
    ULOG(ULOG_MIN, ULOG_CAT_APP, "uSwcSetSysName Fail ");
  if (!cmBlockInitSysBlkInfo()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s::initSysBlkInfo() >> Error", def->className);
    return cmBlockFail(CM_BLK_FAIL_BLK_INFO);
  }
  if (!cmBlockInitWorld(argc, argv)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s >> SkWorld::init() Error", def->mainName);
    return cmBlockFail(nullptr);
  }
  if (!cmBlockInitEntity()) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s >> initEntity() Error", def->mainName);
    return cmBlockFail(CM_BLK_FAIL_ENTITY);
  }
  // The listeners already exist at this point, but the loop is not running yet, so no message is
  // dispatched before the table is in place.
  if (!cmBlk.entity->registerMsgHandler(def->handlers)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s >> CeEntity::registerMsgHandler() Error", def->mainName);
    return cmBlockFail(CM_BLK_FAIL_HANDLER);
  }
  cmBlockRegisterSig(def->sigUsr1, SIGUSR1);
  cmBlockRegisterSig(def->sigUsr2, SIGUSR2);
  return 1;
}

int cmBlockMain(const CmBlockDef* def, int argc, char** argv) {
  int32_t instance = 0;
  int status = cmBlockCheckArgs(def, argc, argv, &instance);
  if (status >= 0) return status;
  if (!cmBlockStart(def, argc, argv, instance)) return CM_BLK_EXIT_FAIL;
  SkWorld::sRun();
  SkWorld::term();
  // Closed last, so that lines written while the world is taken down still find the log open.
  uLogClose();
  return 0;
}
