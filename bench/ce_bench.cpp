// Block messaging between two processes on loopback.
//
// (a) Round trip of one message (bodies 0, 64, 1024 and 32768 bytes): a
//     block entity sends, the peer entity's handler sends the message back
//     from its read record.  The floor is a plain blocking TCP ping-pong of
//     the same bytes (header and body) with TCP_NODELAY.
// (b) One-way flood of 1,000,000 64-byte messages into a peer entity,
//     against ZeroMQ PUSH/PULL over TCP on loopback.  The receiver reports
//     the last message through a pipe, the same way in both.
//
// Every peer is a forked child that serves until it is killed.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <cstring>
#include <string>

#include "BenchSmoke.h"
#include "ce/CeEntity.h"
#include "gen/GenPool.h"
#include "sk/SkWorld.h"

namespace {

constexpr uint32_t ENT_SENDER = 0x01000100;
constexpr uint32_t ENT_PEER = 0x01000200;
constexpr uint32_t MSG_PING = 0x06070001;
constexpr uint32_t MSG_FLOOD = 0x06070002;
const int64_t FLOOD_COUNT = benchCount(1000000, 10000);
constexpr uint32_t FLOOD_BODY = 64;
// The flood sender keeps at most this many messages waiting in its queue,
// as a block that paces itself by its connection would.
constexpr int FLOOD_QUEUE_HIGH = 2048;

char progName[] = "ce_bench";
char* progArgv[] = {progName, nullptr};

// Above 0: both processes wait with the epoll back end.
int epollMaxFd = 0;

void initWorld() {
  static SkWorld world(1, progArgv);
  SkWorld::init(0, 2050, 10, 2050, 10, 100, 0, 0, epollMaxFd);
}

bool readAll(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool writeAll(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

struct Child {
  pid_t pid = -1;
  int fromChild = -1;  // port, then acknowledgements

  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fromChild >= 0) close(fromChild);
  }
};

// ---- the peer entity (child) ----

int peerPipe = -1;
int64_t peerFloodCount = 0;

void peerEcho(CeMsg* msg, CeEntity*, CeConn* conn) { conn->sendBody(&msg->head, msg->body); }

void peerFlood(CeMsg*, CeEntity*, CeConn*) {
  if (++peerFloodCount % FLOOD_COUNT == 0) {
    char ack = 'k';
    writeAll(peerPipe, &ack, 1);
  }
}

const CeMsgHandler peerTable[] = {
    {"MSG_PING", MSG_PING, 1, peerEcho},
    {"MSG_FLOOD", MSG_FLOOD, 1, peerFlood},
    {nullptr, 0, 1, nullptr},
};

[[noreturn]] void runPeerEntity(int toParent) {
  peerPipe = toParent;
  initWorld();
  CeEntity* peer = new CeEntity(ENT_PEER, 1, CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL, CE_BUFF_LEN_BLOCK,
                                CE_ENTITY_GROW_BLOCK);
  peer->registerMsgHandler(peerTable);
  CeConn* server = peer->serverInitialize("127.0.0.1", 0, 0, CE_IPV_4);
  uint16_t port = server != nullptr ? server->portNum : 0;
  writeAll(toParent, &port, sizeof port);
  SkWorld::sRun();
  _exit(0);
}

Child startChild(void (*run)(int)) {
  Child child;
  int fds[2];
  if (pipe(fds) != 0) return child;
  child.pid = fork();
  if (child.pid == 0) {
    close(fds[0]);
    run(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  child.fromChild = fds[0];
  return child;
}

// ---- the sending entity (parent) ----

struct Sender {
  CeEntity* entity = nullptr;
  CeConn* conn = nullptr;
  static inline int replies = 0;

  static void onReply(CeMsg*, CeEntity*, CeConn*) { ++replies; }

  bool connect(uint16_t port) {
    static const CeMsgHandler table[] = {
        {"MSG_PING", MSG_PING, 1, onReply},
        {nullptr, 0, 1, nullptr},
    };
    initWorld();
    entity = new CeEntity(ENT_SENDER, 1, CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL, CE_BUFF_LEN_BLOCK,
                          CE_ENTITY_GROW_BLOCK);
    entity->registerMsgHandler(table);
    if (entity->requestConnection(ENT_PEER, "127.0.0.1", port, nullptr, 0, 0, CE_IPV_4) == nullptr) return false;
    for (int i = 0; i < 2000 && (conn = entity->findConnected(ENT_PEER)) == nullptr; ++i) SkWorld::sPass();
    return conn != nullptr;
  }

  ~Sender() {
    delete entity;
    ceConnReapNow();
    SkWorld::term();
  }
};

void BM_CeRoundTrip(benchmark::State& state) {
  Child child = startChild(runPeerEntity);
  uint16_t port = 0;
  Sender sender;
  if (child.pid < 0 || !readAll(child.fromChild, &port, sizeof port) || port == 0 || !sender.connect(port)) {
    state.SkipWithError("peer entity did not come up");
    return;
  }
  const uint32_t bodyLen = uint32_t(state.range(0));
  CeMsgBuf* buf = new CeMsgBuf;
  memset(buf->body, 0x5A, sizeof buf->body);
  memset(&buf->head, 0, sizeof buf->head);
  for (auto _ : state) {
    buf->head.bodyLen = bodyLen;
    buf->head.msgId = MSG_PING;
    int want = Sender::replies + 1;
    if (!sender.conn->send(buf)) {
      state.SkipWithError("send refused");
      break;
    }
    while (Sender::replies < want) SkWorld::sPass();
  }
  delete buf;
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * (bodyLen + CE_MSG_HEAD_LEN));
}
BENCHMARK(BM_CeRoundTrip)->Arg(0)->Arg(64)->Arg(1024)->Arg(32768)->UseRealTime();

// ---- plain blocking TCP ping-pong (the floor) ----

int tcpSocket() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct sockaddr_in loopback(uint16_t port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

[[noreturn]] void runTcpEcho(int toParent) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  bind(lfd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  listen(lfd, 4);
  getsockname(lfd, reinterpret_cast<struct sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  writeAll(toParent, &port, sizeof port);
  int fd = accept(lfd, nullptr, nullptr);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  static char buf[CE_MSG_HEAD_LEN + CE_MSG_BODY_MAX];
  for (;;) {
    uint32_t bodyLen;
    if (!readAll(fd, buf, CE_MSG_HEAD_LEN)) _exit(0);
    memcpy(&bodyLen, buf, 4);
    bodyLen = ntohl(bodyLen);
    if (bodyLen > CE_MSG_BODY_MAX || !readAll(fd, buf + CE_MSG_HEAD_LEN, bodyLen)) _exit(0);
    if (!writeAll(fd, buf, CE_MSG_HEAD_LEN + bodyLen)) _exit(0);
  }
}

void BM_TcpRoundTrip(benchmark::State& state) {
  Child child = startChild(runTcpEcho);
  uint16_t port = 0;
  if (child.pid < 0 || !readAll(child.fromChild, &port, sizeof port)) {
    state.SkipWithError("echo peer did not come up");
    return;
  }
  int fd = tcpSocket();
  struct sockaddr_in a = loopback(port);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    close(fd);
    return;
  }
  const uint32_t bodyLen = uint32_t(state.range(0));
  std::string msg(CE_MSG_HEAD_LEN + bodyLen, 'Z');
  uint32_t netLen = htonl(bodyLen);
  memcpy(&msg[0], &netLen, 4);
  std::string back(msg.size(), '\0');
  for (auto _ : state) {
    if (!writeAll(fd, msg.data(), msg.size()) || !readAll(fd, &back[0], back.size())) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(msg.size()));
}
BENCHMARK(BM_TcpRoundTrip)->Arg(0)->Arg(64)->Arg(1024)->Arg(32768)->UseRealTime();

// ---- one-way flood ----

struct FloodPump {
  CeConn* conn;
  CeMsgBuf* buf;
  int64_t sent;
};

void BM_CeFlood(benchmark::State& state) {
  Child child = startChild(runPeerEntity);
  uint16_t port = 0;
  Sender sender;
  if (child.pid < 0 || !readAll(child.fromChild, &port, sizeof port) || port == 0 || !sender.connect(port)) {
    state.SkipWithError("peer entity did not come up");
    return;
  }
  // The acknowledgement pipe is watched by the sender's loop.
  static bool acked;
  SkSensorRdFd ackSensor(
      [](SkSensorRdFd* s) {
        char c;
        if (read(s->mFd, &c, 1) == 1) acked = true;
      },
      child.fromChild, 0, nullptr, nullptr);
  SkSensorRdFd* ack = SkWorld::sRegisterRd(&ackSensor);
  CeMsgBuf* buf = new CeMsgBuf;
  memset(buf->body, 0x33, sizeof buf->body);
  memset(&buf->head, 0, sizeof buf->head);
  // The sending is a handler's, as in a block: a timer of every pass sends
  // until the connection's queue holds FLOOD_QUEUE_HIGH messages.
  static FloodPump pump;
  pump = FloodPump{sender.conn, buf, 0};
  SkSensorTimer pumpTimer(
      [](SkSensorTimer*) {
        GenPool* queue = pump.conn->OutgoingMsgs;
        while (pump.sent < FLOOD_COUNT && queue->mCurPCount < FLOOD_QUEUE_HIGH) {
          pump.buf->head.bodyLen = FLOOD_BODY;
          pump.buf->head.msgId = MSG_FLOOD;
          if (!pump.conn->send(pump.buf)) break;
          ++pump.sent;
        }
      },
      0, 0, nullptr, 0, 3000, 3);
  SkSensorTimer* pumping = SkWorld::sRegisterTimer(&pumpTimer);
  for (auto _ : state) {
    acked = false;
    pump.sent = 0;
    while (!acked) SkWorld::sPass();
  }
  SkWorld::sUnregisterTimer(pumping);
  SkWorld::sUnregisterRd(ack);
  delete buf;
  state.SetItemsProcessed(int64_t(state.iterations()) * FLOOD_COUNT);
}
BENCHMARK(BM_CeFlood)->Iterations(benchCount(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CeFloodEpoll(benchmark::State& state) {
  epollMaxFd = 256;
  BM_CeFlood(state);
  epollMaxFd = 0;
}
BENCHMARK(BM_CeFloodEpoll)->Iterations(benchCount(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);

[[noreturn]] void runZmqPull(int toParent) {
  void* ctx = zmq_ctx_new();
  void* pull = zmq_socket(ctx, ZMQ_PULL);
  zmq_bind(pull, "tcp://127.0.0.1:*");
  char endpoint[256];
  size_t len = sizeof endpoint;
  zmq_getsockopt(pull, ZMQ_LAST_ENDPOINT, endpoint, &len);
  uint16_t port = uint16_t(atoi(strrchr(endpoint, ':') + 1));
  writeAll(toParent, &port, sizeof port);
  char msg[FLOOD_BODY];
  int64_t count = 0;
  for (;;) {
    if (zmq_recv(pull, msg, sizeof msg, 0) < 0) _exit(0);
    if (++count % FLOOD_COUNT == 0) {
      char c = 'k';
      writeAll(toParent, &c, 1);
    }
  }
}

void BM_ZmqFlood(benchmark::State& state) {
  Child child = startChild(runZmqPull);
  uint16_t port = 0;
  if (child.pid < 0 || !readAll(child.fromChild, &port, sizeof port)) {
    state.SkipWithError("zmq peer did not come up");
    return;
  }
  void* ctx = zmq_ctx_new();
  void* push = zmq_socket(ctx, ZMQ_PUSH);
  std::string endpoint = "tcp://127.0.0.1:" + std::to_string(port);
  zmq_connect(push, endpoint.c_str());
  char msg[FLOOD_BODY];
  memset(msg, 0x33, sizeof msg);
  for (auto _ : state) {
    for (int64_t i = 0; i < FLOOD_COUNT; ++i) zmq_send(push, msg, sizeof msg, 0);
    char c;
    if (!readAll(child.fromChild, &c, 1)) {
      state.SkipWithError("zmq peer went away");
      break;
    }
  }
  int linger = 0;
  zmq_setsockopt(push, ZMQ_LINGER, &linger, sizeof linger);
  zmq_close(push);
  zmq_ctx_term(ctx);
  state.SetItemsProcessed(int64_t(state.iterations()) * FLOOD_COUNT);
}
BENCHMARK(BM_ZmqFlood)->Iterations(benchCount(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
