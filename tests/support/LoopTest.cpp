#include "support/LoopTest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sk/SkWorld.h"

namespace {

// Test ports lie below the kernel's ephemeral range (32768 and up), so an
// outgoing connection of a test running alongside never takes one of them
// between the check and the block's own listen.
constexpr uint32_t PORT_FIRST = 20000;
constexpr uint32_t PORT_COUNT = 12000;

// The claim files this program holds open.
std::vector<int>& claimFds() {
  static std::vector<int> fds;
  return fds;
}

// A port is claimed until the end of the test that asked for it by an flock
// on a file named after it: parallel test programs skip each other's ports
// even while the blocks that will listen on them are still starting.  Once
// the test ends, what it still binds shows as bound.  Where no claim file
// can be made (another user's directory), the port is taken unclaimed.
bool claimPort(uint16_t port) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kvr-test-ports";
  mkdir(dir.c_str(), 01777);
  std::string file = dir + "/" + std::to_string(port);
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  claimFds().push_back(fd);  // the claim lasts while the descriptor is open
  return true;
}

// Gives the claims back at the end of each test: a program that ran
// hundreds of tests would otherwise hold as many descriptors, and push the
// sockets of its later tests past what the select back end can watch.
class PortClaimRelease : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo&) override { testReleasePortClaims(); }
};

// Whether no socket of this machine is bound to the port.
bool portIsFree(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  bool bound = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return bound;
}

}  // namespace

std::vector<uint16_t> testFreePorts(int count) {
  static uint32_t next = (uint32_t(getpid()) * 7919u) % PORT_COUNT;
  std::vector<uint16_t> ports;
  for (uint32_t tried = 0; tried < PORT_COUNT && int(ports.size()) < count; ++tried) {
    uint16_t port = uint16_t(PORT_FIRST + next);
    next = (next + 1) % PORT_COUNT;
    if (portIsFree(port) && claimPort(port)) ports.push_back(port);
  }
  return ports;
}

void testReleasePortClaims() {
  for (int fd : claimFds()) close(fd);
  claimFds().clear();
}

testing::TestEventListener* testNewPortClaimRelease() { return new PortClaimRelease; }

std::vector<uint16_t> testFreePortRange(int count) {
  for (int tries = 0; tries < 100; ++tries) {
    std::vector<uint16_t> ports = testFreePorts(count);
    if (int(ports.size()) < count) return {};
    if (ports.back() == ports.front() + count - 1) return ports;
  }
  return {};
}

void testLoopPass(int waitMs) {
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  struct timeval wait = {0, waitMs * 1000};
  if (timeout.tv_sec == 0 && timeout.tv_usec < wait.tv_usec) wait = timeout;
  int ready = SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, &wait);
  if (ready >= 0) SkWorld::sDispatch(&rd, &wr, &ex, &timeout, ready);
}

bool testUdpPortFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}
