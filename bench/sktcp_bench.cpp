// The framed TCP transport on loopback, both ends in one event loop.
//
// (a) Ping-pong of one type-2 message (24-byte owner header, bodies of 0,
//     64 and 1024 bytes): the accepted connection's read call-back sends
//     the message back, the client's sends the next.  The floor is a plain
//     blocking TCP ping-pong of the same bytes between two threads.
// (b) One-way flood of 200,000 messages of 64-byte bodies, the sender
//     keeping the queue topped up, against a plain blocking writer thread
//     and reader of the same bytes.
// Each runs with the select loop and with the epoll back end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "BenchLoop.h"
#include "BenchSmoke.h"
#include "gen/GenPool.h"
#include "sk/SkTCP.h"
#include "sk/SkWorld.h"

namespace {

// Pair sets up a listener and a client in a single SkTCPEntity, and each SkWorld::sPass() call
// drives both ends. The call-backs report through the shared globals: onEvent records the accepted
// connection, and onRead counts messages and may echo them. The run functions send on clientConn,
// then pass the loop until the count reaches their target. The plain benchmarks move the same
// frames over a PlainPair of bare sockets, without the event loop.
constexpr uint32_t HEAD = 24;
const int64_t FLOOD_COUNT = benchCount(200000, 10000);
constexpr int FLOOD_QUEUE_HIGH = 512;

char progName[] = "sktcp_bench";
char* progArgv[] = {progName, nullptr};

// The body length is the fourth 32-bit word of the header, at byte offset 12, in network byte
// order. The entity takes this function as its call-back, and FrameCounter uses it too, so both
// cut the stream by the same rule.
int32_t bodyLenOf(const void* head) {
  uint32_t w;
  memcpy(&w, static_cast<const char*>(head) + 12, 4);
  return int32_t(ntohl(w));
}

// Builds a frame whose length word agrees with bodyLenOf: message(64) is 24 + 64 = 88 bytes, with
// 64 in w[3] and the other header words zero.
std::string message(size_t body) {
  std::string m(HEAD + body, 'b');
  uint32_t w[6] = {0, 0, 0, htonl(uint32_t(body)), 0, 0};
  memcpy(&m[0], w, sizeof w);
  return m;
}

SkTCPConn* clientConn = nullptr;
SkTCPConn* serverConn = nullptr;
// Runs from one benchmark to the next without a reset, so users take a target relative to its
// current value.
int64_t received = 0;
bool echo = true;

// Counts arrivals at either end, but only the accepted connection echoes. If the client echoed
// too, one ping would circle without end.
void onRead(SkTCPEntity*, SkTCPConn* conn, SkTCPMsg* msg) {
  ++received;
  if (echo && conn == serverConn) conn->mSend(msg->mReadBuff, msg->mReadLen);
}

// The accepted connection is not returned by any call here; it is picked out by its choice value
// once it is connected.
void onEvent(SkTCPEntity*, SkTCPConn* conn, int32_t state) {
  if (state == skTCPStateCONNECTED && conn->mChoice == SK_TCP_CHOICE_GCLIENT) serverConn = conn;
}

struct Pair {
  SkTCPEntity* entity = nullptr;
  bool ok = false;
  explicit Pair(int epollMaxFd) {
    // The world object is built once per process, while init and term bracket each Pair.
    static SkWorld world(1, progArgv);
    SkWorld::init(0, 64, 64, 64, 64, 100, 0, 0, epollMaxFd);
    entity = new SkTCPEntity(SK_TCP_TYPE_OWNER, onRead, onEvent, 0, 8, 8, 81920, 1 << 20, 10, bodyLenOf, HEAD, 0, 0,
                             65000, nullptr, nullptr);
    // Drops the pointer left by an earlier Pair; otherwise the wait below could take a dead
    // connection for the new one.
    serverConn = nullptr;
    SkTCPConn* s = entity->mRequestServer("127.0.0.1", 0, 0, 0, 0, 0, SK_TCP_IPV_4);
    if (s == nullptr) return;
    // The server was asked for port 0, so the client takes the real port from the server
    // connection.
    clientConn = entity->mRequestConnection("127.0.0.1", s->mPort, nullptr, 0, 0, 0, 100, 1, 0, 0, SK_TCP_IPV_4);
    // Both ends must be connected before a run starts. The pass limit turns a connection that
    // never completes into ok == false instead of a hang.
    for (int i = 0; i < 10000 && (serverConn == nullptr || clientConn->mState != skTCPStateCONNECTED); ++i)
      SkWorld::sPass();
    ok = serverConn != nullptr && clientConn->mState == skTCPStateCONNECTED;
  }
  // Connections still in use are closed while the entity exists, then the entity goes, and the
  // world ends last.
  ~Pair() {
    SkTCPConnArray* a = entity->mConnArray;
    for (uint32_t i = 0; i < a->mHighWaterId; ++i)
      if (a->mArray[i]->mUsed) skTCPCloseConn(entity, &a->mArray[i]->mValue);
    delete entity;
    SkWorld::term();
  }
};

void runPingPong(benchmark::State& state, int epollMaxFd) {
  Pair pair(epollMaxFd);
  if (!pair.ok) {
    state.SkipWithError("no connection");
    return;
  }
  echo = true;
  const std::string m = message(size_t(state.range(0)));
  for (auto _ : state) {
    // One round trip counts twice: once when the server reads the ping and once when the client
    // reads the echo.
    int64_t want = received + 2;
    clientConn->mSend(m.data(), uint32_t(m.size()));
    while (received < want) SkWorld::sPass();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(m.size()));
}
void BM_TcpTransportPingPong(benchmark::State& state) { runPingPong(state, 0); }
void BM_TcpTransportPingPongEpoll(benchmark::State& state) { runPingPong(state, 256); }
BENCHMARK(BM_TcpTransportPingPong)->Arg(0)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(BM_TcpTransportPingPongEpoll)->Arg(0)->Arg(64)->Arg(1024)->UseRealTime();

void runFlood(benchmark::State& state, int epollMaxFd) {
  Pair pair(epollMaxFd);
  if (!pair.ok) {
    state.SkipWithError("no connection");
    return;
  }
  echo = false;
  const std::string m = message(64);
  GenPool* queue = clientConn->mMsg->mOutgoingMsg;
  for (auto _ : state) {
    int64_t want = received + FLOOD_COUNT;
    int64_t sent = 0;
    while (received < want) {
      // Tops up to 512 queued messages, then lets a pass write and read. A refused send is not
      // counted in sent, so it is tried again after the pass.
      while (sent < FLOOD_COUNT && queue->mCurPCount < FLOOD_QUEUE_HIGH) {
        if (!clientConn->mSend(m.data(), uint32_t(m.size()))) break;
        ++sent;
      }
      SkWorld::sPass();
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * FLOOD_COUNT);
}
void BM_TcpTransportFlood(benchmark::State& state) { runFlood(state, 0); }
void BM_TcpTransportFloodEpoll(benchmark::State& state) { runFlood(state, 256); }
BENCHMARK(BM_TcpTransportFlood)->Iterations(benchCount(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpTransportFloodEpoll)->Iterations(benchCount(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);

// ---- the plain TCP floor ----

struct PlainPair {
  int a = -1, b = -1;
  PlainPair() {
    int l = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = benchLoopback(0);
    socklen_t len = sizeof addr;
    bind(l, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(l, 1);
    getsockname(l, reinterpret_cast<sockaddr*>(&addr), &len);
    a = socket(AF_INET, SOCK_STREAM, 0);
    // The kernel completes the connection from the listen backlog, so one thread can connect first
    // and accept afterwards.
    connect(a, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    b = accept(l, nullptr, nullptr);
    close(l);
    int one = 1;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~PlainPair() {
    close(a);
    close(b);
  }
};

bool readFull(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, buf, n);
    if (r <= 0) return false;
    buf += r;
    n -= size_t(r);
  }
  return true;
}

void BM_PlainTcpPingPong(benchmark::State& state) {
  PlainPair p;
  const std::string m = message(size_t(state.range(0)));
  std::string buf(m.size(), '\0');
  for (auto _ : state) {
    // One thread plays both ends in turn; each write must fit in the socket buffers, since nobody
    // reads until it returns.
    if (write(p.a, m.data(), m.size()) != ssize_t(m.size()) || !readFull(p.b, &buf[0], buf.size()) ||
        write(p.b, buf.data(), buf.size()) != ssize_t(buf.size()) || !readFull(p.a, &buf[0], buf.size())) {
      state.SkipWithError("plain ping-pong failed");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * int64_t(m.size()));
}
BENCHMARK(BM_PlainTcpPingPong)->Arg(0)->Arg(64)->Arg(1024)->UseRealTime();

// Counts the whole messages in what a read gave; a message cut by the read
// waits in `carry` for the rest.
struct FrameCounter {
  std::string carry;
  int64_t count = 0;
  // With 88-byte messages, a 65536-byte read holds 744 whole ones (65472 bytes); the last 64 bytes
  // stay in carry until the next read completes them.
  void feed(const char* data, size_t n) {
    carry.append(data, n);
    size_t at = 0;
    while (carry.size() - at >= HEAD) {
      size_t len = HEAD + size_t(bodyLenOf(carry.data() + at));
      if (carry.size() - at < len) break;
      at += len;
      ++count;
    }
    carry.erase(0, at);
  }
};

void BM_PlainTcpFlood(benchmark::State& state) {
  PlainPair p;
  // Both ends are non-blocking because one thread alternates between them: a full send buffer or
  // an empty receive buffer must return control to the loop.
  fcntl(p.a, F_SETFL, fcntl(p.a, F_GETFL) | O_NONBLOCK);
  fcntl(p.b, F_SETFL, fcntl(p.b, F_GETFL) | O_NONBLOCK);
  const std::string m = message(64);
  std::string batch;
  for (int i = 0; i < FLOOD_QUEUE_HIGH; ++i) batch += m;
  std::string in(65536, '\0');
  for (auto _ : state) {
    FrameCounter got;
    int64_t sent = 0;   // whole messages handed to the socket
    size_t offset = 0;  // of the batch being written
    size_t batchLen = 0;
    while (got.count < FLOOD_COUNT) {
      // Loads the next batch once the last is fully written. The messages are identical, so a
      // short final batch is just a prefix: 200000 messages make 390 batches of 512 and one of
      // 320.
      if (offset == batchLen && sent < FLOOD_COUNT) {
        int64_t n = std::min<int64_t>(FLOOD_QUEUE_HIGH, FLOOD_COUNT - sent);
        batchLen = size_t(n) * m.size();
        offset = 0;
        sent += n;
      }
      if (offset < batchLen) {
        // A partial write advances offset only by what the socket took; a failed one leaves it,
        // and the reads below make room.
        ssize_t w = ::send(p.a, batch.data() + offset, batchLen - offset, MSG_NOSIGNAL);
        if (w > 0) offset += size_t(w);
      }
      ssize_t r;
      while ((r = read(p.b, &in[0], in.size())) > 0) got.feed(in.data(), size_t(r));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * FLOOD_COUNT);
}
BENCHMARK(BM_PlainTcpFlood)->Iterations(benchCount(3, 1))->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
