// A local process that connects to the supervisor's listener and presents
// an entity id of its choosing, as anyone who has an access code can.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ce/CeTestWorld.h"
#include "sim/SimUnit.h"

// A connection that presents entId (system 2) under that code, or under
// the code of the multiplier in force when code is null; -1 when it
// failed.  Its reads wait 200 ms at most.
inline int dowkePresentAs(uint16_t port, uint32_t entId, const uint32_t* code = nullptr) {
  int fd = cetest::peerConnect(port);
  if (fd < 0) return -1;
  struct timeval wait = {0, 200 * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string auth = cetest::wireAuth(entId, 2, code);
  if (send(fd, auth.data(), auth.size(), MSG_NOSIGNAL) != ssize_t(auth.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the supervisor closed the connection within timeoutSec; what it
// sent before is added to *bytes when given.
inline bool dowkeClosedByPeer(int fd, double timeoutSec, size_t* bytes = nullptr) {
  return simWaitFor(
      [&] {
        char sink[4096];
        ssize_t n = recv(fd, sink, sizeof sink, 0);
        if (n > 0 && bytes != nullptr) *bytes += size_t(n);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      },
      timeoutSec);
}

// Writes all of bytes; false when the connection failed first.
inline bool dowkeWriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}
