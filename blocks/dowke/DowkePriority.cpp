/*
 * Keeps the severity of the loaded blocks in step with a priority file and fills in the version
 * data of a block's entry. dowkeGetBlockPriority reads the file into a map, puts the severities
 * into the load table and calls dowkeSetBlockPriority to write the file when it was unreadable or
 * lacked a block. Reader and writer share one section name and line format. dowkeGetSwVer stands
 * apart from that path: it works on one entry of blkEntry with texts handed in by its caller.
 */
#include "DowkePriority.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "DowkeLoader.h"
#include "DowkeMsg.h"
#include "DowkeState.h"
#include "DowkeUtil.h"
#include "cm/CmFuncTrace.h"
#include "gen/GenBoardPath.h"
#include "gen/GenFileMode.h"
#include "ulog/ULog.h"

namespace {

constexpr char DOWKE_PRIORITY_SECTION[] = "BLOCK_PRIORITY";
constexpr size_t DOWKE_PRIORITY_VALUE_MAX = 1023;
constexpr size_t DOWKE_SWVER_TEXT_MAX = 50;
constexpr size_t DOWKE_VERSION_PREFIX = 5;

// The block id sits in bits 8 to 23 of the entity id: 0x01012300 gives 0x0123.
const char* dowkeBlkName(const SwcLoadInfo& load) { return uSwcBlkID2Name(int32_t((load.blk.entityID >> 8) & 0xFFFF)); }

std::string dowkeTrim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

// The keys and values of the file's priority section; the first line of a
// key wins.  False when the file cannot be read.
bool dowkeReadPriorities(std::map<std::string, std::string>* out) {
  std::string path = genBoardPathStr(DOWKE_PRIORITY_FILE);
  FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "re");
  if (f == nullptr) return false;
  bool inSection = false;
  char buf[2048];
  while (fgets(buf, sizeof buf, f) != nullptr) {
    std::string line = dowkeTrim(buf);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      // Any other section header ends the wanted section, so keys below it are not taken.
      inSection = line == std::string("[") + DOWKE_PRIORITY_SECTION + "]";
      continue;
    }
    if (!inSection) continue;
    // The key ends at the first blank, tab or equals sign. For "ABC = CRI" the rest is " = CRI",
    // trimmed to "= CRI", and dropping the sign leaves "CRI".
    size_t cut = line.find_first_of(" \t=");
    if (cut == std::string::npos) continue;
    std::string key = line.substr(0, cut);
    std::string value = dowkeTrim(line.substr(cut));
    if (!value.empty() && value[0] == '=') value = dowkeTrim(value.substr(1));
    if (value.size() > DOWKE_PRIORITY_VALUE_MAX) value.resize(DOWKE_PRIORITY_VALUE_MAX);
    out->emplace(key, value);
  }
  fclose(f);
  return true;
}

// Only the first three characters count, in upper case: "CRITICAL" gives SWC_SEV_CRI, while "cri",
// "CR" and an empty value give SWC_SEV_NORM.
int32_t dowkeSeverityOf(const std::string& value) {
  if (value.compare(0, 3, "CRI") == 0) return SWC_SEV_CRI;
  if (value.compare(0, 3, "MAJ") == 0) return SWC_SEV_MAJ;
  return SWC_SEV_NORM;
}

const char* dowkeSeverityWord(int32_t severity) {
  return severity == SWC_SEV_CRI ? "CRI" : severity == SWC_SEV_MAJ ? "MAJ" : "NORM";
}

// Copies at most cap - 1 characters of src and terminates.
void dowkeCopyText(char* dst, size_t cap, const char* src) {
  // cap must be at least 1, since cap - 1 would wrap around for 0.
  size_t n = strnlen(src, cap - 1);
  memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

int dowkeGetBlockPriority() {
  CmFuncTrace trace("dowkeGetBlockPriority", __FILE__, __LINE__);
  std::map<std::string, std::string> values;
  bool readable = dowkeReadPriorities(&values);
  bool complete = readable;
  for (int32_t i = 0; i < MAX_SECTION; ++i) {
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k) {
      SwcLoadInfo& load = dowkeLoad(i, k);
      const char* name = dowkeBlkName(load);
      auto it = values.find(name);
      if (it == values.end()) {
        // The block keeps the severity it had, and that is what the rewritten file will hold for
        // it.
        complete = false;
        continue;
      }
      int32_t severity = dowkeSeverityOf(it->second);
      // Compared before the new value is stored, or a change could not be seen.
      if (severity != load.severity) blkEntry[i][k].mLevelChanged = 1;
      load.severity = severity;
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[dowkeGetBlockPriority] %s %s set(%d)", name, it->second.c_str(), severity);
    }
  }
  if (!complete) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[dowkeGetBlockPriority] Get Block Priority Error");
    dowkeSetBlockPriority();
  }
  return 1;
}

