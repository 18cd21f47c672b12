// Lays out the sample unit (SampleUnit.h) under a root directory:
//
//   kvr-sample-unit <root> <DOWKE> <VORN> <TEPH> <FAKEPEER> [<port> x 7]
//
// The seven ports are the supervisor's, DEREZ's, EYOSK's, EHEDU's, WIRL's,
// PELVA's and ETEPH's (default 17000 to 17006).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SampleUnit.h"

int main(int argc, char** argv) {
  constexpr int PATH_ARGS = 6;
  if (argc != PATH_ARGS && argc != PATH_ARGS + SampleUnit::PORT_COUNT) {
    fprintf(stderr, "usage: %s <root> <DOWKE> <VORN> <TEPH> <FAKEPEER> [<port> x %d]\n", argv[0],
            SampleUnit::PORT_COUNT);
    return 2;
  }
  std::vector<uint16_t> ports;
  for (int i = PATH_ARGS; i < argc; ++i) {
    char* end = nullptr;
    long p = strtol(argv[i], &end, 10);
    if (*end != '\0' || p < 1 || p > 65535) {
      fprintf(stderr, "%s: port %s is not 1..65535\n", argv[0], argv[i]);
      return 2;
    }
    ports.push_back(uint16_t(p));
  }
  SampleUnit unit(ports);
  std::string why;
  if (!unit.write(argv[1], argv[2], argv[3], argv[4], argv[5], &why)) {
    fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  return 0;
}
