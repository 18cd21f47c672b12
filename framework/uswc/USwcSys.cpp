/*
 * Loads the system and component tables from their ini sections, then the locations, the IP
 * version and two switches. uSwcCurSysInfo runs the steps in a fixed order, because components and
 * locations refer to systems by name and need swcSysTable in place. The two table loaders fill a
 * private array and publish it only when every line was accepted. The results are plain globals
 * that the lookup functions read without a lock, and a reload frees the old arrays, so pointers
 * into them must not be kept across one.
 */
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "gen/GenBoardPath.h"
#include "ucfg/UCfg.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"
#include "uswc/USwcText.h"

// Owned here: swcLoadSystems allocates it, and uSwcFreeSysTable releases it together with each
// system's blkList.
SwcSysInfo* swcSysTable = nullptr;
int32_t swcSysCount = 0;
SwcCompInfo* swcCompTable = nullptr;
int32_t swcCompCount = 0;
// uSwcCurSysInfo does not touch this name or the three fields that follow it; swcLoadCurSys uses
// it to choose which system's load tables to read.
char swcCurSysName[SWC_SYS_NAME_SIZE];
int32_t swcCurSysID = 0;
char swcCurCompName[SWC_SYS_NAME_SIZE];
int32_t swcCurCompIdx = 0;
// This and the two switches keep their earlier value when reading them fails.
int32_t swcIpVersion = 0;
int32_t swcDwoEnable = 0;
int32_t swcRvtEnable = 0;

namespace {

constexpr char SYS_INFO_BOARD_PATH[] = "/GW/config/SYS_INFO.ini";

// Items of a section that has to be there; logs `failText` when it is not.
SwcIniItem* swcNeedSection(const char* section, int32_t* count, const char* failText) {
  SwcIniItem* items = IN_GetSection(section, count);
  // `failText` is used as the format itself, so it must hold exactly one %s, for the section name.
  if (items == nullptr) ULOG(ULOG_CRIT, ULOG_CAT_APP, failText, section);
  return items;
}

// The key is the name, the first value the ID and an optional second value the word MRU: the
// values "3 MRU" give sysID 3 with mru set.
int swcFillSystem(const SwcIniItem& item, SwcSysInfo* sys) {
  if (!swcCopyText(sys->sysName, item.key, "SYSTEM name")) return 0;
  // A missing ID becomes 0, and so does text that atoi cannot read; the range check below then
  // refuses the line.
  sys->sysID = item.valueCount > 0 ? atoi(item.values[0]) : 0;
  sys->mru = item.valueCount > 1 && strcasecmp(item.values[1], "MRU") == 0;
  // The ID fills the top byte of every entity id of the system.
  if (sys->sysID < 1 || sys->sysID > 255) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "SYSTEM %s Cannot Use ID %d", sys->sysName, sys->sysID);
    return 0;
  }
  return 1;
}

int swcLoadSystems() {
  int32_t count = 0;
  SwcIniItem* items = swcNeedSection("SYSTEM", &count, "IN_GetSection %s err");
  if (items == nullptr) return 0;
  // The trailing parentheses zero the records. blkList has to start out null, since it is later
  // passed to delete[] whether or not a list was ever built.
  SwcSysInfo* table = new (std::nothrow) SwcSysInfo[count]();
  int ok = table != nullptr;
  if (!ok) ULOG(ULOG_CRIT, ULOG_CAT_APP, "calloc() err");
  // The first bad line ends the loop, and the whole table is then dropped, not just that line.
  for (int32_t i = 0; ok && i < count; ++i) ok = swcFillSystem(items[i], &table[i]);
  uSwcFreeSection(items, count);
  if (!ok) {
    delete[] table;
    return 0;
  }
  // Overwrites the pointer without freeing, so the old table must be gone by now; uSwcCurSysInfo
  // sees to that.
  swcSysTable = table;
  swcSysCount = count;
  return 1;
}

int swcFillComponent(const SwcIniItem& item, SwcCompInfo* comp) {
  *comp = SwcCompInfo{};
  if (!swcCopyText(comp->compName, item.key, "COMPONENT name")) return 0;
  // A line without values is treated as kind ALONE. That word, or an unknown one, leaves `kind` as
  // the reset above set it.
  const char* kind = item.valueCount > 0 ? item.values[0] : "ALONE";
  if (strcasecmp(kind, "ACTSBY") == 0) comp->kind = SWC_COMP_ACTSBY;
  if (strcasecmp(kind, "LOADSHARE") == 0) comp->kind = SWC_COMP_LOADSHARE;
  // The first value is the kind and the rest are members, hence the minus one: "ACTSBY A B" has
  // three values and two members. The test must come before the loop, which writes memberIDs
  // without a bound of its own.
  if (item.valueCount - 1 > SWC_MAX_MEMBER) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "COMPONENT %s has %d members, at most %d", comp->compName,
         item.valueCount - 1, SWC_MAX_MEMBER);
    return 0;
  }
  // Needs the systems loaded. The component table is not yet published, so a member can only be
  // the name of a system. Valid IDs are at most 255 and fit the byte; an unknown name is stored as
  // 0.
  for (int32_t v = 1; v < item.valueCount; ++v)
    comp->memberIDs[comp->memberCount++] = static_cast<uint8_t>(uSwcSysName2ID(item.values[v]));
  return 1;
}

