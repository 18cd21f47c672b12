// The base64 decoders of configuration values: the plain and the secret
// form, into an exact and a short output buffer; whatever decodes encodes
// back to the same bytes.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "sec/SecUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  std::string in = fuzz::text(data, size);
  int len = int(in.size());
  std::vector<unsigned char> out(in.size() + 1);
  int outLen = -1;
  for (int cap : {int(out.size()), len / 2}) {
    std::vector<unsigned char> buf(size_t(cap) + 1);
    secUtilBase64Decode(in.data(), len, buf.data(), cap, &outLen);
    secUtilBase64DecodeSecret(in.data(), len, buf.data(), cap, &outLen);
  }
  if (secUtilBase64Decode(in.data(), len, out.data(), int(out.size()), &outLen) && outLen > 0) {
    std::vector<char> back(size_t(outLen) * 4 / 3 + 8);
    int backLen = 0;
    if (!secUtilBase64Encode(out.data(), outLen, back.data(), &backLen)) abort();
    std::vector<unsigned char> again(size_t(backLen) / 4 * 3 + 3);  // 3 bytes a group
    int againLen = -1;
    if (!secUtilBase64Decode(back.data(), backLen, again.data(), int(again.size()), &againLen)) abort();
    if (againLen != outLen || memcmp(again.data(), out.data(), size_t(outLen)) != 0) abort();
  }
  return 0;
}
