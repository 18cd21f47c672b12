// What the benchmarks that drive a block loop of their own share: a loop
// pass with a bound on its wait, and the loopback address of a port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "sk/SkWorld.h"

// One loop pass that waits no later than end (a due timer may end the
// wait sooner): nothing that stops arriving can hold the caller past it.
inline void benchPassUntil(std::chrono::steady_clock::time_point end) {
  SkFdSet rd, wr, ex;
  skFdZero(&rd);
  skFdZero(&wr);
  skFdZero(&ex);
  struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  SkWorld::sPrepareSelect(&rd, &wr, &ex, &timeout, 1);
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now()).count();
  if (left < 0) left = 0;
  struct timeval bound = {time_t(left / 1000000), suseconds_t(left % 1000000)};
  if (SkWorld::sWaitIsForever(&timeout) || timercmp(&bound, &timeout, <)) timeout = bound;
  int ready = SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, &timeout);
  if (ready < 0) {
    if (errno != EINTR) SkWorld::sHandleWaitError(&rd, &wr, &ex);
    return;
  }
  SkWorld::sDispatch(&rd, &wr, &ex, &timeout, ready);
}

// 127.0.0.1 and the port (0: any, for a bind).
inline struct sockaddr_in benchLoopback(uint16_t port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}
