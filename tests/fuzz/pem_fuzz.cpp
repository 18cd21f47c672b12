// The PEM decoder on plain and password-encrypted blocks; the password
// comes from the callback as a file's reader would give it.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "sec/SecUtil.h"

namespace {

void fuzzPass(char* buf, int cap, int* len, void*) {
  static const char pass[] = "fuzzpass";
  int n = int(sizeof pass - 1) < cap ? int(sizeof pass - 1) : cap;
  memcpy(buf, pass, size_t(n));
  *len = n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  std::string s = fuzz::text(data, size);
  for (uint32_t cap : {uint32_t(size), 16u}) {
    std::vector<unsigned char> out(cap + 1);
    int outLen = 0;
    if (secUtilPemDecode(s.data(), int(s.size()), out.data(), cap, &outLen, fuzzPass, nullptr) &&
        (outLen < 0 || uint32_t(outLen) > cap))
      abort();
  }
  return 0;
}
