/*
 * Reads sections of SYS_INFO.ini into heap arrays and converts hex texts to numbers. Each
 * uSwcReadSection call opens the file, scans it from the top and closes it again through one
 * static handle, so no parsed data is kept between calls. The items own copies of their values and
 * must go back through uSwcFreeSection with the count that came with them. IN_GetSection and
 * uSwcGetHexValue are built on that same read.
 */
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ucfg/UCfg.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"
#include "uswc/USwcText.h"

namespace {

constexpr char SWC_DELIMS[] = " \t\n";

FILE* swcIniFile = nullptr;

void swcFreeItem(SwcIniItem* item) {
  for (int32_t i = 0; i < item->valueCount; ++i) delete[] item->values[i];
  delete[] item->values;
  item->values = nullptr;
  item->valueCount = 0;
}

// Parses the item of one line after its key: 1 an item, 0 no item (nothing
// after the key), -1 a line that makes the read fail.
int swcParseItem(const char* section, const char* key, char* rest, SwcIniItem* item) {
  // The tokens point into the caller's line buffer, which the next getline overwrites, so the
  // values are copied below.
  std::vector<char*> tokens;
  char* save = nullptr;
  for (char* t = strtok_r(rest, SWC_DELIMS, &save); t != nullptr; t = strtok_r(nullptr, SWC_DELIMS, &save))
    tokens.push_back(t);
  // A key alone on its line gives no item, while a key followed only by a comment gives an item
  // with valueCount 0. Readers must therefore check valueCount before using values[0].
  if (tokens.empty()) return 0;
  // Words of a trailing comment count towards this limit, as the cut at '#' comes later.
  if (tokens.size() > static_cast<size_t>(SWC_MAX_ITEM_VALUES)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> sec(%s) key(%s) has more than %d values", section, key,
         SWC_MAX_ITEM_VALUES);
    return -1;
  }
  *item = SwcIniItem{};
  if (!swcCopyText(item->section, section, "section") || !swcCopyText(item->key, key, "key")) return -1;
  // '#' starts a comment only at the beginning of a word: "10 20 # x" keeps two values, and "2#0"
  // stays one value.
  size_t n = 0;
  while (n < tokens.size() && tokens[n][0] != '#') ++n;
  item->values = new (std::nothrow) char*[n > 0 ? n : 1];
  if (item->values == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "calloc err");
    return -1;
  }
  for (size_t i = 0; i < n; ++i) {
    item->values[i] = uCfgStrDup(tokens[i]);
    if (item->values[i] == nullptr) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "calloc err");
      swcFreeItem(item);
      return -1;
    }
    // Raised after each successful copy, so that swcFreeItem deletes just the filled slots when a
    // later copy fails.
    item->valueCount = static_cast<int32_t>(i + 1);
  }
  return 1;
}

// Reads the first run of the section from the open file into `items`.
int swcReadSection(FILE* fp, const char* section, std::vector<SwcIniItem>* items) {
  char* line = nullptr;
  size_t cap = 0;
  bool inSection = false;
  int ok = 1;
  while (ok && getline(&line, &cap, fp) >= 0) {
    char* save = nullptr;
    char* first = strtok_r(line, SWC_DELIMS, &save);
    if (first == nullptr || first[0] == '#') continue;
    size_t len = strlen(first);
    // A header is a single word in brackets; "[A B]" splits into two words and is taken as a key
    // line.
    if (first[0] == '[' && len >= 2 && first[len - 1] == ']') {
      first[len - 1] = '\0';
      inSection = strcasecmp(first + 1, section) == 0;
      continue;
    }
    if (!inSection) {
      // A line of another section ends the read once items were found, so a later repeat of the
      // section is ignored. An empty first occurrence does not stop the search.
      if (!items->empty()) break;
      continue;
    }
    SwcIniItem item;
    int r = swcParseItem(section, first, save, &item);
    // Items read before the failure stay in the vector, and uSwcReadSection frees them.
    if (r < 0) ok = 0;
    if (r > 0) items->push_back(item);
  }
  free(line);
  return ok;
}

}  // namespace

int uSwcOpenIni() {
  uSwcCloseIni();
  swcIniFile = fopen("./SYS_INFO.ini", "r");
  if (swcIniFile != nullptr) return 1;
  const char* home = getenv("QK_HOME");
  std::string path = std::string(home != nullptr ? home : ".") + "/GW/config/SYS_INFO.ini";
  swcIniFile = fopen(path.c_str(), "r");
  if (swcIniFile != nullptr) return 1;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> SYS_INFO.ini open fail: name(%s) e(%s)", path.c_str(), strerror(errno));
  return 0;
}

void uSwcCloseIni() {
  if (swcIniFile != nullptr) fclose(swcIniFile);
  swcIniFile = nullptr;
}

