// Block messaging between two processes on loopback.
//
// (a) Round trip of one message (bodies 0, 64, 1024 and 32768 bytes): a
//     block entity sends, the peer entity's handler sends the message back
//     from its read record.  The floor is a plain blocking TCP ping-pong of
//     the same bytes (header and body) with TCP_NODELAY.
// (b) One-way flood into a peer entity, bodies of 64 B to 4 KiB, over 1, 8
//     or 64 connections (one sending entity each): 64 MB of bodies a run
//     (1,000,000 messages of 64 B), the sender keeping at most 2,048
//     messages queued over all its connections, the receiver checking the
//     order and length of every message.  Against it: the physical limit,
//     plain TCP between the same two processes moving the same messages in
//     large writes and reads, the receiver checking them the same way; and
//     for 64 B, ZeroMQ PUSH/PULL over TCP on loopback.  The receiver
//     reports the last message through a pipe, the same way in all.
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

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "BenchLoop.h"
#include "BenchSmoke.h"
#include "ce/CeEntity.h"
#include "gen/GenPool.h"
#include "sk/SkWorld.h"

namespace {

constexpr uint32_t ENT_SENDER = 0x01000100;
constexpr uint32_t ENT_PEER = 0x01000200;
constexpr uint32_t MSG_PING = 0x06070001;
constexpr uint32_t MSG_FLOOD = 0x06070002;
// Body bytes of a flood run: 1,000,000 messages of 64 B.
const int64_t FLOOD_BODY_BYTES = int64_t(benchCount(1000000, 10000)) * 64;
constexpr uint32_t ZMQ_BODY = 64;
const int64_t ZMQ_COUNT = FLOOD_BODY_BYTES / ZMQ_BODY;
// The flood sender keeps at most this many messages waiting in its queues,
// as a block that paces itself by its connections would.
constexpr int FLOOD_QUEUE_HIGH = 2048;
constexpr int FLOOD_CONNS_MAX = 64;

// The flood in hand, set before the peer is forked.
uint32_t floodBody = 64;
int floodConns = 1;
int64_t floodCount() {
  int64_t n = FLOOD_BODY_BYTES / floodBody;
  return n - n % floodConns;
}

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
uint32_t peerNextSeq[FLOOD_CONNS_MAX];

void peerEcho(CeMsg* msg, CeEntity*, CeConn* conn) { conn->sendBody(&msg->head, msg->body); }

// Every message in order on its connection (param2) and of the flood's
// length; a fault is reported through the pipe at once.
void peerFlood(CeMsg* msg, CeEntity*, CeConn*) {
  uint32_t conn = msg->head.param2;
  if (conn >= uint32_t(floodConns) || msg->head.param1 != peerNextSeq[conn] || msg->head.bodyLen != floodBody) {
    char bad = 'x';
    writeAll(peerPipe, &bad, 1);
    _exit(1);
  }
  ++peerNextSeq[conn];
  if (++peerFloodCount % floodCount() == 0) {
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
  bool ownsWorld = false;
  static inline int replies = 0;

  static void onReply(CeMsg*, CeEntity*, CeConn*) { ++replies; }

  // The first sender of a benchmark sets the world up, and takes it down.
  bool request(uint16_t port, uint32_t entId, bool first) {
    static const CeMsgHandler table[] = {
        {"MSG_PING", MSG_PING, 1, onReply},
        {nullptr, 0, 1, nullptr},
    };
    if (first) initWorld();
    ownsWorld = first;
    entity = new CeEntity(entId, 1, CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL, CE_BUFF_LEN_BLOCK,
                          CE_ENTITY_GROW_BLOCK);
    entity->registerMsgHandler(table);
    return entity->requestConnection(ENT_PEER, "127.0.0.1", port, nullptr, 0, 0, CE_IPV_4) != nullptr;
  }

  bool connected() { return (conn = entity->findConnected(ENT_PEER)) != nullptr; }

  bool connect(uint16_t port) {
    if (!request(port, ENT_SENDER, true)) return false;
    for (int i = 0; i < 20000 && !connected(); ++i) SkWorld::sPass();
    return conn != nullptr;
  }

  ~Sender() {
    delete entity;
    ceConnReapNow();
    if (ownsWorld) SkWorld::term();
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

[[noreturn]] void runTcpEcho(int toParent) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = benchLoopback(0);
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
  struct sockaddr_in a = benchLoopback(port);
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
  std::vector<CeConn*> conns;
  std::vector<uint32_t> seq;  // next sequence number of each connection
  CeMsgBuf* buf;
  int64_t sent;
  size_t next;  // the connection whose turn it is
};
FloodPump pump;

// The sending is a handler's, as in a block: a timer of every pass sends,
// a connection at a time, until the queues hold FLOOD_QUEUE_HIGH messages.
void pumpFlood(SkSensorTimer*) {
  const int64_t total = floodCount();
  const int queueShare = FLOOD_QUEUE_HIGH / int(pump.conns.size());
  size_t idle = 0;
  while (pump.sent < total && idle < pump.conns.size()) {
    size_t i = pump.next;
    pump.next = (pump.next + 1) % pump.conns.size();
    CeConn* conn = pump.conns[i];
    if (conn->OutgoingMsgs->mCurPCount >= queueShare) {
      ++idle;
      continue;
    }
    idle = 0;
    pump.buf->head.bodyLen = floodBody;
    pump.buf->head.msgId = MSG_FLOOD;
    pump.buf->head.param1 = pump.seq[i];
    pump.buf->head.param2 = uint32_t(i);
    if (!conn->send(pump.buf)) break;
    ++pump.seq[i];
    ++pump.sent;
  }
}

void BM_CeFlood(benchmark::State& state) {
  floodBody = uint32_t(state.range(0));
  floodConns = int(state.range(1));
  Child child = startChild(runPeerEntity);
  uint16_t port = 0;
  if (child.pid < 0 || !readAll(child.fromChild, &port, sizeof port) || port == 0) {
    state.SkipWithError("peer entity did not come up");
    return;
  }
  // The first sender holds the world: it goes last.
  struct Senders {
    std::vector<std::unique_ptr<Sender>> v;
    ~Senders() {
      while (!v.empty()) v.pop_back();
    }
  } senders;
  pump.conns.clear();
  // One entity (instance i) a connection, connecting in groups no larger
  // than the handshakes the peer holds at once for a party.
  for (int group = 0; group < floodConns; group += int(CE_AUTH_PENDING_PER_PARTY)) {
    int end = std::min(floodConns, group + int(CE_AUTH_PENDING_PER_PARTY));
    for (int i = group; i < end; ++i) {
      senders.v.push_back(std::make_unique<Sender>());
      if (!senders.v.back()->request(port, ENT_SENDER + uint32_t(i), i == 0)) {
        state.SkipWithError("a sender could not request its connection");
        return;
      }
    }
    auto allUp = [&] {
      for (int i = group; i < end; ++i)
        if (!senders.v[size_t(i)]->connected()) return false;
      return true;
    };
    for (int pass = 0; pass < 20000 && !allUp(); ++pass) SkWorld::sPass();
    if (!allUp()) {
      state.SkipWithError("a sender did not connect");
      return;
    }
    for (int i = group; i < end; ++i) pump.conns.push_back(senders.v[size_t(i)]->conn);
  }
  // The acknowledgement pipe is watched by the sender's loop.
  static char ackByte;
  SkSensorRdFd ackSensor(
      [](SkSensorRdFd* s) {
        if (read(s->mFd, &ackByte, 1) != 1) ackByte = 'x';
      },
      child.fromChild, 0, nullptr, nullptr);
  SkSensorRdFd* ack = SkWorld::sRegisterRd(&ackSensor);
  CeMsgBuf* buf = new CeMsgBuf;
  memset(buf->body, 0x33, sizeof buf->body);
  memset(&buf->head, 0, sizeof buf->head);
  pump.buf = buf;
  pump.seq.assign(size_t(floodConns), 0);
  pump.next = 0;
  SkSensorTimer pumpTimer(pumpFlood, 0, 0, nullptr, 0, 3000, 3);
  SkSensorTimer* pumping = SkWorld::sRegisterTimer(&pumpTimer);
  for (auto _ : state) {
    ackByte = 0;
    pump.sent = 0;
    while (ackByte == 0) SkWorld::sPass();
    if (ackByte != 'k') {
      state.SkipWithError("the peer found a message out of order or of another length");
      break;
    }
  }
  SkWorld::sUnregisterTimer(pumping);
  SkWorld::sUnregisterRd(ack);
  delete buf;
  pump.conns.clear();
  state.SetItemsProcessed(int64_t(state.iterations()) * floodCount());
  state.SetBytesProcessed(int64_t(state.iterations()) * floodCount() * (floodBody + CE_MSG_HEAD_LEN));
}
BENCHMARK(BM_CeFlood)
    ->ArgNames({"body", "conns"})
    ->ArgsProduct({{64, 256, 1024, 4096}, {1}})
    ->ArgsProduct({{64, 4096}, {8, 64}})
    ->Iterations(benchCount(3, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_CeFloodEpoll(benchmark::State& state) {
  epollMaxFd = 256;
  BM_CeFlood(state);
  epollMaxFd = 0;
}
BENCHMARK(BM_CeFloodEpoll)
    ->ArgNames({"body", "conns"})
    ->Args({64, 1})
    ->Args({64, 64})
    ->Iterations(benchCount(3, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// ---- the physical limit: plain TCP between the same two processes ----

// Reads the flood in large reads and checks every message as the peer
// entity does: in order (param1) and of the flood's length.
[[noreturn]] void runTcpSink(int toParent) {
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = benchLoopback(0);
  socklen_t len = sizeof a;
  bind(lfd, reinterpret_cast<struct sockaddr*>(&a), sizeof a);
  listen(lfd, 4);
  getsockname(lfd, reinterpret_cast<struct sockaddr*>(&a), &len);
  uint16_t port = ntohs(a.sin_port);
  writeAll(toParent, &port, sizeof port);
  int fd = accept(lfd, nullptr, nullptr);
  std::vector<char> buf(1 << 18);
  size_t have = 0;
  uint32_t next = 0;
  int64_t count = 0;
  for (;;) {
    ssize_t r = read(fd, buf.data() + have, buf.size() - have);
    if (r <= 0) _exit(0);
    have += size_t(r);
    size_t at = 0;
    while (have - at >= CE_MSG_HEAD_LEN) {
      CeMsgHead h;
      memcpy(&h, buf.data() + at, sizeof h);
      uint32_t bodyLen = ntohl(h.bodyLen);
      if (have - at < CE_MSG_HEAD_LEN + bodyLen) break;
      if (bodyLen != floodBody || ntohl(h.param1) != next) {
        char bad = 'x';
        writeAll(toParent, &bad, 1);
        _exit(1);
      }
      ++next;
      at += CE_MSG_HEAD_LEN + bodyLen;
      if (++count % floodCount() == 0) {
        char c = 'k';
        writeAll(toParent, &c, 1);
      }
    }
    memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
}

void BM_PlainTcpFlood(benchmark::State& state) {
  floodBody = uint32_t(state.range(0));
  floodConns = 1;
  Child child = startChild(runTcpSink);
  uint16_t port = 0;
  if (child.pid < 0 || !readAll(child.fromChild, &port, sizeof port)) {
    state.SkipWithError("plain TCP sink did not come up");
    return;
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = benchLoopback(port);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("connect failed");
    close(fd);
    return;
  }
  // Messages are written a batch of up to 256 KiB at a time, numbered.
  const size_t msgLen = CE_MSG_HEAD_LEN + floodBody;
  const size_t perBatch = std::max<size_t>(1, (size_t(1) << 18) / msgLen);
  std::vector<char> batch(perBatch * msgLen, 0x33);
  uint32_t seq = 0;
  for (auto _ : state) {
    int64_t left = floodCount();
    while (left > 0) {
      size_t n = size_t(std::min<int64_t>(left, int64_t(perBatch)));
      for (size_t i = 0; i < n; ++i) {
        CeMsgHead h;
        memset(&h, 0, sizeof h);
        h.bodyLen = htonl(floodBody);
        h.msgId = htonl(MSG_FLOOD);
        h.param1 = htonl(seq++);
        memcpy(&batch[i * msgLen], &h, sizeof h);
      }
      if (!writeAll(fd, batch.data(), n * msgLen)) break;
      left -= int64_t(n);
    }
    char c = 0;
    if (!readAll(child.fromChild, &c, 1) || c != 'k') {
      state.SkipWithError("the plain TCP sink found a fault");
      break;
    }
  }
  close(fd);
  state.SetItemsProcessed(int64_t(state.iterations()) * floodCount());
  state.SetBytesProcessed(int64_t(state.iterations()) * floodCount() * int64_t(msgLen));
}
BENCHMARK(BM_PlainTcpFlood)
    ->ArgName("body")
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Arg(4096)
    ->Iterations(benchCount(3, 1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

[[noreturn]] void runZmqPull(int toParent) {
  void* ctx = zmq_ctx_new();
  void* pull = zmq_socket(ctx, ZMQ_PULL);
  zmq_bind(pull, "tcp://127.0.0.1:*");
  char endpoint[256];
  size_t len = sizeof endpoint;
  zmq_getsockopt(pull, ZMQ_LAST_ENDPOINT, endpoint, &len);
  uint16_t port = uint16_t(atoi(strrchr(endpoint, ':') + 1));
  writeAll(toParent, &port, sizeof port);
  char msg[ZMQ_BODY];
  int64_t count = 0;
  for (;;) {
    if (zmq_recv(pull, msg, sizeof msg, 0) < 0) _exit(0);
    if (++count % ZMQ_COUNT == 0) {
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
  char msg[ZMQ_BODY];
  memset(msg, 0x33, sizeof msg);
  for (auto _ : state) {
    for (int64_t i = 0; i < ZMQ_COUNT; ++i) zmq_send(push, msg, sizeof msg, 0);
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
  state.SetItemsProcessed(int64_t(state.iterations()) * ZMQ_COUNT);
}
BENCHMARK(BM_ZmqFlood)->Iterations(benchCount(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
