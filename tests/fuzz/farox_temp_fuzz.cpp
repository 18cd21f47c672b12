// The temperature watch's outside input: WIRL's limit record (accepted
// only whole and ordered) and the sensor simulation file's reading (one
// signed byte or a failure).
#include <sys/stat.h>

#include <cstring>

#include "FuzzSupport.h"
#include "farox/FaroxTemp.h"
#include "gen/GenBoardPath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  size_t recordLen = size < 20 ? size : 20;
  TempSensorInfo l;
  if (faroxTempDecodeLimits(data, uint32_t(recordLen), &l)) {
    if (recordLen < sizeof l || l.check_interval < 1 || l.valid_threshold < 0) abort();
    if (!(l.valid_min <= l.normal_value && l.normal_value <= l.high_value && l.high_value <= l.crit_value &&
          l.crit_value <= l.valid_max))
      abort();
  }
  static const std::string tmp = genBoardPathStr("/tmp");
  mkdir(tmp.c_str(), 0700);
  std::string path = tmp + "/MALTRO.ini";
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size > recordLen) fwrite(data + recordLen, 1, size - recordLen, f);
  fclose(f);
  chmod(path.c_str(), 0644);
  faroxTemp.sensorSim = 1;
  int16_t t = 1000;
  if (ReadTemperature(&t) == 0 && (t < -128 || t > 127)) abort();
  return 0;
}
