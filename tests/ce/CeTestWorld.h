// Test fixture of the messaging tests: a fresh event world per test with a
// clock the test steps by hand, the log captured in a sandbox, entities the
// fixture deletes before the world goes, and raw loopback sockets that play
// the peer.
//
// Timers follow the stepped clock; sockets are real, so a pass may wait a
// few real milliseconds for the kernel to deliver.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ce/CeAuth.h"
#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "sk/SkWorld.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/Sandbox.h"
#include "ulog/ULog.h"

namespace cetest {

inline struct timeval clockNow = {1700000000, 0};
inline void steppedClock(struct timeval* now) { *now = clockNow; }
// The monotonic clock, stepped with the wall clock by stepMs; stepWallMs
// moves the wall clock alone, as setting the date does.
inline struct timeval monoNow = {5000, 0};
inline void steppedMono(struct timeval* now) { *now = monoNow; }

// What the hooks and handlers of the entities saw, in order.
struct StateSeen {
  CeEntity* entity;
  CeConn* conn;
  uint32_t state;
  uint32_t choice;
  uint32_t remoteEntId;
};

struct MsgSeen {
  CeEntity* entity;
  CeConn* conn;
  CeMsgHead head;
  std::string body;
};

inline std::vector<StateSeen> statesSeen;
inline std::vector<MsgSeen> msgsSeen;
// Called at the end of recordState when set (a test's own reaction).
inline std::function<void(CeEntity*, CeConn*, uint32_t)> onState;
inline std::function<void(CeMsg*, CeEntity*, CeConn*)> onMsg;

inline void recordState(CeEntity* entity, CeConn* conn, uint32_t state) {
  statesSeen.push_back({entity, conn, state, conn->choice, conn->remoteEntId});
  if (onState) onState(entity, conn, state);
}

inline void recordMsg(CeMsg* msg, CeEntity* entity, CeConn* conn) {
  MsgSeen seen{entity, conn, msg->head, std::string()};
  if (msg->head.bodyLen != 0 && msg->body != nullptr) seen.body.assign(msg->body, msg->head.bodyLen);
  msgsSeen.push_back(seen);
  if (onMsg) onMsg(msg, entity, conn);
}

// Test message ids.
constexpr uint32_t TEST_MSG_A = 0x06070001;
constexpr uint32_t TEST_MSG_B = 0x06070002;

inline const CeMsgHandler testTable[] = {
    {"TEST_A", TEST_MSG_A, 1, recordMsg},
    {"TEST_B", TEST_MSG_B, 1, recordMsg},
    {nullptr, 0, 1, nullptr},
};

constexpr uint32_t ENT_A = 0x01000100;  // system 1, block 1
constexpr uint32_t ENT_B = 0x01000200;
constexpr uint32_t SYS_1 = 1;

// A message as it travels: header words in network order, the rest verbatim.
inline std::string wireMsg(uint32_t msgId, const std::string& body, uint32_t param1 = 0, uint32_t param2 = 0,
                           const uint8_t* rest24 = nullptr) {
  CeMsgHead h;
  memset(&h, 0, sizeof h);
  h.bodyLen = uint32_t(body.size());
  h.msgId = msgId;
  h.src = ENT_B;
  h.dest = ENT_A;
  h.param1 = param1;
  h.param2 = param2;
  if (rest24 != nullptr) memcpy(h.rest, rest24, sizeof h.rest);
  ceMsgHeadToNet(&h);
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + body;
}

// The 16 handshake bytes of an entity id under the multiplier in force
// (or under an access code of the caller's).
inline std::string wireAuth(uint32_t entId, uint32_t sysId = SYS_1, const uint32_t* code = nullptr) {
  uint32_t access = 0;
  if (code != nullptr)
    access = *code;
  else
    EXPECT_EQ(1, ceAuthCode(entId, &access));
  CeAuthRec rec = {htonl(entId), htonl(sysId), htonl(1234), htonl(access)};
  return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// A socket connected to the loopback port, -1 when that failed.  It blocks,
// so only a process other than the one whose loop accepts may call it (a
// forked peer).
inline int peerConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

class World : public ::testing::Test {
 protected:
  void SetUp() override {
    static char name[] = "/usr/bin/cetest";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    clockNow = {1700000000, 0};
    monoNow = {5000, 0};
    skTimeSetClock(steppedClock);
    skTimeSetMonoClock(steppedMono);
    SkWorld::sInvCount = 0;
    ASSERT_EQ(1, SkWorld::init(0, 64, 10, 64, 10, 100, 0, 0, 0));
    ceAuthForget();
    statesSeen.clear();
    ceMsgNoteReset();
    msgsSeen.clear();
    onState = nullptr;
    onMsg = nullptr;
  }

  void TearDown() override {
    for (pid_t pid : peers_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    peers_.clear();
    onState = nullptr;
    onMsg = nullptr;
    for (CeEntity* e : entities_) delete e;
    entities_.clear();
    ceConnReapNow();
    SkWorld::term();
    skTimeSetClock(nullptr);
    skTimeSetMonoClock(nullptr);
    ceSetPeerOwnerFn(nullptr);
    unsetenv(CE_ACCESS_KEY_ENV);
    ceAuthForget();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }

  // A block entity (buffer 40080, growing queue) or a supervisor one (50080,
  // fixed queue), with the recording hooks and the test table.
  CeEntity* makeEntity(uint32_t entId, bool supervisor = false) {
    CeEntity* e = new CeEntity(entId, SYS_1, CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL,
                               supervisor ? CE_BUFF_LEN_SUPERVISOR : CE_BUFF_LEN_BLOCK,
                               supervisor ? CE_ENTITY_GROW_SUPERVISOR : CE_ENTITY_GROW_BLOCK);
    e->stateChangedFn = recordState;
    e->registerMsgHandler(testTable);
    entities_.push_back(e);
    return e;
  }

  // Listens on 127.0.0.1 at a port the system picks.
  CeConn* listenOn(CeEntity* e) {
    CeConn* server = e->serverInitialize("127.0.0.1", 0, 0, CE_IPV_4);
    EXPECT_NE(nullptr, server);
    EXPECT_NE(0, server ? server->portNum : 0);
    return server;
  }

  // The loop's sets and wait, prepared as a pass prepares them.
  struct LoopWait {
    SkFdSet rd, wr, ex;
    struct timeval timeout = SkWorld::SK_WAIT_FOREVER;
  };
  static void prepareWait(LoopWait* w) {
    skFdZero(&w->rd);
    skFdZero(&w->wr);
    skFdZero(&w->ex);
    w->timeout = SkWorld::SK_WAIT_FOREVER;
    SkWorld::sPrepareSelect(&w->rd, &w->wr, &w->ex, &w->timeout, 1);
  }
  // How long the loop would wait now (SK_WAIT_FOREVER: without end).
  static struct timeval loopWait() {
    LoopWait w;
    prepareWait(&w);
    return w.timeout;
  }

  // One pass; waits up to waitMs of real time when no timer is due.
  int pass(int waitMs = 0) {
    LoopWait w;
    prepareWait(&w);
    SkFdSet &rd = w.rd, &wr = w.wr, &ex = w.ex;
    struct timeval& timeout = w.timeout;
    struct timeval wait = {0, waitMs * 1000};
    if (timeout.tv_sec == 0 && timeout.tv_usec < wait.tv_usec) wait = timeout;
    int ready = SkWorld::sWait(SkWorld::sWaitFdCount(), &rd, &wr, &ex, &wait);
    EXPECT_GE(ready, 0) << strerror(errno);
    if (ready < 0) return 0;
    return SkWorld::sDispatch(&rd, &wr, &ex, &timeout, ready);
  }

  // Passes until pred holds or maxMs of real time have gone by.
  bool runUntil(const std::function<bool()>& pred, int maxMs = 30000) {  // a hang guard
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pass(2);
    }
    return true;
  }

  // A few passes that give the kernel time to deliver.
  void settle(int passes = 5) {
    for (int i = 0; i < passes; ++i) pass(2);
  }

  static void stepMs(int64_t ms) {
    stepWallMs(ms);
    int64_t us = int64_t(monoNow.tv_sec) * 1000000 + monoNow.tv_usec + ms * 1000;
    monoNow.tv_sec = time_t(us / 1000000);
    monoNow.tv_usec = suseconds_t(us % 1000000);
  }
  static void stepWallMs(int64_t ms) {
    int64_t us = int64_t(clockNow.tv_sec) * 1000000 + clockNow.tv_usec + ms * 1000;
    clockNow.tv_sec = time_t(us / 1000000);
    clockNow.tv_usec = suseconds_t(us % 1000000);
  }

  // A child that plays a peer until the test ends (it never stops by
  // itself): killed and reaped then.  0 in the child, as fork().
  pid_t forkPeer() {
    pid_t pid = fork();
    if (pid > 0) peers_.push_back(pid);
    return pid;
  }

  int keep(int fd) {
    fds_.push_back(fd);
    return fd;
  }
  void closeFd(int fd) {
    for (int& f : fds_)
      if (f == fd) f = -1;
    close(fd);
  }

  // A raw peer: listening socket on 127.0.0.1, port in *port; with *port 0
  // a port claimed for this test program, so it can be listened on again.
  int rawListen(uint16_t* port) {
    if (*port == 0) {
      std::vector<uint16_t> free = testFreePorts(1);
      EXPECT_EQ(1u, free.size());
      if (!free.empty()) *port = free[0];
    }
    int fd = keep(socket(AF_INET, SOCK_STREAM, 0));
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(*port);
    EXPECT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a))
        << strerror(errno) << "; " << testPortHolder(*port);
    EXPECT_EQ(0, listen(fd, 16));
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
  }

