/*
 * Looks up a block's record by name and forms an entity id from it by putting an instance number
 * into the low byte. The id function checks the instance first, then goes through the logging
 * lookup. Both return 0 on failure.
 */
#include <cstdint>

#include "cm/CmUtil.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

namespace {

constexpr int32_t ENT_INSTANCE_MAX = 0xFF;  // the entity id's low byte

}  // namespace

int cmUtilLoadBlkInfo(const char* blkName, SwcBlkInfo* out) {
  // Only the log lines use this substitute for a null name; the lookup gets blkName as it came.
  const char* name = blkName != nullptr ? blkName : "";
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "cmUtilLoadBlkInfo() >> BlkName=%s", name);
  if (out == nullptr) return 0;
  if (!uSwcGetBlkInfo(blkName, out)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "cmUtilLoadBlkInfo() >> Fail at uSwcGetBlkInfo(%s)", name);
    return 0;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "cmUtilLoadBlkInfo() >> SUCCESS uSwcGetBlkInfo(%s)", name);
  return 1;
}

uint32_t cmUtilGetBlkEntID(const char* blkName, int32_t instance) {
  // A wider instance would spill into the block id and name another block.
  if (instance < 0 || instance > ENT_INSTANCE_MAX) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "cmUtilGetBlkEntID() >> %s instance(%d) out of range 0-%d",
         blkName != nullptr ? blkName : "", instance, ENT_INSTANCE_MAX);
    return 0;
  }
  SwcBlkInfo blk{};
  if (!cmUtilLoadBlkInfo(blkName, &blk)) return 0;
  // The low byte of the stored id is cleared before the instance goes in: 0x010203FF with instance
  // 5 gives 0x01020305.
  uint32_t entID = (blk.entityID & ~static_cast<uint32_t>(ENT_INSTANCE_MAX)) | static_cast<uint32_t>(instance);
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "cmUtilGetBlkEntID() >> %s[%d of %d]'s EntID=0x%08X", blkName, instance,
       blk.portCount, entID);
  return entID;
}
