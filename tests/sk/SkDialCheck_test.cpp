// A dialler trusts a listener of this machine only when its socket is the
// dialler's own user's or root's, as the kernel tells, whether or not the
// listener has accept()ed the connection yet; a listener holding the
// connection back as a request, whose owner the kernel does not give, is
// not trusted either.
#include "sk/SkDialCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sk/SkLineOnce.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

constexpr uid_t NOBODY = 65534;

// A listening socket on 127.0.0.1 made as `owner` (the kernel takes a
// socket's owner from the file-system user of its maker); its port in *port.
int listenAs(uid_t owner, bool deferAccept, uint16_t* port) {
  int before = setfsuid(owner);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  setfsuid(uid_t(before));
  if (fd < 0) return -1;
  if (deferAccept) {
    int seconds = 30;
    setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
  }
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0 ||
      getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Whether a dialler whose effective user is `dialler` trusts the listener
// at the port: a child connects and asks; the listener never accepts.
// 1 trusted, 0 not, -1 when the child could not ask.
int trustedBy(uid_t dialler, uint16_t port) {
  pid_t child = fork();
  if (child == 0) {
    if (seteuid(dialler) != 0) _exit(3);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) _exit(4);
    _exit(skDialTrusted(fd, "nothing sent") == 1 ? 1 : 0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  int code = WEXITSTATUS(status);
  return code <= 1 ? code : -1;
}

}  // namespace

TEST(SkDialCheck, OnlyTheOwnUsersOrRootsListenerIsTrusted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: listeners and diallers of other users";
  TestSandbox box;
  TestLogCapture log(box);
  skLineOnceReset();
  const struct {
    uid_t listener;
    bool deferAccept;
    uid_t dialler;
    int trusted;
    const char* line;  // the end of the refusal's line after the port (a dialler of root can write the log)
  } cases[] = {
      {NOBODY, false, 0, 0, " is held by uid 65534, not the unit's user: nothing sent"},
      {12345, false, NOBODY, 0, nullptr},
      {NOBODY, false, NOBODY, 1, nullptr},
      {0, false, NOBODY, 1, nullptr},
      {0, false, 0, 1, nullptr},
      // Held back until data comes: the kernel's record of it names root,
      // for a listener of anyone.
      {NOBODY, true, 0, 0, " has not taken the connection, so its user is not known: nothing sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("listener " + std::to_string(c.listener) + (c.deferAccept ? " deferring" : "") + ", dialler " +
                 std::to_string(c.dialler));
    uint16_t port = 0;
    int lfd = listenAs(c.listener, c.deferAccept, &port);
    ASSERT_GE(lfd, 0) << strerror(errno);
    EXPECT_EQ(c.trusted, trustedBy(c.dialler, port));
    if (c.line != nullptr) {
      std::string line = "WARNING: the listener at 127.0.0.1 port " + std::to_string(port) + c.line;
      EXPECT_EQ(1, log.countContaining(line)) << log.text();
    }
    close(lfd);
  }
}
