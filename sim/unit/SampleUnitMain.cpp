// Lays out the sample unit (SampleUnit.h) under a root directory:
//
//   kvr-sample-unit <root> <DOWKE> <VORN> <TEPH> <FAKEPEER> [<port> x 7] [--farox <FAROX> <port>]
//                   [--hedu <HEDU> <NPU port>] [--holma <FAKEHOLMA>]
//
// The seven ports are the supervisor's, DEREZ's, EYOSK's, EHEDU's, WIRL's,
// PELVA's and ETEPH's (default 17000 to 17006); --farox adds the maintenance
// block, --hedu makes the relay block the unit's relay and adds the NPU
// whose relay (at the NPU port) the fake peer plays (always after --farox),
// --holma the fake API-server block (last).  A root that is neither empty
// nor laid out before is refused (sampleUnitRootTaken), nothing written
// in it.  What it cannot lay out, or a log-level file the unit could not
// use, goes to stderr (status 1); a layout file the user edited and it
// moved aside, a line each to stdout.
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
  // --debug, first: the blocks log their debug levels too.
  bool debug = argc >= 2 && std::string(argv[1]) == "--debug";
  if (debug) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  const char* holma = nullptr;
  if (argc >= 8 && std::string(argv[argc - 2]) == "--holma") {
    holma = argv[argc - 1];
    argc -= 2;
  }
  const char* hedu = nullptr;
  long npuPort = 0;
  if (argc >= 9 && std::string(argv[argc - 3]) == "--hedu") {
    hedu = argv[argc - 2];
    npuPort = portOf(argv[argc - 1]);
    argc -= 3;
  }
  const char* farox = nullptr;
  long faroxPort = 0;
  if (argc >= 9 && std::string(argv[argc - 3]) == "--farox") {
    farox = argv[argc - 2];
    faroxPort = portOf(argv[argc - 1]);
    argc -= 3;
  }
  constexpr int PATH_ARGS = 6;
  if ((argc != PATH_ARGS && argc != PATH_ARGS + SampleUnit::PORT_COUNT) || faroxPort < 0 || npuPort < 0) {
    fprintf(stderr,
            "usage: %s [--debug] <root> <DOWKE> <VORN> <TEPH> <FAKEPEER> [<port> x %d] [--farox <FAROX> <port>]"
            " [--hedu <HEDU> <NPU port>] [--holma <FAKEHOLMA>]\n",
            argv[0], SampleUnit::PORT_COUNT);
    return 2;
  }
  std::vector<uint16_t> ports;
  for (int i = PATH_ARGS; i < argc; ++i) {
    long p = portOf(argv[i]);
    if (p < 0) {
      fprintf(stderr, "%s: port %s is not 1..65535\n", argv[0], argv[i]);
      return 2;
    }
    ports.push_back(uint16_t(p));
  }
  SampleUnit unit(ports);
  unit.setDebug(debug);
  if (farox != nullptr) unit.addFarox(farox, uint16_t(faroxPort));
  if (hedu != nullptr) unit.addHedu(hedu, uint16_t(npuPort));
  if (holma != nullptr) unit.addFakeHolma(holma);
  std::string why, notes;
  if (!sampleUnitRootTaken(argv[1], &why) || !unit.write(argv[1], argv[2], argv[3], argv[4], argv[5], &why, &notes)) {
    fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  fputs(notes.c_str(), stdout);
  return 0;
}
