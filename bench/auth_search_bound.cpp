// How fast one party can search the access codes of the handshake, and how
// long a whole search takes.
//
// (1) Measured: a forked guesser sends wrong handshakes to a listening
//     entity as fast as it can, from `sockets` sockets at once, for
//     `seconds` of real time; the entity counts the handshakes it checked.
//     The guesser is one party (one user), as any number of remote
//     addresses the unit does not know are one party, the strangers.
// (2) From the throttle itself, on a simulated monotonic clock: the time
//     65,536 checked tries of one party take (the codes of an id whose
//     low 16 bits are 0 depend on 16 bits of the multiplier).
//
// usage: auth_search_bound [seconds [sockets]]   (defaults 130 and 16)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "BenchLoop.h"
#include "ce/CeAuth.h"
#include "ce/CeEntity.h"
#include "sk/SkWorld.h"

namespace {

[[noreturn]] void guess(uint16_t port, int sockets) {
  uint32_t code = 0;
  ceAuthCode(0x01000100, &code);
  CeAuthRec rec = {htonl(0x01000100), htonl(1), 0, htonl(code ^ 0x100)};
  std::vector<int> open(size_t(sockets), -1);
  for (size_t n = 0;; ++n) {
    int& fd = open[n % open.size()];
    if (fd >= 0) close(fd);
    fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = benchLoopback(port);
    if (fd >= 0 && connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0 &&
        write(fd, &rec, sizeof rec) < 0)
      _exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? atoi(argv[1]) : 130;
  int sockets = argc > 2 ? atoi(argv[2]) : 16;
  if (seconds < 1 || sockets < 1) {
    fprintf(stderr, "usage: %s [seconds [sockets]]\n", argv[0]);
    return 2;
  }
  static SkWorld world(argc, argv);
  if (SkWorld::init(0, 64, 10, 64, 10, 100, 0, 0, 0) != 1) return 1;
  CeEntity* e = new CeEntity(0x01000200, 1, CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL, CE_BUFF_LEN_BLOCK,
                             CE_ENTITY_GROW_BLOCK);
  CeConn* server = e->serverInitialize("127.0.0.1", 0, 0, CE_IPV_4);
  if (server == nullptr) return 1;
  pid_t child = fork();
  if (child == 0) guess(server->portNum, sockets);
  const std::string party = "uid " + std::to_string(geteuid());
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) benchPassUntil(end);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  uint32_t checked = e->authThrottle->failures(party);
  printf("one party, %d s, %d sockets: %llu handshakes accepted, %u checked: %.4f checked tries a second\n", seconds,
         sockets, static_cast<unsigned long long>(e->authSeq), checked, double(checked) / seconds);

  CeAuthThrottle sim(CE_AUTH_WAIT_FIRST_MS, CE_AUTH_WAIT_MAX_MS);
  int64_t nowMs = 0;
  for (int n = 0; n < 65536; ++n) nowMs += sim.failed("searcher", nowMs);
  double days = double(nowMs) / 86400000.0;
  printf("65,536 checked tries of one party: %.1f days (half of them, the expected search: %.1f days); "
         "in the long run one try every %lld s\n",
         days, days / 2, static_cast<long long>(CE_AUTH_WAIT_MAX_MS / 1000));
  return 0;
}
