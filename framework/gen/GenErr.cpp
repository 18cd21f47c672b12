/*
 * Formats failure reasons and hex dumps into two process-wide buffers. genErrSet replaces the
 * reason, while genErrAppend writes behind whatever text is already there, so a listing has to
 * start from a fresh or emptied reason. genHexDump uses its own buffer and leaves the reason
 * alone. No lock guards either buffer.
 */
#include "gen/GenErr.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

char genErrText[GEN_ERR_TEXT_SIZE];

namespace {

char hexDumpText[GEN_HEX_DUMP_SIZE];

// The hex dump stops once its text has reached this many characters.
constexpr size_t HEX_DUMP_STOP = 2043;

}  // namespace

void genErrSet(const char* fmt, ...) {
  // Format into a separate buffer so that a reason quoting the earlier
  // reason (a "%s" of genErrText) reads it whole before it is overwritten.
  char out[GEN_ERR_TEXT_SIZE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(out, sizeof out, fmt, ap);
  va_end(ap);
  memcpy(genErrText, out, sizeof out);
}

int genErrAppend(size_t limit, const char* fmt, ...) {
  char item[GEN_ERR_TEXT_SIZE];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(item, sizeof item, fmt, ap);
  va_end(ap);
  size_t used = strnlen(genErrText, sizeof genErrText - 1);
  if (limit >= sizeof genErrText) limit = sizeof genErrText - 1;
  // vsnprintf reports the full length even of a cut item, and limit is at most 1023 here, so a cut
  // item (1024 or more) is refused and the copy stays inside both buffers. With 10 characters
  // present and limit 15, "hello" goes in and "hello!" does not.
  if (n < 0 || used + static_cast<size_t>(n) > limit) return 0;
  memcpy(genErrText + used, item, static_cast<size_t>(n) + 1);
  return 1;
}

const char* genHexDump(const void* data, unsigned int len, int withHeader) {
  if (data == nullptr) {
    snprintf(hexDumpText, sizeof hexDumpText, "NULL Input");
    return hexDumpText;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  size_t pos = 0;
  hexDumpText[0] = '\0';
  if (withHeader) pos = static_cast<size_t>(snprintf(hexDumpText, sizeof hexDumpText, "Hex Len (%u)\n", len));
  // A round that starts at 2042 adds at most a space, a newline and two digits, so the terminator
  // lands at 2046 or earlier, within the 2048 bytes.
  for (unsigned int i = 0; i < len && pos < HEX_DUMP_STOP; ++i) {
    if (i != 0 && i % 4 == 0) hexDumpText[pos++] = ' ';
    if (i != 0 && i % 20 == 0) hexDumpText[pos++] = '\n';
    pos += static_cast<size_t>(snprintf(hexDumpText + pos, sizeof hexDumpText - pos, "%.2x", bytes[i]));
  }
  hexDumpText[pos] = '\0';
  return hexDumpText;
}

void* genValSet(void* slot, uint32_t value) {
  memcpy(slot, &value, sizeof value);
  return slot;
}

void* genValClear(void* slot) { return genValSet(slot, 0); }

void genStrClear(char* text) { text[0] = '\0'; }

char* genStrCopy255(char* field, const char* text) {
  if (text == nullptr) {
    field[0] = '\0';
    return field;
  }
  size_t n = strnlen(text, 255);
  memcpy(field, text, n);
  field[n] = '\0';
  return field;
}

void* genNoop(void* object) { return object; }
