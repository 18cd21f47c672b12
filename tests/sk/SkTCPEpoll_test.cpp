// The transport's framing and flow tests, run with the epoll back end: the
// transport switches write interest on and off all the time.
#include "sk/SkTCPTestWorld.h"

namespace {
const int chosen = (tcptest::backEnd = 1);
}  // namespace

#include "sk/SkTCPIo_test.cpp"
