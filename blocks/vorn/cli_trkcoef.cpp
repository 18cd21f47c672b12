/*
 * Copies the coefficient values of a register dump into a coefficient set. cliTrkCoefParse takes
 * the markers of a fixed table in turn; parseField finds each one in the text, checks its digits
 * and writes the bytes into a work copy, which replaces the caller's set only after the last field
 * has passed.
 */
#include "cli_trkcoef.h"

#include <cstring>

#include "cli_cmd.h"
#include "trk.h"

namespace {

struct TrkCoefField {
  const char* marker;
  size_t count;
  size_t offset;  // in the set
};

const TrkCoefField trkCoefFields[] = {
    {"(80", 2, 3},   {"(82", 2, 21},  {"(84", 15, 39}, {"(88", 12, 57},
    {"(8A", 14, 75}, {"(86", 14, 93}, {"(96", 2, 111}, {"(50", 1, 147},
};

// With "(84" found at 100, its values start at 113, 116 and so on, up to 155 for the fifteenth.
constexpr size_t VALUE_FIRST = 13, VALUE_STEP = 3, MARKER_LEN = 3;

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The first occurrence of the marker; len when there is none.
size_t findMarker(const char* text, size_t len, const char* marker) {
  // Adding on the left keeps this right for a text shorter than a marker, where len - MARKER_LEN
  // would wrap.
  for (size_t i = 0; i + MARKER_LEN <= len; ++i)
    if (memcmp(text + i, marker, MARKER_LEN) == 0) return i;
  return len;
}

bool parseField(const char* text, size_t len, const TrkCoefField& f, uint8_t* set, std::string* why) {
  size_t at = findMarker(text, len, f.marker);
  if (at == len) {
    *why = std::string("marker \"") + f.marker + "\" missing";
    return false;
  }
  for (size_t i = 0; i < f.count; ++i) {
    size_t pos = at + VALUE_FIRST + i * VALUE_STEP;
    if (pos + 2 > len || !isUpperHex(text[pos]) || !isUpperHex(text[pos + 1])) {
      *why = std::string("value ") + std::to_string(i) + " of \"" + f.marker + "\" is not two hexadecimal digits";
      return false;
    }
    set[f.offset + i] = cliHexByte(text + pos);
  }
  return true;
}

}  // namespace

int cliTrkCoefParse(const char* text, size_t len, uint8_t* set, std::string* why) {
  if (text == nullptr || set == nullptr) {
    *why = "no text";
    return 0;
  }
  uint8_t work[TRK_COEF_SET_SIZE];
  memcpy(work, set, sizeof work);
  for (const TrkCoefField& f : trkCoefFields)
    if (!parseField(text, len, f, work, why)) return 0;
  memcpy(set, work, sizeof work);
  return 1;
}
