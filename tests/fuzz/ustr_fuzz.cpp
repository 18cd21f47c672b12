// The string utilities on texts from files and peers.  The first byte picks
// delimiters and counts, the rest is the text.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "ucfg/UStr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  static const char* const delimSets[] = {",", " \t", "=, \t", ":;", ""};
  const char* delims = delimSets[data[0] % 5];
  // The upper five bits give a count from 1 to 32: 0x2B gives 6, while 43 % 5 = 3 picks ":;".
  int n = 1 + (data[0] >> 3);
  std::string s = fuzz::text(data + 1, size - 1);
  std::string work(s.size() + 1, '\0');
  const char* str = s.c_str();

  char dst[32];
  uStrLCopy(dst, str, sizeof dst);
  // A length below 32 proves the terminator lies inside dst.
  if (strlen(dst) >= sizeof dst) abort();
  for (char* tok = uStrTok(str, delims); tok != nullptr; tok = uStrTok(nullptr, delims)) {
  }
  uStrTrim(str, " ", "\"", nullptr);
  std::vector<char> trimmed(s.size() + 1);
  uStrTrim(str, " \t", "#", trimmed.data());
  std::vector<char*> tokens(size_t(n) + 1, nullptr);
  std::vector<char> split(s.size() + 2);
  uStrSplit(str, tokens.data(), n, split.data(), delims);
  std::string up = s;
  // These calls edit a copy in place, so str stays intact for the field lookups; for empty text
  // &up[0] is the terminator.
  uStrUpper(&up[0]);
  uStrLower(&up[0]);
  uStrTrimRight(&up[0]);
  // A comma replaces the empty set, so this call gets at least one delimiter.
  uStrField(str, delims[0] != '\0' ? delims : ",", n);
  uStrFieldDef(str, n);
  return 0;
}
