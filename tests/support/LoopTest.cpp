#include "support/LoopTest.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <dirent.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The claim sockets this program holds open.
std::vector<int>& claimFds() {
  static std::vector<int> fds;
  return fds;
}

// The abstract unix socket name that stands for a claim of the port.
socklen_t claimAddress(uint16_t port, struct sockaddr_un* a) {
  memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  int n = snprintf(a->sun_path + 1, sizeof a->sun_path - 1, "kvr-test-port-%u", unsigned(port));
  return socklen_t(offsetof(struct sockaddr_un, sun_path) + 1 + size_t(n));
}

// A port is claimed until the end of the test that asked for it by a
// listening socket bound to an abstract unix name made from the port:
// parallel test programs skip each other's ports even while the blocks
// that will listen on them are still starting.  The name is one for the
// whole machine (whatever TMPDIR each test run has) and goes with the
// last descriptor of its socket, so a claim never outlives the program
// that made it.  It listens so that a failed bind can ask who holds it.
// Once the test ends, what it still binds shows as bound.
bool claimPort(uint16_t port) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_un a;
  socklen_t len = claimAddress(port, &a);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), len) != 0 || listen(fd, 4) != 0) {
    close(fd);
    return false;
  }
  claimFds().push_back(fd);  // the claim lasts while the descriptor is open
  return true;
}

// "pid N (command line)" of a process, or "pid N" when it is gone.
std::string processText(long pid) {
  std::string text = "pid " + std::to_string(pid);
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "r");
  if (f == nullptr) return text;
  char buf[256];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  for (size_t i = 0; i < n; ++i)
    if (buf[i] == '\0') buf[i] = ' ';
  while (n > 0 && buf[n - 1] == ' ') --n;
  buf[n] = '\0';
  return n > 0 ? text + " (" + buf + ")" : text;
}

// The socket inodes of a protocol's table (/proc/net/tcp ...) bound to the port.
std::vector<std::string> boundInodes(const char* table, uint16_t port) {
  std::vector<std::string> inodes;
  FILE* f = fopen(table, "r");
  if (f == nullptr) return inodes;
  char line[512];
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';  // the column names
  while (fgets(line, sizeof line, f) != nullptr) {
    char local[64], remote[64];
    unsigned long inode = 0;
    unsigned state = 0;
    if (sscanf(line, "%*s %63s %63s %x %*s %*s %*s %*s %*s %lu", local, remote, &state, &inode) != 4) continue;
    const char* colon = strrchr(local, ':');
    if (colon != nullptr && strtoul(colon + 1, nullptr, 16) == port && inode != 0)
      inodes.push_back(std::to_string(inode));
  }
  fclose(f);
  return inodes;
}

// The processes that hold one of the socket inodes open.
std::string inodeHolders(const std::vector<std::string>& inodes) {
  std::string text;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return text;
  while (struct dirent* p = readdir(proc)) {
    if (p->d_name[0] < '0' || p->d_name[0] > '9') continue;
    std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) continue;
    bool holds = false;
    while (struct dirent* d = readdir(fds)) {
      char target[64];
      ssize_t n = readlink((fdDir + "/" + d->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      for (const std::string& inode : inodes)
        if (std::string(target) == "socket:[" + inode + "]") holds = true;
    }
    closedir(fds);
    if (holds) text += (text.empty() ? "" : ", ") + processText(strtol(p->d_name, nullptr, 10));
  }
  closedir(proc);
  return text;
}

// The inode of the listening socket that claims the port, empty when none.
std::string claimInode(uint16_t port) {
  struct sockaddr_un a;
  socklen_t len = claimAddress(port, &a);
  const std::string name = "@" + std::string(a.sun_path + 1, len - offsetof(struct sockaddr_un, sun_path) - 1);
  std::string found;
  FILE* f = fopen("/proc/net/unix", "r");
  if (f == nullptr) return found;
  char line[512];
  if (fgets(line, sizeof line, f) == nullptr) line[0] = '\0';  // the column names
  while (found.empty() && fgets(line, sizeof line, f) != nullptr) {
    unsigned long flags = 0, inode = 0;
    char path[256] = "";
    if (sscanf(line, "%*s %*s %*s %lx %*s %*s %lu %255s", &flags, &inode, path) != 3) continue;
    if (name == path && (flags & 0x10000) != 0) found = std::to_string(inode);  // listening
  }
  fclose(f);
  return found;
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

bool testClaimPorts(uint16_t first, int count) {
  const size_t before = claimFds().size();
  for (int i = 0; i < count; ++i) {
    const uint32_t port = uint32_t(first) + uint32_t(i);
    if (port > 65535 || !portIsFree(uint16_t(port)) || !testUdpPortFree(uint16_t(port)) || !claimPort(uint16_t(port))) {
      for (size_t k = before; k < claimFds().size(); ++k) close(claimFds()[k]);
      claimFds().resize(before);
      return false;
    }
  }
  return true;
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

std::string testPortHolder(uint16_t port) {
  std::string text = "port " + std::to_string(port) + ": ";
  // Read from the socket table, not by connecting: a claim socket never
  // accepts, so connects to it would fill its backlog and then block.
  std::string claim = claimInode(port);
  std::string claimers = claim.empty() ? "" : inodeHolders({claim});
  if (claimers.empty())
    text += "claimed by no test program";
  else
    text += "claimed by " + claimers + (claimers.find(processText(getpid())) != std::string::npos ? " (this program)" : "");
  std::vector<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6", "/proc/net/udp", "/proc/net/udp6"})
    for (const std::string& i : boundInodes(table, port)) inodes.push_back(i);
  if (inodes.empty()) return text + ", bound by no socket";
  std::string holders = inodeHolders(inodes);
  return text + ", bound by " + (holders.empty() ? "a socket of no process visible here" : holders);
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
