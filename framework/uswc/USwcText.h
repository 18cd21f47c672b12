// Bounded copies into the fixed text fields of the system tables, and the
// end test of the numbers read from them.
#pragma once

#include <cstddef>
#include <cstring>

#include "ulog/ULog.h"

// Copies `src` into a field of `cap` bytes; a text that does not fit is
// refused with a log line naming what it was (the field is left empty).
inline int swcCopyText(char* dst, size_t cap, const char* src, const char* what) {
  size_t len = strlen(src);
  if (len >= cap) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "<SWC> %s(%.64s...) longer than %zu characters", what, src, cap - 1);
    dst[0] = '\0';
    return 0;
  }
  memcpy(dst, src, len + 1);
  return 1;
}

template <size_t N>
int swcCopyText(char (&dst)[N], const char* src, const char* what) {
  return swcCopyText(dst, N, src, what);
}

// Whether a number's text ends at `end`: only blanks and line-end characters
// may follow (the last word of a line keeps a carriage return before its
// newline).
inline bool swcNumberEnds(const char* end) { return end[strspn(end, " \t\r\n")] == '\0'; }
