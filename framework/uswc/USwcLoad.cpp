#include <strings.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cm/CmUtilFailLog.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"
#include "uswc/USwcComp.h"
#include "uswc/USwcText.h"

SwcSysLoad swcSysLoad;
SwcLoadInfo swcLoadTable[SWC_MAX_SECTION][SWC_MAX_LOAD_ENTRY];

namespace {

char swcFailReason[512];
USwcLoadEndFn swcLoadEndFn = nullptr;
void* swcLoadEndUser = nullptr;

// A broken load configuration ends the process: a block program with the
// start-up failure log and status 1, so that the supervisor does not take
// it for a clean end; the supervisor itself with status 0.
[[noreturn]] void swcLoadConfigFail() {
  int status = uSwcIsSupervisor() ? 0 : 1;
  if (status != 0) cmUtilInitFailLog(swcFailReason);
  if (swcLoadEndFn != nullptr) swcLoadEndFn(status, swcLoadEndUser);
  exit(status);
}

// Logs the reason and keeps it for the failure log; returns 0.
__attribute__((format(printf, 1, 2))) int swcLoadReason(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(swcFailReason, sizeof swcFailReason, fmt, ap);
  va_end(ap);
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "%s", swcFailReason);
  return 0;
}

// The instance word: a number 0 to 255, the low byte of the entity id.
int swcInstanceOf(const char* word, uint32_t* instance) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(word, &end, 10);
  if (errno != 0 || end == word || !swcNumberEnds(end) || value < 0 || value > 255) return 0;
  *instance = static_cast<uint32_t>(value);
  return 1;
}

int32_t swcSeverityOf(const char* word) {
  if (strcmp(word, "MAJ") == 0) return SWC_SEV_MAJ;
  if (strcmp(word, "CRI") == 0) return SWC_SEV_CRI;
  if (strcmp(word, "ONES") == 0) return SWC_SEV_ONES;
  return SWC_SEV_NORM;
}

int swcFillEntry(const SwcIniItem& item, SwcLoadInfo* entry) {
  if (!uSwcGetBlkInfo(item.key, &entry->blk)) return swcLoadReason("BLK %s NO EXIST", item.key);
  if (item.valueCount < 3) return swcLoadReason("BLK %s Err", item.key);
  entry->severity = swcSeverityOf(item.values[0]);
  entry->heartbeat = atoi(item.values[1]);
  size_t used = 0;
  for (int32_t v = 2; v < item.valueCount; ++v) {
    int n = snprintf(entry->command + used, sizeof entry->command - used, "%s ", item.values[v]);
    if (n < 0 || static_cast<size_t>(n) >= sizeof entry->command - used)
      return swcLoadReason("BLK %s command longer than %zu characters", item.key, sizeof entry->command - 1);
    used += static_cast<size_t>(n);
  }
  if (item.valueCount > 3) {
    uint32_t instance = 0;
    if (!swcInstanceOf(item.values[3], &instance))
      return swcLoadReason("BLK %s instance(%s) is not 0..255", item.key, item.values[3]);
    entry->blk.entityID = (entry->blk.entityID & ~0xFFu) | instance;
  }
  return 1;
}

int swcReadLoadSection(int32_t j) {
  const char* section = swcSysLoad.sectionName[j];
  int32_t count = 0;
  SwcIniItem* items = nullptr;
  if (!uSwcReadSection(section, &items, &count)) return swcLoadReason("Section %s cannot be read", section);
  if (items == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "WARNING! Not Exist: (%s) Section", section);
    return 1;
  }
  int ok = count <= SWC_MAX_LOAD_ENTRY ||
           swcLoadReason("Section %s has %d load lines, at most %d", section, count, SWC_MAX_LOAD_ENTRY);
  for (int32_t k = 0; ok && k < count; ++k) ok = swcFillEntry(items[k], &swcLoadTable[j][k]);
  if (ok) swcSysLoad.numloadEntry[j] = count;
  uSwcFreeSection(items, count);
  return ok;
}

