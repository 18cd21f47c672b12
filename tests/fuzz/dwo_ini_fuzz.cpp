// The messaging-server library's ini profiles on a file of the input's
// bytes: reads with short and long buffers, then a write.
#include "FuzzSupport.h"
#include "dwoutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  std::string path = fuzz::writeFile("profile.ini", data, size);
  const char* p = path.c_str();
  char small[8], big[1024];
  GetPrivateProfileString("DB", "PORT", "5432", small, sizeof small, p);
  GetPrivateProfileString("DB", "CMU_ALIAS", "", big, sizeof big, p);
  GetPrivateProfileString("", "", "", big, sizeof big, p);
  WritePrivateProfileString("DB", "PORT", "5433", p);
  WritePrivateProfileString("NEW", "KEY", "value", p);
  return 0;
}
