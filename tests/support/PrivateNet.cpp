/*
 * Detaches the process from the host's network and brings up loopback in the new namespace; two
 * helpers run ip through the shell, for routes and the like.
 */
#include "support/PrivateNet.h"

#include "support/ChildRun.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool loopbackUp(std::string* why) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    *why = std::string("no socket in the new namespace: ") + strerror(errno);
    return false;
  }
  struct ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  // The current flags are read first, so that setting the two bits keeps the others.
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  if (!ok) *why = std::string("loopback stays down: ") + strerror(errno);
  close(fd);
  return ok;
}

}  // namespace

bool testEnterPrivateNet(std::string* why) {
  if (geteuid() != 0) {
    *why = "needs root for a private network namespace";
    return false;
  }
  if (unshare(CLONE_NEWNET) != 0) {
    *why = std::string("no private network namespace here (") + strerror(errno) + ")";
    return false;
  }
  return loopbackUp(why);
}

bool testIp(const std::string& args, std::string* out) {
  // The system directories come after the caller's PATH, so an ip found there wins.
  return testRunCapture({"/bin/sh", "-c", "PATH=\"$PATH:/usr/sbin:/sbin\" exec ip " + args}, out) == 0;
}

bool testAddLocalRoute(std::string* out) {
  return testIp(std::string("route add local ") + TEST_LOCAL_NET + " dev lo", out);
}
