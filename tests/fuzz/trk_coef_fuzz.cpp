// The trunk card's coefficient tables and sets: the input as a table image
// for its check, and its first 216 bytes (padded with zeros) as a set the
// debug command hands the driver.  No board is mapped, so what the driver
// sends fails as on a silent controller.
#include <cstring>

#include "FuzzSupport.h"
#include "vorn/trk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  std::string why;
  if (trkCoefTableCheck(data, size, &why) && size != TRK_COEF_TABLE_SIZE) abort();
  uint8_t set[TRK_COEF_SET_SIZE] = {};
  memcpy(set, data, size < sizeof set ? size : sizeof set);
  int checked = trkCoefSetCheck(set, &why);
  if (trkCoefSet(0, size > 0 ? data[0] % 10 : 0, set) && !checked) abort();
  return 0;
}