// Takes the SYSLOAD_INFO line: 1, 0 when it lists no section, -1 when it
// does not fit the tables.
int swcTakeSysLoad(const SwcIniItem& line) {
  if (!swcCopyText(swcSysLoad.sysName, line.key, "SYSLOAD_INFO name")) {
    swcLoadReason("SYSLOAD_INFO %s name too long", line.key);
    return -1;
  }
  swcSysLoad.sectionCount = line.valueCount;
  if (line.valueCount < 1) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Syntax err:numSs(%s)(%d)", line.key, line.valueCount);
    return 0;
  }
  if (line.valueCount > SWC_MAX_SECTION) {
    swcLoadReason("SYSLOAD_INFO %s lists %d load sections, at most %d", line.key, line.valueCount,
                  SWC_MAX_SECTION);
    return -1;
  }
  for (int32_t j = 0; j < line.valueCount; ++j) {
    // Names of 64 characters or more cannot name a section anyway.
    if (!swcCopyText(swcSysLoad.sectionName[j], line.values[j], "SYSLOAD_INFO section")) {
      swcLoadReason("SYSLOAD_INFO %s section(%.64s...) name too long", line.key, line.values[j]);
      return -1;
    }
  }
  swcSysLoad.sysID = uSwcSysName2ID(swcSysLoad.sysName);
  return 1;
}

// The load section of the current tables that lists the block, or -1.
int32_t swcSectionOfBlk(const char* blkName, int32_t* entry) {
  for (int32_t i = 0; i < swcSysLoad.sectionCount && i < SWC_MAX_SECTION; ++i) {
    for (int32_t k = 0; k < swcSysLoad.numloadEntry[i]; ++k) {
      if (strcasecmp(swcLoadTable[i][k].blk.blkName, blkName) != 0) continue;
      *entry = k;
      return i;
    }
  }
  return -1;
}

}  // namespace

void uSwcSetLoadEnd(USwcLoadEndFn fn, void* user) {
  swcLoadEndFn = fn;
  swcLoadEndUser = user;
}

int uSwcGetLoadInfo(const char* name) {
  if (name == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Invalid NULL Input for uSwcGetLoadInfo()");
    return 0;
  }
  const char* sysName = swcSysNameOf(name, nullptr);
  memset(&swcSysLoad, 0, sizeof swcSysLoad);
  memset(swcLoadTable, 0, sizeof swcLoadTable);

  int32_t count = 0;
  SwcIniItem* items = IN_GetSection("SYSLOAD_INFO", &count);
  if (items == nullptr) {
    swcLoadReason("SYS_INFO read err  (%s)(%s)", "SYSLOAD_INFO", sysName);
    swcLoadConfigFail();
  }
  int taken = 1;
  for (int32_t i = 0; i < count; ++i) {
    if (strcasecmp(items[i].key, sysName) != 0) continue;
    taken = swcTakeSysLoad(items[i]);
    break;
  }
  uSwcFreeSection(items, count);
  if (taken < 0) swcLoadConfigFail();
  if (taken == 0) return 0;
  for (int32_t j = 0; j < swcSysLoad.sectionCount; ++j)
    if (!swcReadLoadSection(j)) swcLoadConfigFail();
  return 1;
}

namespace {

static_assert(sizeof(SwcBlkInfo{}.sysName) == SWC_INI_NAME_SIZE, "a block's system name holds a section name");

// Reads the load tables of the current system; 1/0.
int swcLoadCurSys() {
  if (uSwcGetLoadInfo(swcCurSysName)) return 1;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "[uSwcGetSysNameFromBlk] uSwcGetLoadInfo() Fail");
  return 0;
}

// From the tables read last: the load section that lists the block, into
// `out` (SWC_INI_NAME_SIZE bytes).  1/0.
int swcSysOfBlk(const char* blkName, char* out) {
  int32_t k = 0;
  int32_t i = swcSectionOfBlk(blkName, &k);
  if (i < 0) return 0;
  memcpy(out, swcSysLoad.sectionName[i], sizeof swcSysLoad.sectionName[i]);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[uSwcGetSysNameFromBlk] Block Name : %s, System Name : %s [i=%d][k=%d]",
       blkName, out, i, k);
  return 1;
}

}  // namespace

int uSwcGetSysNameFromBlk(const char* blkName, char* out) {
  if (blkName == nullptr || out == nullptr) return 0;
  return swcLoadCurSys() && swcSysOfBlk(blkName, out);
}

