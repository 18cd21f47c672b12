/*
 * Answers name and ID lookups over the shared system, component and block tables, each by a linear
 * search that ignores case in names. Where a lookup takes a component name as well as a system
 * name, swcSysNameOf first turns it into the name of the component's first member, and
 * swcResolveSys then finds the system. Lookups by ID or name report a miss through their return
 * value, such as 0, -1 or an empty text. The tables have to be loaded first, and no lock is taken
 * here, so a reload must not overlap a lookup.
 */
#include <strings.h>

#include <cstring>
#include <initializer_list>

#include "ulog/ULog.h"
#include "uswc/USwc.h"
#include "uswc/USwcComp.h"

// Set by uSwcGetBlkPtr on a hit only; a miss leaves the earlier block here. It points into
// swcBlkTable and is good only as long as that table is.
SwcBlkInfo* swcLastBlk = nullptr;

namespace {

// What uSwcGetBlkPtr hands out for an unknown name, so that its result can be dereferenced without
// a null test.
SwcBlkInfo swcEmptyBlk;

SwcBlkInfo* swcFindBlk(const char* blkName) {
  for (int32_t i = 0; blkName != nullptr && i < swcBlkCount; ++i)
    if (strcasecmp(swcBlkTable[i].blkName, blkName) == 0) return &swcBlkTable[i];
  return nullptr;
}

// Matches a system's own name only. A component name is not translated here, unlike in
// swcResolveSys.
SwcSysInfo* swcFindSys(const char* sysName) {
  for (int32_t i = 0; sysName != nullptr && i < swcSysCount; ++i)
    if (strcasecmp(swcSysTable[i].sysName, sysName) == 0) return &swcSysTable[i];
  return nullptr;
}

const SwcCompInfo* swcFindComp(const char* name) {
  for (int32_t i = 0; name != nullptr && i < swcCompCount; ++i)
    if (strcasecmp(swcCompTable[i].compName, name) == 0) return &swcCompTable[i];
  return nullptr;
}

// The system a system or component name stands for, or -1.
int32_t swcResolveSys(const char* name, const char* who) {
  if (swcSysCount == 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> Library is not initialized");
    return -1;
  }
  if (name == nullptr) return -1;
  bool isComp = false;
  // After this step a component name and a system name take the same path. A component whose first
  // member ID is 3 is searched for under the name of system 3.
  const char* sysName = swcSysNameOf(name, &isComp);
  if (isComp) ULOG(ULOG_DEB3, ULOG_CAT_APP, "[%s] SysNamePara %s is COMPONENT", who, name);
  for (int32_t i = 0; i < swcSysCount; ++i) {
    if (strcasecmp(swcSysTable[i].sysName, sysName) != 0) continue;
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "[%s] SysNamePara %s SysName %s %d", who, name, sysName,
         swcSysTable[i].sysID);
    return i;
  }
  return -1;
}

// The second bound keeps the loop inside memberIDs even if memberCount were larger than the array.
int swcCompHasMember(const SwcCompInfo& comp, int32_t sysID) {
  for (int32_t m = 0; m < comp.memberCount && m < SWC_MAX_MEMBER; ++m)
    if (comp.memberIDs[m] == sysID) return 1;
  return 0;
}

}  // namespace

// The result is either a pointer into swcSysTable or the caller's own `name`, so it must not be
// freed and lasts no longer than its source. A null name matches no component and comes back as
// null.
const char* swcSysNameOf(const char* name, bool* isComp) {
  const SwcCompInfo* comp = swcFindComp(name);
  if (isComp != nullptr) *isComp = comp != nullptr;
  return comp != nullptr ? uSwcSysID2Name(comp->memberIDs[0]) : name;
}

// Hands out the live table, not a copy. With an empty table the caller's pointer is left
// unchanged.
int uSwcGetSysTable(SwcSysInfo** table) {
  if (table == nullptr || swcSysCount <= 0) return 0;
  *table = swcSysTable;
  return 1;
}

int uSwcGetBlkTable(SwcBlkInfo** table) {
  if (table == nullptr || swcBlkCount <= 0) return 0;
  *table = swcBlkTable;
  return 1;
}

// An unknown ID gives an empty text and not null, so the result can go straight into a comparison
// or a format.
const char* uSwcSysID2Name(int32_t sysID) {
  if (swcSysCount == 0) ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> Library is not initialized");
  for (int32_t i = 0; i < swcSysCount; ++i)
    if (swcSysTable[i].sysID == sysID) return swcSysTable[i].sysName;
  return "";
}

const char* uSwcBlkID2Name(int32_t blkID) {
  for (int32_t i = 0; i < swcBlkCount; ++i)
    if (swcBlkTable[i].blkID == blkID) return swcBlkTable[i].blkName;
  return "";
}

// 0 can mean "not found" because swcFillSystem accepts only IDs 1 to 255. A component name yields
// the ID of its first member.
int32_t uSwcSysName2ID(const char* name) {
  int32_t idx = swcResolveSys(name, "uSwcSysName2ID");
  return idx < 0 ? 0 : swcSysTable[idx].sysID;
}

int32_t uSwcSysName2Index(const char* name) { return swcResolveSys(name, "uSwcSysName2Index"); }

int32_t uSwcBlkName2ID(const char* blkName) {
  const SwcBlkInfo* blk = swcFindBlk(blkName);
  // Only the low 16 bits are returned: a blkID of 0x12345 would come back as 0x2345.
  return blk == nullptr ? 0 : (blk->blkID & 0xFFFF);
}

