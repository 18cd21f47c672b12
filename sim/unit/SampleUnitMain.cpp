// Lays out the sample unit (SampleUnit.h) under a root directory:
//
//   kvr-sample-unit <root> <DOWKE> <VORN> <FAKEPEER> [<port> x 6] [--farox <FAROX> <port>]
//
// The six ports are the supervisor's, DEREZ's, EYOSK's, EHEDU's, WIRL's and
// PELVA's (default 17000 to 17005); --farox adds the maintenance block.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SampleUnit.h"

namespace {

long portOf(const char* text) {
  char* end = nullptr;
  long p = strtol(text, &end, 10);
  return *end != '\0' || p < 1 || p > 65535 ? -1 : p;
}

}  // namespace

int main(int argc, char** argv) {
  const char* farox = nullptr;
  long faroxPort = 0;
  if (argc >= 8 && std::string(argv[argc - 3]) == "--farox") {
    farox = argv[argc - 2];
    faroxPort = portOf(argv[argc - 1]);
    argc -= 3;
  }
  if ((argc != 5 && argc != 11) || faroxPort < 0) {
    fprintf(stderr, "usage: %s <root> <DOWKE> <VORN> <FAKEPEER> [<port> x 6] [--farox <FAROX> <port>]\n", argv[0]);
    return 2;
  }
  std::vector<uint16_t> ports;
  for (int i = 5; i < argc; ++i) {
    long p = portOf(argv[i]);
    if (p < 0) {
      fprintf(stderr, "%s: port %s is not 1..65535\n", argv[0], argv[i]);
      return 2;
    }
    ports.push_back(uint16_t(p));
  }
  SampleUnit unit(ports);
  if (farox != nullptr) unit.addFarox(farox, uint16_t(faroxPort));
  std::string why;
  if (!unit.write(argv[1], argv[2], argv[3], argv[4], &why)) {
    fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
    return 1;
  }
  return 0;
}
