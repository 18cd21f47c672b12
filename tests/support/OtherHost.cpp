#include "support/OtherHost.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/ChildRun.h"

namespace {

const int PREFIX = 24;

// iproute2's ip, through PATH and then the system directories root's PATH
// has (a test may run with a user's PATH).
std::string ipProgram() {
  const char* env = getenv("PATH");
  std::string dirs = std::string(env != nullptr ? env : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string path = dirs.substr(start, end - start) + "/ip";
    if (end > start && access(path.c_str(), X_OK) == 0) return path;
    start = end + 1;
  }
  return "";
}

bool ipRun(const std::string& ip, const std::vector<std::string>& args, std::string* why) {
  std::vector<std::string> argv{ip};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  if (testRunCapture(argv, &out) == 0) return true;
  *why = "ip";
  for (const std::string& a : args) *why += " " + a;
  *why += " failed: " + out;
  return false;
}

// The other side of the link, made from inside its namespace: its
// loopback, the pair (its peer end sent to the test's namespace, named by
// the open descriptor here) and its address.
bool setUpThere(const std::string& ip, int here, std::string* why) {
  std::string hereNs = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(here);
  std::string there = std::string(TestOtherHost::THERE) + "/" + std::to_string(PREFIX);
  return ipRun(ip, {"link", "set", "lo", "up"}, why) &&
         ipRun(ip, {"link", "add", "kvrthere", "type", "veth", "peer", "name", "kvrhere", "netns", hereNs}, why) &&
         ipRun(ip, {"addr", "add", there, "dev", "kvrthere"}, why) && ipRun(ip, {"link", "set", "kvrthere", "up"}, why);
}

bool setUpHere(const std::string& ip, std::string* why) {
  std::string here = std::string(TestOtherHost::HERE) + "/" + std::to_string(PREFIX);
  return ipRun(ip, {"addr", "add", here, "dev", "kvrhere"}, why) && ipRun(ip, {"link", "set", "kvrhere", "up"}, why);
}

}  // namespace

TestOtherHost::~TestOtherHost() {
  if (here_ >= 0) close(here_);
  if (there_ >= 0) close(there_);
}

bool TestOtherHost::start(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root for another network namespace";
    return false;
  }
  std::string ip = ipProgram();
  if (ip.empty()) {
    *why = "iproute2's ip is not installed";
    return false;
  }
  here_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (here_ < 0 || unshare(CLONE_NEWNET) != 0) {
    *why = std::string("no other network namespace: ") + strerror(errno);
    return false;
  }
  there_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  bool made = there_ >= 0 && setUpThere(ip, here_, why);
  if (there_ < 0) *why = std::string("the new namespace cannot be opened: ") + strerror(errno);
  if (setns(here_, CLONE_NEWNET) != 0) {
    // Left in the other namespace: nothing of this process may go on.
    perror("setns back to the test's network namespace");
    _exit(127);
  }
  return made && setUpHere(ip, why);
}

int TestOtherHost::socketThere(int type) const {
  if (there_ < 0 || setns(there_, CLONE_NEWNET) != 0) return -1;
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int saved = errno;
  if (setns(here_, CLONE_NEWNET) != 0) {
    perror("setns back to the test's network namespace");
    _exit(127);
  }
  errno = saved;
  return fd;
}
