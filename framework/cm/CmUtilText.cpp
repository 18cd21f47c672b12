/*
 * Replaces substrings, turns flags into words, reads hex digits into bytes and maps a group and
 * kind to an index. Replacing takes two calls: cmUtilStrReplaceLen gives a buffer size with the
 * NUL, and cmUtilStrReplace then fills a buffer the caller owns. Both scan from the left and
 * resume after a match, so they agree on the number of matches. Nothing is allocated or kept
 * between calls.
 */
#include <climits>
#include <cstdint>
#include <cstring>

#include "cm/CmUtil.h"
#include "ulog/ULog.h"

namespace {

// An empty search text would match everywhere without moving on.
bool replaceArgsOk(const char* fn, const char* text, const char* search, const char* replacement) {
  if (text != nullptr && search != nullptr && replacement != nullptr && search[0] != '\0') return true;
  ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] refused: a null text or an empty search text", fn);
  return false;
}

int32_t countOccurrences(const char* text, const char* search) {
  size_t len = strlen(search);
  int32_t n = 0;
  // Moving on by the whole search length keeps matches from overlapping: "aa" is found once in
  // "aaa".
  for (const char* p = strstr(text, search); p != nullptr; p = strstr(p + len, search)) ++n;
  return n;
}

// -1 for a character that is not a hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The group number is also the group's first index, and one extra index follows its kinds. Group 0
// covers 0 to 10, group 11 covers 11 to 21 and group 22 covers 22 to 29, so adding a kind to a
// group can run into the next.
struct KindGroup {
  int32_t group;
  int32_t kinds[10];
  int32_t kindCount;
};

const KindGroup KIND_GROUPS[] = {
    {0, {1, 2, 3, 4, 5, 6, 10, 12, 15, 20}, 10},
    {11, {1, 2, 3, 4, 5, 6, 10, 12, 15, 20}, 10},
    {22, {1, 2, 3, 4, 6, 8, 12}, 7},
};

}  // namespace

int32_t cmUtilStrReplaceLen(const char* text, const char* search, const char* replacement) {
  if (!replaceArgsOk("cmUtilStrReplaceLen", text, search, replacement)) return -1;
  int64_t textLen = static_cast<int64_t>(strlen(text));
  int64_t searchLen = static_cast<int64_t>(strlen(search)), replLen = static_cast<int64_t>(strlen(replacement));
  if (searchLen == replLen) return static_cast<int32_t>(textLen + 1);
  int64_t diff = replLen > searchLen ? replLen - searchLen : searchLen - replLen;
  // A shorter replacement also adds its difference, so the result is then an upper bound: "XX" to
  // "Y" in "aXXb" gives 4 + 1 + 1 = 6, while 4 bytes are written.
  int64_t need = textLen + countOccurrences(text, search) * diff + 1;
  if (need > INT32_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[cmUtilStrReplaceLen] the replaced text would exceed %d bytes", INT32_MAX);
    return -1;
  }
  return static_cast<int32_t>(need);
}

// The buffer must not overlap the text, which is still being read while the output is written.
char* cmUtilStrReplace(char* out, const char* text, const char* search, const char* replacement) {
  if (out == nullptr || !replaceArgsOk("cmUtilStrReplace", text, search, replacement)) return nullptr;
  size_t searchLen = strlen(search), replLen = strlen(replacement);
  char* to = out;
  for (const char* from = text; *from != '\0';) {
    if (strncmp(from, search, searchLen) == 0) {
      memcpy(to, replacement, replLen);
      to += replLen;
      from += searchLen;
    } else {
      *to++ = *from++;
    }
  }
  *to = '\0';
  return out;
}

const char* cmUtilTrueFalseStr(int32_t value) { return value != 0 ? "TRUE" : "FALSE"; }

const char* cmUtilTrueFalseStr(const void* pointer) { return pointer != nullptr ? "TRUE" : "FALSE"; }

int cmUtilHexToBytes(const char* text, uint8_t* out, int n) {
  if (text == nullptr || out == nullptr || n < 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[cmUtilHexToBytes] refused: null text or buffer, or count %d", n);
    return 0;
  }
  // Checked in full first: a bad digit leaves the caller's buffer as it was.
  for (int i = 0; i < 2 * n; ++i) {
    // The NUL of a short text is no hex digit, so the loop ends there and reads no further.
    if (hexValue(text[i]) < 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, "[cmUtilHexToBytes] character %d of the text is not a hex digit (%d wanted)", i,
           2 * n);
      return 0;
    }
  }
  // The first digit is the high half: "4F" gives 4 * 16 + 15 = 79.
  for (int j = 0; j < n; ++j) out[j] = static_cast<uint8_t>(hexValue(text[2 * j]) << 4 | hexValue(text[2 * j + 1]));
  // The buffer therefore needs n + 1 bytes, even when n is 0.
  out[n] = 0;
  return 1;
}

int32_t cmUtilGetKindIndex(int32_t group, int32_t kind) {
  for (const KindGroup& g : KIND_GROUPS) {
    if (g.group != group) continue;
    for (int32_t i = 0; i < g.kindCount; ++i)
      if (g.kinds[i] == kind) return group + i;
    // A kind the group does not list shares the index after its last one: kind 8 gives 27 in group
    // 22, but 10 in group 0.
    return group + g.kindCount;
  }
  ULOG(ULOG_MIN, ULOG_CAT_APP, "[cmUtilGetKindIndex] unknown group %d (kind %d)", group, kind);
  return -1;
}