int dowkeSetBlockPriority() {
  CmFuncTrace trace("dowkeSetBlockPriority", __FILE__, __LINE__);
  std::string text = std::string("[") + DOWKE_PRIORITY_SECTION + "]\n";
  for (int32_t i = 0; i < MAX_SECTION; ++i)
    for (int32_t k = 0; k < dowkeEntryCount(i); ++k) {
      const SwcLoadInfo& load = dowkeLoad(i, k);
      text += std::string(dowkeBlkName(load)) + "\t" + dowkeSeverityWord(load.severity) + "\n";
    }
  // Written beside the file and renamed over it: a reader never sees half.
  std::string path = genBoardPathStr(DOWKE_PRIORITY_FILE);
  std::string fresh = path + ".new";
  FILE* f = path.empty() ? nullptr : genFopen(fresh.c_str(), "we");
  if (f == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[dowkeSetBlockPriority] fopen error");
    return 0;
  }
  bool ok = fputs(text.c_str(), f) >= 0;
  // Buffered text may be written out only at the close, so a failed fclose counts as a failed
  // write. It stands first so that the file is closed in either case.
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename(fresh.c_str(), path.c_str()) != 0) {
    unlink(fresh.c_str());
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "[dowkeSetBlockPriority] fputs(%s) error", text.c_str());
    return 0;
  }
  return 1;
}

// Fills entry i, k step by step; an overlong version or date stops it midway, and what was stored
// before that stays.
void dowkeGetSwVer(int32_t i, int32_t k, const char* version, const char* date) {
  CmFuncTrace trace("dowkeGetSwVer", __FILE__, __LINE__);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[section=%d][block=%d]", i, k);
  if (!dowkeEntryExists(i, k) || version == nullptr || date == nullptr) return;
  int32_t si = i, sk = k;
  // The command and directory come from the entry the block id leads to, which may differ from the
  // one being filled; without a match it is the entry itself.
  if (!FN_FindEntryByBlkId((dowkeLoad(i, k).blk.entityID >> 8) & 0xFFFF, &si, &sk)) {
    si = i;
    sk = k;
  }
  const SwcLoadInfo& src = dowkeLoad(si, sk);
  BlkEntry& e = blkEntry[i][k];
  dowkeCopyText(e.mCmd, sizeof e.mCmd, src.command);
  e.mCmd[strcspn(e.mCmd, " ")] = '\0';
  const std::string program = dowkeProgramPath(blkEntry[si][sk].mDir, src.command);
  size_t vlen = strlen(version);
  if (vlen > DOWKE_SWVER_TEXT_MAX) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[dowkeGetSwVer] version string length(%d) is large", int(vlen));
    return;
  }
  char versionText[DOWKE_SWVER_TEXT_MAX + 1];
  dowkeCopyText(versionText, sizeof versionText, version);
  FN_TrimNewline(versionText);
  // Five characters go when the text has more than four: "ABCD_1.2" becomes "1.2", "1.2" stays
  // whole, and a text of exactly five becomes empty.
  size_t kept = strlen(versionText) > 4 ? DOWKE_VERSION_PREFIX : 0;
  dowkeCopyText(e.mVersion, sizeof e.mVersion, versionText + kept);
  size_t dlen = strlen(date);
  if (dlen > DOWKE_SWVER_TEXT_MAX) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[dowkeGetSwVer] time string length(%d) is large", int(dlen));
    return;
  }
  char dateText[DOWKE_VER_SIZE + 1] = {};
  dowkeCopyText(dateText, sizeof dateText, date);
  FN_TrimNewline(dateText);
  char tail[DOWKE_TIME_SIZE] = {};
  FN_SplitTail8(dateText, tail);
  dowkeCopyText(e.mDate, sizeof e.mDate, dateText);
  dowkeCopyText(e.mTime, sizeof e.mTime, tail);
  // The program file's size, read natively in place of "ls -l"; a missing
  // file gives no size and leaves the record without a version mark, as
  // the listing that yields no line did.
  struct stat st;
  if (stat(program.c_str(), &st) != 0) return;
  e.mSize = int32_t(st.st_size);
  e.mVerExist = 1;
}