  // Accepts from a raw listening socket while passes run.
  int rawAccept(int lfd) {
    int fd = -1;
    runUntil([&] {
      struct pollfd p = {lfd, POLLIN, 0};
      if (poll(&p, 1, 0) != 1) return false;
      fd = accept(lfd, nullptr, nullptr);
      return true;
    });
    if (fd >= 0) keep(fd);
    return fd;
  }

  // A raw client of a listening connection, optionally from another
  // loopback address.  The loop runs while it connects: a backlog that
  // other clients filled empties only as the loop accepts, and a blocking
  // connect from this thread would wait on itself.
  int rawConnect(uint16_t port, const char* from = nullptr) {
    int fd = keep(socket(AF_INET, SOCK_STREAM, 0));
    if (from != nullptr) {
      struct sockaddr_in own;
      memset(&own, 0, sizeof own);
      own.sin_family = AF_INET;
      inet_pton(AF_INET, from, &own.sin_addr);
      EXPECT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&own), sizeof own)) << strerror(errno);
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int err = connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      EXPECT_TRUE(runUntil([&] {
        struct pollfd p = {fd, POLLOUT, 0};
        return poll(&p, 1, 0) == 1;
      }));
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    EXPECT_EQ(0, err) << strerror(err);
    fcntl(fd, F_SETFL, flags);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }

  static void rawWrite(int fd, const std::string& bytes) {
    ASSERT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size())) << strerror(errno);
  }

  // Reads exactly n bytes from a raw peer while passes run; what arrived
  // when the time ran out otherwise.
  std::string rawRead(int fd, size_t n, int maxMs = 30000) {
    std::string got;
    runUntil(
        [&] {
          char buf[65536];
          while (got.size() < n) {
            size_t want = n - got.size() < sizeof buf ? n - got.size() : sizeof buf;
            ssize_t r = recv(fd, buf, want, MSG_DONTWAIT);
            if (r <= 0) break;
            got.append(buf, size_t(r));
          }
          return got.size() >= n;
        },
        maxMs);
    return got;
  }

  // What a raw peer sees next: bytes, "EOF" or "RESET" (or "" for nothing yet).
  static std::string rawPeek(int fd) {
    char c;
    ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
    if (r == 0) return "EOF";
    if (r < 0) return errno == ECONNRESET ? "RESET" : "";
    return "DATA";
  }

  // Connects a raw client to a listening connection and completes the
  // handshake; the entity's GServer connection in *conn.
  int rawClient(CeConn* server, uint32_t entId, CeConn** conn = nullptr) {
    int fd = rawConnect(server->portNum);
    rawWrite(fd, wireAuth(entId));
    CeEntity* e = server->entity;
    EXPECT_TRUE(runUntil([&] { return e->findConnected(entId) != nullptr; }));
    if (conn != nullptr) *conn = e->findConnected(entId);
    return fd;
  }

  // A Client connection of `from` to a port of the loopback, connected: the
  // connect timer runs 10 ms after the request, then every 500 ms while
  // the connect is in progress.
  CeConn* connectTo(CeEntity* from, uint32_t remoteEntId, uint16_t port) {
    CeConn* conn = from->requestConnection(remoteEntId, "127.0.0.1", port, nullptr, 0, 0, CE_IPV_4);
    EXPECT_NE(nullptr, conn);
    if (conn == nullptr) return nullptr;
    stepMs(CE_CLIENT_FIRST_MS);
    pass();
    for (int i = 0; i < 4 && from->findConnected(remoteEntId) == nullptr; ++i) {
      stepMs(CE_CLIENT_INPROGRESS_MS);
      pass(2);
    }
    EXPECT_EQ(conn, from->findConnected(remoteEntId));
    return from->findConnected(remoteEntId);
  }

  bool sawState(CeConn* conn, uint32_t state) const {
    for (const StateSeen& s : statesSeen)
      if (s.conn == conn && s.state == state) return true;
    return false;
  }
  int countStates(uint32_t state, uint32_t choice) const {
    int n = 0;
    for (const StateSeen& s : statesSeen)
      if (s.state == state && s.choice == choice) ++n;
    return n;
  }

  TestSandbox box_;
  TestLogCapture log_{box_};
  std::vector<CeEntity*> entities_;
  std::vector<int> fds_;
  std::vector<pid_t> peers_;
};

// A block's message buffer, filled.
inline void fillMsg(CeMsgBuf* buf, uint32_t msgId, const std::string& body, uint32_t param1 = 0) {
  memset(&buf->head, 0, sizeof buf->head);
  buf->head.msgId = msgId;
  buf->head.bodyLen = uint32_t(body.size());
  buf->head.src = ENT_A;
  buf->head.dest = ENT_B;
  buf->head.param1 = param1;
  memcpy(buf->body, body.data(), body.size());
}

}  // namespace cetest