// The load tables are read once for all blocks.  Every record is looked
// up, the first as well (a first block loaded by another system would carry
// the wrong system ID otherwise); only the first may be listed nowhere (as
// the supervisor usually is) and then keeps the own system's ID.
int uSwcSetSysName() {
  int loaded = swcLoadCurSys();
  for (int32_t b = 0; b < swcBlkCount; ++b) {
    SwcBlkInfo& blk = swcBlkTable[b];
    char sysName[sizeof blk.sysName];
    if (!loaded || !swcSysOfBlk(blk.blkName, sysName)) {
      if (loaded && b == 0) continue;
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "[uSwcSetSysName] uSwcGetSysNameFromBlk() Fail : Block name(%s)", blk.blkName);
      return 0;
    }
    memcpy(blk.sysName, sysName, sizeof sysName);
    uint32_t sysID = static_cast<uint32_t>(uSwcSysName2ID(blk.sysName)) & 0xFFu;
    blk.entityID = (blk.entityID & 0x00FFFFFFu) | (sysID << 24);
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[uSwcSetSysName] Block name(%s), System name(%s)", blk.blkName, blk.sysName);
  }
  return 1;
}

int uSwcFindBlkIdx(int32_t count, const SwcBlkInfo* list, int32_t section, int32_t entry) {
  if (list == nullptr || section < 0 || section >= SWC_MAX_SECTION || entry < 0 || entry >= SWC_MAX_LOAD_ENTRY)
    return -1;
  int32_t blkID = swcLoadTable[section][entry].blk.blkID;
  if (blkID == 0) return -1;
  for (int32_t i = 0; i < count; ++i)
    if (list[i].blkID == blkID) return i;
  return -1;
}

namespace {

// Collects the blocks of the current load tables, each once, with the
// highest instance loaded + 1 in its portCount.
int32_t swcCollectBlocks(SwcBlkInfo* work, int32_t cap) {
  int32_t n = 0;
  for (int32_t j = 0; j < SWC_MAX_SECTION; ++j) {
    for (int32_t k = 0; k < swcSysLoad.numloadEntry[j]; ++k) {
      const SwcLoadInfo& entry = swcLoadTable[j][k];
      int32_t instances = static_cast<int32_t>(entry.blk.entityID & 0xFFu) + 1;
      int32_t idx = uSwcFindBlkIdx(n, work, j, k);
      if (idx >= 0) {
        if (work[idx].portCount < instances) work[idx].portCount = instances;
      } else if (n < cap) {
        work[n] = entry.blk;
        work[n++].portCount = instances;
      }
    }
  }
  return n;
}

}  // namespace

int uSwcBuildSysBlkList(const char* sysName) {
  int32_t sysID = sysName != nullptr ? uSwcSysName2ID(sysName) : 0;
  // Every load entry is a block of the block table, so the table's size
  // bounds the number of distinct blocks.
  int32_t cap = swcBlkCount > 0 ? swcBlkCount : 1;
  SwcBlkInfo* work = new (std::nothrow) SwcBlkInfo[cap];
  if (work == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "calloc() err");
    return 0;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "calloc sysID(%d)", sysID);
  for (int32_t s = 0; s < swcSysCount; ++s) {
    SwcSysInfo& sys = swcSysTable[s];
    if ((sysID != 0 && sys.sysID != sysID) || !uSwcGetLoadInfo(sys.sysName)) continue;
    delete[] sys.blkList;
    sys.blkList = nullptr;
    sys.blkCount = 0;
    int32_t n = swcCollectBlocks(work, cap);
    if (n == 0) continue;
    sys.blkList = new (std::nothrow) SwcBlkInfo[n];
    if (sys.blkList == nullptr) {
      ULOG(ULOG_CRIT, ULOG_CAT_APP, "calloc() err");
      continue;
    }
    memcpy(sys.blkList, work, sizeof(SwcBlkInfo) * static_cast<size_t>(n));
    sys.blkCount = n;
  }
  delete[] work;
  ULOG(ULOG_DEB1, ULOG_CAT_APP, "End sysID(%d)", sysID);
  return 1;
}
