/*
 * Reads the first line of the language setting file and classifies it as UTF-8, EUC-KR or unknown.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "cm/CmUtil.h"
#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

namespace {

// fgets reserves one byte for the terminator, hence 126 characters in a buffer of 127.
constexpr int LANG_LINE_SIZE = 127;  // the first line, up to 126 characters

enum LangEncoding { LANG_UTF8 = 0, LANG_EUC_KR = 1, LANG_UNKNOWN = 2 };

}  // namespace

int GetLangEncoding() {
  std::string path = genBoardPathStr("/var/KVR/lang_encoding");
  FILE* fp = fopen(path.c_str(), "r");
  if (fp == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Error : Cannot open language encoding information");
    return LANG_UNKNOWN;
  }
  char line[LANG_LINE_SIZE];
  const char* got = fgets(line, sizeof line, fp);
  // Closed before the result is examined, so no return below has to do it.
  fclose(fp);
  if (got == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Error : Cannot read language encoding information");
    return LANG_UNKNOWN;
  }
  ULOG(ULOG_DEB3, ULOG_CAT_APP, "[GetLangEncoding] Get Value [%s]", line);
  // A substring search, so text around the name and the line end do not matter. It is
  // case-sensitive, and a line with both names counts as UTF-8 because that is tested first.
  if (strstr(line, "UTF-8") != nullptr) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[GetLangEncoding] Language Encoding UTF-8");
    return LANG_UTF8;
  }
  if (strstr(line, "EUC-KR") != nullptr) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[GetLangEncoding] Language Encoding EUC-KR");
    return LANG_EUC_KR;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[GetLangEncoding] Unknown Language Encoding");
  return LANG_UNKNOWN;
}
