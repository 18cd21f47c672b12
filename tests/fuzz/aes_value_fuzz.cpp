// Encrypted configuration values: AES-128 ECB with its padding checked,
// under the built-in key; a value that decrypts encrypts back to itself.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "sec/SecAES.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  static const char key[] = "fuzzing-key-16by";
  int len = int(size);
  std::vector<unsigned char> plain(size + 1);
  int plainLen = -1;
  int got = secAESEcbDecrypt(data, len, key, plain.data(), &plainLen);
  if (got < 0) return 0;
  if (got != plainLen || got >= len) abort();
  std::vector<unsigned char> back(size_t(secAESEcbCipherLen(got)));
  int backLen = -1;
  if (secAESEcbEncrypt(plain.data(), got, key, back.data(), &backLen) != len || backLen != len) abort();
  if (memcmp(back.data(), data, size) != 0) abort();
  return 0;
}