int uSwcGetBlkInfo(const char* blkName, SwcBlkInfo* out) {
  const SwcBlkInfo* blk = swcFindBlk(blkName);
  if (blk == nullptr || out == nullptr) {
    // A miss is logged only once blocks are loaded; with an empty block table the lookup fails
    // quietly.
    if (swcBlkCount > 0)
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC CFG> No such blkInfo: blkName(%s)", blkName != nullptr ? blkName : "");
    return 0;
  }
  *out = *blk;
  return 1;
}

// Name and portCount must both match, so of several entries with one name the one with the wanted
// portCount is copied. `out` is written only on a hit.
int uSwcGetBlkInfoByInst(const char* blkName, SwcBlkInfo* out, int32_t portCount) {
  for (int32_t i = 0; blkName != nullptr && out != nullptr && i < swcBlkCount; ++i) {
    if (strcasecmp(swcBlkTable[i].blkName, blkName) != 0 || swcBlkTable[i].portCount != portCount) continue;
    *out = swcBlkTable[i];
    return 1;
  }
  if (swcBlkCount > 0)
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC CFG> No such blkInfo: blkName(%s), instID(%d)",
         blkName != nullptr ? blkName : "", portCount);
  return 0;
}

// Returns a pointer into the live table, so what a caller writes through it changes the block for
// everyone. The result is never null: all misses share the one swcEmptyBlk, and the next miss
// resets what an earlier caller still holds.
SwcBlkInfo* uSwcGetBlkPtr(const char* blkName) {
  SwcBlkInfo* blk = swcFindBlk(blkName);
  if (blk == nullptr) {
    if (swcBlkCount > 0)
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC CFG> No such blkInfo: blkName(%s)", blkName != nullptr ? blkName : "");
    swcEmptyBlk = SwcBlkInfo{};  // a caller may have written into it
    return &swcEmptyBlk;
  }
  swcLastBlk = blk;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "<uSwcGetBlkPtr> blkName(%s)", blkName);
  return blk;
}

int uSwcGetSysInfo(const char* sysName, SwcSysInfo* out) {
  const SwcSysInfo* sys = swcFindSys(sysName);
  if (sys == nullptr || out == nullptr) {
    if (swcSysCount > 0)
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC CFG> No such sysInfo: sysName(%s)", sysName != nullptr ? sysName : "");
    return 0;
  }
  *out = *sys;
  return 1;
}

// Index 0 is the answer for the first component, and also for a system that is unknown or in no
// component.
int32_t uSwcSysName2CompIdx(const char* sysName) {
  const SwcSysInfo* sys = swcFindSys(sysName);
  if (sys == nullptr) return 0;
  for (int32_t i = 0; i < swcCompCount; ++i)
    if (swcCompHasMember(swcCompTable[i], sys->sysID)) return i;
  return 0;
}

// A system that belongs to no component stands for itself: its own name comes back. uSwcCurSysInfo
// relies on this to fill each compName.
const char* uSwcSysName2Comp(const char* sysName) {
  const SwcSysInfo* sys = swcFindSys(sysName);
  for (int32_t i = 0; sys != nullptr && i < swcCompCount; ++i)
    if (swcCompHasMember(swcCompTable[i], sys->sysID)) return swcCompTable[i].compName;
  return sysName;
}

// The mate is the first other member of the first component that lists the system. With members 3,
// 4 and 5, system 3 gets 4, while 4 and 5 both get 3; 0 means there is none.
int32_t uSwcGetMateSysID(int32_t sysID) {
  for (int32_t i = 0; i < swcCompCount; ++i) {
    const SwcCompInfo& comp = swcCompTable[i];
    if (!swcCompHasMember(comp, sysID)) continue;
    for (int32_t m = 0; m < comp.memberCount && m < SWC_MAX_MEMBER; ++m)
      if (comp.memberIDs[m] != sysID) return comp.memberIDs[m];
    return 0;
  }
  return 0;
}

// Searches the system's own blkList, which uSwcBuildSysBlkList fills; while blkCount is 0 the
// answer is 0 for every block.
int uSwcIsBlkInSys(const char* sysName, const char* blkName) {
  const SwcSysInfo* sys = swcFindSys(sysName);
  int32_t blkID = uSwcBlkName2ID(blkName);
  if (sys == nullptr || blkID == 0) return 0;
  for (int32_t i = 0; i < sys->blkCount; ++i) {
    if (sys->blkList[i].blkID != blkID) continue;
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "OSys %s sysID(%d), sysName(%s), blkName(%s)", sysName, sys->sysID,
         sys->sysName, blkName);
    return 1;
  }
  return 0;
}

int uSwcGetSysBlkInfo(const char* sysName, const char* blkName, SwcBlkInfo* out) {
  const SwcSysInfo* sys = swcFindSys(sysName);
  int32_t blkID = uSwcBlkName2ID(blkName);
  if (sys == nullptr || blkID == 0 || out == nullptr) return 0;
  for (int32_t i = 0; i < sys->blkCount; ++i) {
    if (sys->blkList[i].blkID != blkID) continue;
    *out = sys->blkList[i];
    // The top byte of the copy becomes the system ID and the lower three stay: 0x00012305 in
    // system 7 turns into 0x07012305. The entry in blkList is not changed.
    out->entityID = (out->entityID & 0x00FFFFFFu) | (static_cast<uint32_t>(sys->sysID) << 24);
    return 1;
  }
  return 0;
}

int uSwcSetBlkIdWords(SwcBlkInfo* a, SwcBlkInfo* b, SwcBlkInfo* c) {
  if (swcSysCount == 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> Library is not initialized");
    return 0;
  }
  // Null arguments are skipped. The shift leaves the low byte, the instance, at 0: blkID 0x12
  // gives entityID 0x1200.
  for (SwcBlkInfo* blk : {a, b, c})
    if (blk != nullptr) blk->entityID = static_cast<uint32_t>(blk->blkID) << 8;
  return 1;
}

int uSwcDummy() { return 0; }
