// The messaging-server library's decoders of mail and database texts:
// base64, quoted-printable, and its date texts.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "dwoutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  std::string s = fuzz::text(data, size);
  const char* text = s.c_str();  // a NUL inside ends the text, as for the callers
  size_t len = strlen(text);
  std::vector<unsigned char> bin(len + 1);
  base64_decode(text, bin.data(), int(len * 3 / 4 + 1));
  base64_decode(text, bin.data(), 3);
  std::vector<char> qp(len + 1);
  quoted_printable_decode(text, qp.data());
  Date2Long(text);
  char local[64];
  chage_to_local_date(text, local);
  return 0;
}
