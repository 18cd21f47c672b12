// The ini reader and writer on a file of the input's bytes: sections,
// fields, integer lists, encrypted values, and a rewrite of a field.
#include "FuzzSupport.h"
#include "ucfg/UCfg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  std::string path = fuzz::writeFile("fuzz.ini", data, size);
  const char* p = path.c_str();
  {
    UCfgLineList lines;  // the lists own their elements
    uCfgGetSection(p, nullptr, &lines);
    uCfgGetSection(p, "SYSTEM", &lines);
  }
  {
    UCfgStrList values;
    uCfgGetField(p, "SYSTEM", "NAME", &values, nullptr);
    UCfgIntList ints;
    uCfgGetIntList(p, "LOAD", "ENTRY", &ints, ",");
  }
  char buf[64];
  uCfgGetStr(p, "SYSTEM", "NAME", buf, sizeof buf, 0, nullptr);
  uCfgGetStr(p, "DB", "PASSWORD", buf, sizeof buf, 1, nullptr);
  int32_t v = 0;
  uCfgGetInt(p, "SYSTEM", "PORT", &v, nullptr);
  uCfgSetStr(p, "SYSTEM", "NAME", "fuzz", nullptr);
  uCfgSetInt(p, "LOAD", "ENTRY", 7, ",");
  return 0;
}
