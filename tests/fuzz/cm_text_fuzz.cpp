// The common utilities' readers of texts from peers and files: time and
// date validators, the date checks against today, dotted addresses, hex
// bytes and replacement.
#include <vector>

#include "FuzzSupport.h"
#include "cm/CmUtil.h"
#include "cm/CmUtilTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  std::string s = fuzz::text(data, size);
  const char* text = s.c_str();
  cmUtilIsTime(text);
  cmUtilIsDate(text);
  cmUtilDateBeforeToday(text);
  cmUtilDateIsToday(text);
  cmUtilTimePassedToday(text);
  cmUtilStrIsOnlyDigit(text);
  cmUtilStrIsDigit(text);
  cmUtilStrIsDigitOrPause(text);
  cmUtilIpStrToU32(text);
  std::vector<uint8_t> bytes(s.size() / 2 + 2);
  cmUtilHexToBytes(text, bytes.data(), int(s.size() / 2));
  cmUtilHexToBytes(text, bytes.data(), int(s.size() / 2 + 1));
  int32_t need = cmUtilStrReplaceLen(text, "a", "xyz");
  if (need > 0) {
    std::vector<char> out(static_cast<size_t>(need));
    cmUtilStrReplace(out.data(), text, "a", "xyz");
  }
  return 0;
}
