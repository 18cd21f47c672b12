/*
 * Looks up sections and fields in an ini-style file, reading it from the top on each call.
 * uCfgGetSection turns key lines into UCfgLine objects, uCfgGetField collects the values of the
 * first matching key, and uCfgGetIntList converts what uCfgGetField found. Section and field names
 * compare without regard to case. Items appended before a failure stay in the caller's list, so a
 * result of 0 does not mean that the list is empty.
 */
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ucfg/UCfg.h"
#include "ucfg/UCfgScan.h"
#include "ulog/ULog.h"

namespace {

// "=" parts the key from its values but is an ordinary character inside them: "key=a=b" gives the
// tokens "key" and "a=b".
constexpr char SECTION_KEY_DELIMS[] = " ,=\t";
constexpr char SECTION_VALUE_DELIMS[] = " ,\t";

// Splits one key line into a UCfgLine and appends it; a line without
// tokens gives nothing.
int cfgAppendLine(char* line, const std::string& secName, UCfgLineList* lines) {
  UCfgTokens tokens(line);
  char* key = tokens.mNext(SECTION_KEY_DELIMS);
  // uCfgKindOf judges by the first character alone, so a line of blanks, or blanks before "#",
  // gets this far.
  if (key == nullptr) return 1;
  UCfgLine* cfgLine = new (std::nothrow) UCfgLine(secName.c_str());
  if (cfgLine == nullptr) return 0;
  int ok = cfgLine->mAddToken(key);
  while (ok) {
    char* token = tokens.mNext(SECTION_VALUE_DELIMS);
    if (token == nullptr) break;
    ok = cfgLine->mAddToken(token);
  }
  if (!ok || !cfgLine->mSeal() || !lines->mAppend(cfgLine)) {
    delete cfgLine;
    return 0;
  }
  return 1;
}

// mNext gives null both at the end of the file and on a read error; asked after the loop, this
// tells them apart.
int cfgReadFailed(const UCfgReader& reader, const char* path) {
  if (!reader.mFailed()) return 0;
  ULOG(ULOG_MIN, ULOG_CAT_CFG, "file read error: name(%s) e(%s)", path, strerror(errno));
  return 1;
}

int cfgAppendValues(UCfgTokens* tokens, const char* delims, UCfgStrList* values) {
  while (char* token = tokens->mNext(delims)) {
    GenStrHolder* holder = new (std::nothrow) GenStrHolder(uCfgStrDup(token));
    if (holder == nullptr || holder->mStr == nullptr || !values->mAppend(holder)) {
      delete holder;
      ULOG(ULOG_MIN, ULOG_CAT_CFG, "mem alloc fail: field value(%zu bytes)", strlen(token) + 1);
      return 0;
    }
  }
  return 1;
}

}  // namespace

// With a null section the key lines of the whole file are taken, each under the name of the last
// header above it.
int uCfgGetSection(const char* path, const char* section, UCfgLineList* lines) {
  if (path == nullptr || lines == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "Invalid NULL Input for uCfgGetSection()");
    return 0;
  }
  UCfgReader reader;
  if (!reader.mOpen(path)) {
    printf("file open error: name(%s) e(%s)\n", path, strerror(errno));
    return 0;
  }
  std::string curSection;
  bool found = false;
  while (char* line = reader.mNext()) {
    UCfgLineKind kind = uCfgKindOf(line);
    if (kind == UCFG_EMPTY || kind == UCFG_COMMENT) continue;
    if (kind == UCFG_HEADER) {
      const char* name = uCfgHeaderName(line);
      if (section == nullptr || (name != nullptr && strcasecmp(name, section) == 0)) {
        // Copied, since name points into the reader's buffer, which the next mNext overwrites.
        curSection = (name != nullptr) ? name : "";
        found = true;
      } else if (found) {
        // The section ends at the first header of another name; a later block of the same section
        // is not read.
        return 1;
      }
      continue;
    }
    if (section != nullptr && !found) continue;
    if (!cfgAppendLine(line, curSection, lines)) {
      ULOG(ULOG_MIN, ULOG_CAT_CFG, "mem alloc fail: file(%s) line(%zu bytes)", path, reader.mLen());
      return 0;
    }
  }
  if (cfgReadFailed(reader, path)) return 0;
  if (found) return 1;
  ULOG(ULOG_MIN, ULOG_CAT_CFG, "section find fail: file(%s) section(%s)", path,
       section != nullptr ? section : "");
  return 0;
}

int uCfgGetField(const char* path, const char* section, const char* field, UCfgStrList* values,
                 const char* delims) {
  if (path == nullptr || field == nullptr || values == nullptr || delims == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "Invalid NULL Input for uCfgGetField()");
    return 0;
  }
  UCfgReader reader;
  if (!reader.mOpen(path)) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "file open error: name(%s) e(%s)", path, strerror(errno));
    return 0;
  }
  bool inSection = false;
  while (char* line = reader.mNext()) {
    UCfgLineKind kind = uCfgKindOf(line);
    if (kind == UCFG_EMPTY || kind == UCFG_COMMENT) continue;
    if (kind == UCFG_HEADER) {
      // Without a section, headers do not matter and the first matching key in the file wins.
      if (section == nullptr) continue;
      const char* name = uCfgHeaderName(line);
      if (name != nullptr && strcasecmp(name, section) == 0) {
        inSection = true;
      } else if (inSection) {
        ULOG(ULOG_MIN, ULOG_CAT_CFG, "field find fail: file(%s) field(%s)", path, field);
        return 0;
      }
      continue;
    }
    if (section != nullptr && !inSection) continue;
    UCfgTokens tokens(line);
    const char* key = tokens.mNext(delims);
    if (key == nullptr || strcasecmp(key, field) != 0) continue;
    // The first matching key decides, even if it has no values; a repeat further down is not
    // looked at.
    return cfgAppendValues(&tokens, delims, values);
  }
  if (cfgReadFailed(reader, path)) return 0;
  if (section != nullptr)
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "section find fail: file(%s) section(%s)", path, section);
  else
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "field find fail: file(%s) field", path);
  return 0;
}

int uCfgGetIntList(const char* path, const char* section, const char* field, UCfgIntList* values,
                   const char* delims) {
  if (values == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_CFG, "Invalid NULL Input for uCfgGetIntList()");
    return 0;
  }
  UCfgStrList texts;
  int ret = uCfgGetField(path, section, field, &texts, delims);
  if (ret) {
    for (auto* node = texts.mHead; node != nullptr; node = node->mNext) {
      // atoi() reads leading digits and gives 0 when there are none: "12ab" is 12, "ab" is 0.
      GenIntHolder* holder = new (std::nothrow) GenIntHolder(atoi(node->mVal->mStr));
      if (holder == nullptr || !values->mAppend(holder)) {
        delete holder;
        ULOG(ULOG_MIN, ULOG_CAT_CFG, "mem alloc fail: file(%s) field(%s)", path, field);
        ret = 0;
        break;
      }
    }
  }
  // Runs on failure as well, since uCfgGetField may have stored some texts before it gave up.
  texts.mDestroy();
  return ret;
}