int uSwcReadSection(const char* section, SwcIniItem** items, int32_t* count) {
  if (section == nullptr || section[0] == '\0' || items == nullptr || count == nullptr) return 0;
  *items = nullptr;
  *count = 0;
  if (strlen(section) >= static_cast<size_t>(SWC_INI_NAME_SIZE)) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> section name(%.64s...) longer than %d characters", section,
         SWC_INI_NAME_SIZE - 1);
    return 0;
  }
  if (!uSwcOpenIni()) return 0;
  std::vector<SwcIniItem> read;
  int ok = swcReadSection(swcIniFile, section, &read);
  // getline returns -1 at the end of the file and on a read error alike; ferror tells them apart
  // and needs the file still open.
  if (ok && ferror(swcIniFile) != 0) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> SYS_INFO.ini read fail: sec(%s) e(%s)", section, strerror(errno));
    ok = 0;
  }
  uSwcCloseIni();
  SwcIniItem* result = nullptr;
  if (ok && !read.empty()) {
    result = new (std::nothrow) SwcIniItem[read.size()];
    if (result == nullptr) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "calloc err");
      ok = 0;
    }
  }
  // Reached with ok 1 for a section without items and with ok 0 after a failure, when the items
  // read so far are released.
  if (result == nullptr) {
    for (auto& item : read) swcFreeItem(&item);
    return ok;
  }
  // Copies the pointers only: ownership of the values passes to the array, so the vector's items
  // must not be freed.
  for (size_t i = 0; i < read.size(); ++i) result[i] = read[i];
  *items = result;
  *count = static_cast<int32_t>(read.size());
  return 1;
}

SwcIniItem* IN_GetSection(const char* section, int32_t* count) {
  if (section == nullptr || section[0] == '\0' || count == nullptr) return nullptr;
  SwcIniItem* items = nullptr;
  uSwcReadSection(section, &items, count);
  return items;
}

int uSwcFreeSection(SwcIniItem* items, int32_t count) {
  if (items == nullptr) return 1;
  for (int32_t i = 0; i < count; ++i) swcFreeItem(&items[i]);
  delete[] items;
  return 1;
}

namespace {

// Plain hexadecimal: blanks around it, an optional "0x", then digits only,
// at most 0x7FFFFFFF.
bool swcPlainHex(const char* text, long* out) {
  const char* p = text + strspn(text, " \t\r\n");
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  long value = 0;
  int digits = 0;
  for (; isxdigit(static_cast<unsigned char>(*p)); ++p, ++digits) {
    value = value * 16 + (isdigit(static_cast<unsigned char>(*p)) ? *p - '0' : tolower(static_cast<unsigned char>(*p)) - 'a' + 10);
    // 80000000 is refused here, though uSwcHexToInt still converts it.
    if (value > 0x7FFFFFFF) return false;
  }
  p += strspn(p, " \t\r\n");
  *out = value;
  // The digit count rejects a bare "0x".
  return digits > 0 && *p == '\0';
}

int swcHexDigit(char c) {
  if (isdigit(static_cast<unsigned char>(c))) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // any other character counts as a zero digit
}

}  // namespace

int uSwcHexToInt(const char* text) {
  if (text == nullptr) return 0;
  // Unsigned, so high digits drop off the top without signed overflow: "123456789" gives
  // 0x23456789.
  uint32_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') continue;
    // Drops whatever came before, so "12x3" gives 3.
    if (*p == 'x') {
      value = 0;
      continue;
    }
    value += uint32_t(swcHexDigit(*p));
    // The test looks at the next character of any kind, so a trailing blank still causes a shift:
    // "1A " goes 0x10, 0x1A, then 0x1A0.
    if (p[1] != '\0') value <<= 4;
  }
  return static_cast<int>(value);
}

int uSwcHexField(const char* text, const char* field) {
  int value = uSwcHexToInt(text);
  long plain = 0;
  // Both tests are needed: "1G" is not plain hex, while "1A " is plain 26 but reads as 416. The
  // caller gets the uSwcHexToInt value either way.
  if (text != nullptr && (!swcPlainHex(text, &plain) || plain != value))
    ULOG(ULOG_WARN, ULOG_CAT_APP, "<SWC> %s value(%s) is not plain hex: read as 0x%x", field, text, unsigned(value));
  return value;
}

int uSwcGetHexValue(const char* section, const char* key) {
  int32_t count = 0;
  SwcIniItem* items = IN_GetSection(section, &count);
  if (items == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "Init read error: sec(%s)", section != nullptr ? section : "");
    return 0;
  }
  int value = 0;
  for (int32_t i = 0; key != nullptr && i < count; ++i) {
    // The first line with the key decides; if it has no values the result is 0, even when a later
    // line repeats the key.
    if (strcasecmp(items[i].key, key) != 0) continue;
    if (items[i].valueCount > 0) {
      std::string field = std::string("sec(") + section + ") key(" + key + ")";
      value = uSwcHexField(items[i].values[0], field.c_str());
    }
    break;
  }
  uSwcFreeSection(items, count);
  return value;
}
