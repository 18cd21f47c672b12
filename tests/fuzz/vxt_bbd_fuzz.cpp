// VORN's coefficient images and firmware manifest.  First input byte even:
// the rest is a BBD container, checked, searched for every tag the VXT
// download uses and handed block by block to the handlers (no board is
// mapped, so what they send fails as on a silent controller).  Odd: the
// rest is /GW/firmware/MANIFEST for a small image the loader then checks.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "vorn/fwfile.h"
#include "vorn/vxt.h"
#include "vorn/vxt_bbd.h"

namespace {

void container(const uint8_t* data, size_t size) {
  std::string why;
  vxtBbdCheck(data, size, &why);
  static const uint16_t TAGS[] = {0x1001, 0x1003, 0x1005, 0x1006, 0x1007, 0x1010, 0x1200};
  for (uint16_t tag : TAGS)
    for (uint16_t index = 0; index < VXT_BBD_BLOCKS_PER_TAG; ++index) {
      BbdBlockRef ref = {BBD_ID_VXT, tag, index, 0, nullptr, 0};
      if (vxtBbdFindBlock(data, size, &ref) != 0 || ref.data == nullptr) break;
      if (ref.data < data || ref.data + ref.length > data + size) abort();
      vxtBbdBlockDispatch(0, 0, tag, ref.data, ref.length);
    }
}

void manifest(const uint8_t* data, size_t size) {
  static const std::string root = [] {
    setenv("KVR_ROOT", fuzz::scratch().c_str(), 1);
    std::string dir = fuzz::scratch() + "/GW";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/firmware").c_str(), 0755);
    FILE* f = fopen((dir + "/firmware/fw.bin").c_str(), "wb");
    if (f == nullptr || fwrite("0123456789abcdef", 1, 16, f) != 16) abort();
    fclose(f);
    return dir;
  }();
  fuzz::writeFile("GW/firmware/MANIFEST", data, size);
  std::vector<uint8_t> out;
  if (fwImageLoad("fw.bin", 16, nullptr, &out) && out.size() != 16) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  vxtSleepUs = [](uint32_t) {};
  vxtChips[0].slst = 0xFF;
  if (data[0] & 1)
    manifest(data + 1, size - 1);
  else
    container(data + 1, size - 1);
  return 0;
}