int swcLoadComponents() {
  int32_t count = 0;
  SwcIniItem* items = swcNeedSection("COMPONENT", &count, "IN_GetSection %s err");
  if (items == nullptr) return 0;
  SwcCompInfo* table = new (std::nothrow) SwcCompInfo[count]();
  int ok = table != nullptr;
  if (!ok) ULOG(ULOG_CRIT, ULOG_CAT_APP, "calloc() err");
  for (int32_t i = 0; ok && i < count; ++i) ok = swcFillComponent(items[i], &table[i]);
  uSwcFreeSection(items, count);
  if (!ok) {
    delete[] table;
    return 0;
  }
  swcCompTable = table;
  swcCompCount = count;
  return 1;
}

int swcLoadLocations() {
  int32_t count = 0;
  SwcIniItem* items = swcNeedSection("CIMP_LOCATION", &count, "SWC Init read error: sec(%s)");
  if (items == nullptr) return 0;
  int ok = 1;
  for (int32_t i = 0; ok && i < count; ++i) {
    int32_t idx = uSwcSysName2Index(items[i].key);
    // uSwcSysName2Index also accepts a component name and then gives its first member. Comparing
    // the names again keeps a component's line from setting that member's location. Lines for
    // unknown names or without a value are passed over and do not fail the load.
    if (idx < 0 || strcasecmp(swcSysTable[idx].sysName, items[i].key) != 0 || items[i].valueCount < 1) continue;
    ok = swcCopyText(swcSysTable[idx].cimpLocation, items[i].values[0], "CIMP_LOCATION location");
  }
  uSwcFreeSection(items, count);
  return ok;
}

// One word of the fixed SYS_INFO.ini, read through the ini reader.
int swcReadWord(const char* section, const char* key, char* buf, uint32_t size) {
  char path[4096];
  if (genBoardPath(SYS_INFO_BOARD_PATH, path, sizeof path) == nullptr) return 0;
  return uCfgGetStr(path, section, key, buf, size, 0, " \t");
}

int swcReadIpVersion() {
  char word[128];
  if (!swcReadWord("IP_VERSION", "IP_VERSION", word, sizeof word)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Loading IP Version Fail");
    return 0;
  }
  // The word must match exactly, in capitals, unlike the names and kinds in the other sections.
  if (strcmp(word, "IPV4") == 0) {
    swcIpVersion = SWC_IPV4;
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "IP Version is 4");
  } else if (strcmp(word, "IPV6") == 0) {
    swcIpVersion = SWC_IPV6;
  } else {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Unknown IP Version[%s]", word);
    return 0;
  }
  return 1;
}

// Accepts just the words "1" and "0"; with anything else the load fails and `*flag` is not
// written.
int swcReadSwitch(const char* key, const char* name, int32_t* flag) {
  char word[128];
  if (!swcReadWord("APPL_ENABLE", key, word, sizeof word)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Loading %s Information Fail", key);
    return 0;
  }
  if (strcmp(word, "1") == 0) {
    *flag = 1;
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "%s Enabled", name);
  } else if (strcmp(word, "0") == 0) {
    *flag = 0;
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "%s Disabled", name);
  } else {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Unknown %s Value[%s]", key, word);
    return 0;
  }
  return 1;
}

// The system name this process runs under.
int swcHostName(char* buf, size_t cap) {
  // A non-empty KVR_HOSTNAME takes the place of the machine's name; an empty one counts as unset.
  const char* over = getenv("KVR_HOSTNAME");
  if (over != nullptr && over[0] != '\0') {
    snprintf(buf, cap, "%s", over);
    return 1;
  }
  if (gethostname(buf, cap) != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "gethostname() fail");
    return 0;
  }
  // gethostname may leave a truncated name without its terminator.
  buf[cap - 1] = '\0';
  return 1;
}

}  // namespace

// Reloads everything and returns 0 at the first step that fails. What was loaded before that step
// stays: if a component line is bad, the systems are in place and the component table is empty.
int uSwcCurSysInfo() {
  uSwcFreeSysTable();
  delete[] swcCompTable;
  swcCompTable = nullptr;
  swcCompCount = 0;
  if (!swcLoadSystems() || !swcLoadComponents()) return 0;
  // Has to wait for both tables, as it looks up each system's component by member ID.
  for (int32_t i = 0; i < swcSysCount; ++i) {
    SwcSysInfo& sys = swcSysTable[i];
    snprintf(sys.compName, sizeof sys.compName, "%s", uSwcSysName2Comp(sys.sysName));
    ULOG(ULOG_DEB1, ULOG_CAT_APP, "[SWC] Sys(%s) Comp(%s)", sys.sysName, sys.compName);
  }
  return swcLoadLocations() && swcReadIpVersion() && swcReadSwitch("DWO_ENABLE", "DWO", &swcDwoEnable) &&
         swcReadSwitch("RVT_ENABLE", "RVT", &swcRvtEnable);
}

// Finds the system whose name equals the host name. Case matters here, while the other name
// lookups ignore it.
int uSwcGetCurSysInfo(SwcSysInfo* out) {
  char host[HOST_NAME_MAX + 1];
  if (out == nullptr || !swcHostName(host, sizeof host)) return 0;
  for (int32_t i = 0; i < swcSysCount; ++i) {
    if (strcmp(swcSysTable[i].sysName, host) != 0) continue;
    *out = swcSysTable[i];
    return 1;
  }
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> host name(%s) is no SYSTEM", host);
  return 0;
}

int uSwcFreeSysTable() {
  // The block lists go first, because their pointers are stored in the records that the next
  // delete[] releases.
  for (int32_t i = 0; i < swcSysCount; ++i) delete[] swcSysTable[i].blkList;
  delete[] swcSysTable;
  // Null and 0 together make a second call do nothing, and make lookups report the library as not
  // initialized.
  swcSysTable = nullptr;
  swcSysCount = 0;
  return 0;
}
