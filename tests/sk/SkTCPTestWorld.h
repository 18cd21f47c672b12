// Test fixture of the TCP transport: a fresh event world on the real clock,
// the log captured in a sandbox, and a recorder of what the transport hands
// to its owner (events and messages), with helpers for plain peer sockets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sk/SkLineOnce.h"
#include "sk/SkTCP.h"
#include "sk/SkTime.h"
#include "sk/SkWorld.h"
#include "support/LogCapture.h"
#include "support/LoopTest.h"
#include "support/Sandbox.h"
#include "ulog/ULog.h"

namespace tcptest {

struct Event {
  SkTCPEntity* entity;
  SkTCPConn* conn;
  int32_t state;
};

struct Received {
  SkTCPEntity* entity;
  SkTCPConn* conn;
  std::string bytes;
  int32_t bodyLen;
};

// How the fixture's world waits: 0 select, 1 epoll, 2 poll.
inline int backEnd = 0;

inline std::vector<Event> events;
inline std::vector<Received> received;
// Called for every event after it is recorded, when set.
inline std::function<void(const Event&)> onEvent;

inline void recordEvent(SkTCPEntity* entity, SkTCPConn* conn, int32_t state) {
  events.push_back({entity, conn, state});
  if (onEvent) onEvent(events.back());
}

inline void recordRead(SkTCPEntity* entity, SkTCPConn* conn, SkTCPMsg* msg) {
  received.push_back({entity, conn, std::string(msg->mReadBuff, msg->mReadLen), msg->mReadBodyLen});
}

// The owner's 24-byte header: six 32-bit words in network order; the fourth
// is the body length.  The call-back turns them to host order in place.
constexpr uint32_t HEAD24 = 24;
inline int32_t head24BodyLen(const void* head) {
  uint32_t* w = static_cast<uint32_t*>(const_cast<void*>(head));
  for (int i = 0; i < 6; ++i) w[i] = ntohl(w[i]);
  return int32_t(w[3]);
}
inline std::string head24Message(uint32_t tag, const std::string& body) {
  uint32_t w[6] = {htonl(tag), 0, 0, htonl(uint32_t(body.size())), 0, 0};
  return std::string(reinterpret_cast<char*>(w), sizeof w) + body;
}

struct EntityOptions {
  uint32_t type = SK_TCP_TYPE_OWNER;
  uint32_t readBuff = 1024;
  uint32_t queue = 81920;
  uint32_t queueGrow = 0;
  uint32_t maxBody = 65000;
  uint32_t stConns = 0;
  SkPTmEntity* ptm = nullptr;
};

class TcpWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    static char name[] = "/usr/bin/sktcptest";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    skTimeSetClock(nullptr);
    skLineOnceReset();
    SkWorld::sInvCount = 0;
    if (backEnd == 2)
      ASSERT_EQ(1, SkWorld::initPoll(0, 16, 16, 16, 16, 100, useStFd_, 0, 64, nullptr));
    else
      ASSERT_EQ(1, SkWorld::init(0, 16, 16, 16, 16, 100, useStFd_, 0, backEnd == 1 ? 64 : 0));
    events.clear();
    received.clear();
    onEvent = nullptr;
  }

  void TearDown() override {
    onEvent = nullptr;
    for (SkTCPEntity* e : entities_) {
      closeAll(e);
      delete e;
    }
    SkWorld::term();
    for (int fd : fds_) close(fd);
  }

  SkTCPEntity* entity(const EntityOptions& o = EntityOptions()) {
    SkTCPEntity* e = new SkTCPEntity(o.type, recordRead, recordEvent, 0, 4, 4, o.readBuff, o.queue, 10,
                                     head24BodyLen, HEAD24, o.queueGrow, o.stConns, o.maxBody, o.ptm, nullptr);
    entities_.push_back(e);
    return e;
  }

  static void closeAll(SkTCPEntity* e) {
    SkTCPConnArray* a = e->mConnArray;
    for (uint32_t i = 0; a != nullptr && i < a->mHighWaterId; ++i)
      if (a->mArray[i]->mUsed) {
        a->mArray[i]->mValue.mSoftClose = 0;
        skTCPCloseConn(e, &a->mArray[i]->mValue);
      }
  }

  // Runs loop passes until pred holds or ms have passed; whether it held.
  bool runUntil(const std::function<bool()>& pred, int ms = 20000) {  // a hang guard
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      testLoopPass(5);
    }
    return true;
  }
  void runFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) testLoopPass(5);
  }

  static int countEvents(int32_t state, SkTCPEntity* e = nullptr) {
    int n = 0;
    for (const Event& ev : events)
      if (ev.state == state && (e == nullptr || ev.entity == e)) ++n;
    return n;
  }
  static const Event* lastEvent(int32_t state, SkTCPEntity* e = nullptr) {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->state == state && (e == nullptr || it->entity == e)) return &*it;
    return nullptr;
  }

  // A blocking plain client of a loopback port.
  int plainClient(uint16_t port, int rcvBuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvBuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) << strerror(errno);
    fds_.push_back(fd);
    return fd;
  }

  // A listening server of the entity on a system-chosen port.
  SkTCPConn* server(SkTCPEntity* e, int32_t softClose = 0) {
    SkTCPConn* s = e->mRequestServer("127.0.0.1", 0, 0, 0, 0, softClose, SK_TCP_IPV_4);
    EXPECT_NE(nullptr, s);
    return s;
  }

  // The accepted connection that the last event 1 of e reported.
  SkTCPConn* acceptOne(SkTCPEntity* e) {
    int before = countEvents(skTCPStateCONNECTED, e);
    EXPECT_TRUE(runUntil([&] { return countEvents(skTCPStateCONNECTED, e) > before; }));
    const Event* ev = lastEvent(skTCPStateCONNECTED, e);
    return ev ? ev->conn : nullptr;
  }

  static void writeAll(int fd, const std::string& bytes) {
    ASSERT_EQ(ssize_t(bytes.size()), write(fd, bytes.data(), bytes.size())) << strerror(errno);
  }

  std::vector<std::string> logLines() const { return log_.lines(); }
  int countContaining(const std::string& part) const { return log_.countContaining(part); }

  int useStFd_ = 0;
  TestSandbox box_;
  TestLogCapture log_{box_, ULOG_CRIT | ULOG_MAJ | ULOG_MIN};
  std::vector<SkTCPEntity*> entities_;
  std::vector<int> fds_;
};

}  // namespace tcptest
