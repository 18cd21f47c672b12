/*
 * Copies, trims, splits and recases C strings. uStrTok, uStrSplit, uStrField and uStrTrim can work
 * in static buffers, one for each function, so a result there lasts only until that function next
 * fills its buffer. uStrTok also keeps its position between calls, which allows one string at a
 * time to be in progress. uStrTok and uStrTrim test delimiters through uStrIsDelim, while
 * uStrSplit uses strtok_r() and uStrField looks for a single character.
 */
#include "ucfg/UStr.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ulog/ULog.h"

namespace {

int isDelimLast;

char tokBuf[USTR_TOK_SIZE];
// Starts at an empty text, so uStrTok(nullptr) before the first string gives null.
char* tokPos = tokBuf;
char* tokLast;

char trimBuf[USTR_TRIM_SIZE];
char splitBuf[USTR_SPLIT_SIZE];
char fieldBuf[USTR_FIELD_SIZE];

// Pointed to by the unused slots of uStrSplit.
char splitEmpty[1];

// Copies src into a static buffer of `size` bytes, cutting it (with a log
// line naming the function) when it does not fit.
void copyCut(char* dst, size_t size, const char* src, const char* who) {
  size_t n = strlen(src);
  if (n > size - 1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "%s: text of %zu characters cut to %zu", who, n, size - 1);
    n = size - 1;
  }
  // src may point into dst, as when a token of uStrTok is passed back to it, so the ranges can
  // overlap.
  memmove(dst, src, n);
  dst[n] = '\0';
}

// The working set of uStrTrim: trim set then stop set, at most 255 characters.
void joinSets(char* set, size_t size, const char* trimSet, const char* stopSet) {
  size_t n = 0;
  const char* parts[] = {trimSet, stopSet};
  for (const char* part : parts) {
    for (const char* p = part; p != nullptr && *p != '\0' && n < size - 1; ++p) set[n++] = *p;
  }
  set[n] = '\0';
}

}  // namespace

int uStrIsDelim(int c, const char* delims) {
  char ch = static_cast<char>(c & 0xFF);
  int found = 0;
  // The terminator of the set is not one of its members.
  if (delims != nullptr && ch != '\0') found = strchr(delims, ch) != nullptr;
  isDelimLast = found;
  return found;
}

// The result is the full length of src, so a result of size or more tells of a cut: "hello" with
// size 4 stores "hel" and gives 5. Size 0 writes nothing.
int uStrLCopy(char* dst, const char* src, uint32_t size) {
  if (dst == nullptr || src == nullptr) return -1;
  size_t srcLen = strlen(src);
  if (size > 0) {
    size_t n = srcLen < size - 1 ? srcLen : size - 1;
    memmove(dst, src, n);
    dst[n] = '\0';
  }
  return static_cast<int>(srcLen);
}

char* uStrTok(const char* str, const char* delims) {
  if (str != nullptr) {
    copyCut(tokBuf, sizeof tokBuf, str, "uStrTok");
    tokPos = tokBuf;
  }
  char* p = tokPos;
  while (*p != '\0' && uStrIsDelim(*p, delims)) ++p;
  if (*p == '\0') {
    tokPos = p;
    return nullptr;
  }
  char* start = p;
  while (*p != '\0' && !uStrIsDelim(*p, delims)) ++p;
  if (*p != '\0') *p++ = '\0';
  tokPos = p;
  tokLast = start;
  return start;
}

// Gives the length before trimming: "ab  " becomes "ab" and the result is 4.
int uStrTrimRight(char* str) {
  if (str == nullptr) return -1;
  int len = static_cast<int>(strlen(str));
  for (int i = len - 1; i > 0 && str[i] == ' '; --i) str[i] = '\0';
  return len;
}

// Each end loses characters of trimSet up to and including the first one of stopSet: with trimSet
// " " and stopSet "*", "  * a *  " becomes " a ". The returned pointer may lie past the start of
// result, so callers have to use it and not result.
char* uStrTrim(const char* str, const char* trimSet, const char* stopSet, char* result) {
  if (str == nullptr) return nullptr;
  char set[USTR_TRIM_SIZE];
  joinSets(set, sizeof set, trimSet, stopSet);
  if (result == nullptr) {
    result = trimBuf;
    if (strlen(str) > USTR_TRIM_SIZE - 2) {
      snprintf(trimBuf, sizeof trimBuf, "Internal Buffer Is %d", USTR_TRIM_SIZE);
      return trimBuf;
    }
  }
  memmove(result, str, strlen(str) + 1);
  auto isStop = [stopSet](char c) { return stopSet != nullptr && uStrIsDelim(c, stopSet); };

  size_t len = strlen(result);
  while (len > 0 && uStrIsDelim(result[len - 1], set)) {
    char c = result[--len];
    result[len] = '\0';
    if (isStop(c)) break;
  }
  size_t first = 0;
  while (first < len && uStrIsDelim(result[first], set)) {
    if (isStop(result[first++])) break;
  }
  return result + first;
}

int uStrSplit(const char* str, char** tokens, int n, char* work, const char* delims) {
  if (tokens == nullptr || n <= 0) return 0;
  // Slots beyond the last token share one empty string, so callers can read all n.
  for (int i = 0; i < n; ++i) tokens[i] = splitEmpty;
  if (str == nullptr) return 0;
  if (work == nullptr)
    copyCut(splitBuf, sizeof splitBuf, str, "uStrSplit");
  else
    memmove(work, str, strlen(str) + 1);
  char* text = work != nullptr ? work : splitBuf;
  if (delims == nullptr) delims = "";

  char* state = nullptr;
  int count = 0;
  for (char* tok = strtok_r(text, delims, &state); tok != nullptr; tok = strtok_r(nullptr, delims, &state)) {
    tokens[count++] = tok;
    // Text after the nth token is dropped: "a,b,c" split at "," with n 2 gives "a" and "b".
    if (count == n) break;
  }
  return count;
}

char* uStrUpper(char* str) {
  // toupper() is defined only for unsigned char values and EOF, hence the cast.
  for (char* p = str; p != nullptr && *p != '\0'; ++p)
    *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return str;
}

char* uStrLower(char* str) {
  for (char* p = str; p != nullptr && *p != '\0'; ++p)
    *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return str;
}

// Counts from 0 and keeps empty fields, unlike uStrTok: field 1 of "a,,b" is "". Only the first
// character of sep is used.
char* uStrField(const char* str, const char* sep, int n) {
  if (str == nullptr || sep == nullptr || n < 0) return nullptr;
  char s = sep[0];
  const char* p = str;
  for (int i = 0; i < n; ++i) {
    // An empty separator text has no separator: only field 0 exists.
    const char* next = s != '\0' ? strchr(p, s) : nullptr;
    if (next == nullptr) return nullptr;
    p = next + 1;
  }
  const char* end = s != '\0' ? strchr(p, s) : nullptr;
  size_t len = end != nullptr ? static_cast<size_t>(end - p) : strlen(p);
  // Too long a field gives null, not a cut text.
  if (len > sizeof fieldBuf - 1) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "uStrField: field of %zu characters does not fit %zu", len, sizeof fieldBuf - 1);
    return nullptr;
  }
  memcpy(fieldBuf, p, len);
  fieldBuf[len] = '\0';
  return fieldBuf;
}

char* uStrFieldDef(const char* str, int n) { return uStrField(str, ",", n); }
