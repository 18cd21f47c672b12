// VORN's DXT images.  First input byte even: the rest is a BBD coefficient
// set, validated, searched for every tag the download uses and handed block
// by block to the handlers (no board is mapped, so what they send fails as
// on a silent controller).  Odd: the rest is a table image, checked and
// walked by the table load.
#include <string>

#include "FuzzSupport.h"
#include "vorn/dxt.h"
#include "vorn/dxt_bbd.h"
#include "vorn/dxt_init.h"

namespace {

void coefficientSet(const uint8_t* data, size_t size) {
  dxtBbdValidate(data, size, BBD_ID_DXT);
  static const uint16_t TAGS[] = {0x1001, 0x1002, 0x1003, 0x1005, 0x1200, 0x1234};
  for (uint16_t tag : TAGS)
    for (uint16_t index = 0; index < DXT_BBD_BLOCKS_PER_TAG; ++index) {
      BbdBlockRef ref = {BBD_ID_DXT, tag, index, 0, nullptr, 0};
      dxtBbdFindBlock(data, size, &ref);
      if (ref.data == nullptr) break;
      if (ref.data < data || ref.data + ref.length > data + size) abort();
      dxtBbdBlock(0, 0, 0, &ref);
    }
  dxtBbdDownload(0, 0, data, size);
}

void tableImage(const uint8_t* data, size_t size) {
  std::string why;
  dxtTableCheck(data, size, &why);
  dxtTableLoad(0, 0, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  dxtSleepUs = [](uint32_t) {};
  if (data[0] & 1)
    tableImage(data + 1, size - 1);
  else
    coefficientSet(data + 1, size - 1);
  return 0;
}
