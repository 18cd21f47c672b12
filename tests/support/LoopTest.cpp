#include "support/LoopTest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sk/SkWorld.h"

std::vector<uint16_t> testFreePorts(int count) {
  std::vector<uint16_t> ports;
  std::vector<int> held;  // kept open until all are found, so none repeats
  for (int n = 0; n < count; ++n) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      if (s >= 0) close(s);
      continue;
    }
    ports.push_back(ntohs(addr.sin_port));
    held.push_back(s);
  }
  for (int s : held) close(s);
  return ports;
}

void testLoopPass(int waitMs) {
  fd_set rd, wr, ex;
  FD_ZERO(&rd);
  FD_ZERO(&wr);
  FD_ZERO(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  struct timeval wait = {0, waitMs * 1000};
  if (timeout.tv_sec == 0 && timeout.tv_usec < wait.tv_usec) wait = timeout;
  int ready = SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, &wait);
  if (ready >= 0) SkWorld::sDispatch(&rd, &wr, &ex, &timeout, ready);
}
