// The framed TCP transport's reader: the input is what a peer writes to a
// connection accepted by a listening entity, then the peer half-closes.
// The first byte picks the framing (RFC 1006 header, raw, or the owner's
// 24-byte header with its body-length call-back) and the size of the
// peer's writes, so headers and bodies are also split across reads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "FuzzSupport.h"
#include "sk/SkTCP.h"
#include "sk/SkWorld.h"

namespace {

constexpr uint32_t HEAD_LEN = 24;
constexpr int TYPES = 3;

int ended = 0;
SkTCPConn* accepted = nullptr;

void onRead(SkTCPEntity*, SkTCPConn*, SkTCPMsg* msg) {
  // Touch every byte the transport claims to hand over.
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < msg->mReadLen; ++i) sum = uint8_t(sum + uint8_t(msg->mReadBuff[i]));
}

void onEvent(SkTCPEntity*, SkTCPConn* conn, int32_t state) {
  if (state == skTCPStateCONNECTED && conn->mChoice == SK_TCP_CHOICE_GCLIENT) accepted = conn;
  else if (conn == accepted && state != skTCPStateCONNECTED) ended = 1;
}

// Six 32-bit words in network order; the fourth is the body length.
int32_t ownerBodyLen(const void* head) {
  uint32_t w[6];
  memcpy(w, head, sizeof w);
  return int32_t(ntohl(w[3]));
}

struct Bench {
  uint16_t port[TYPES];
};

const Bench& bench() {
  static Bench b = [] {
    static char name[] = "/usr/bin/sktcpfuzz";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    if (SkWorld::init(0, 16, 16, 16, 16, 100, 0, 0, 0) != 1) abort();
    Bench out{};
    const uint32_t types[TYPES] = {SK_TCP_TYPE_TPKT, SK_TCP_TYPE_RAW, SK_TCP_TYPE_OWNER};
    for (int i = 0; i < TYPES; ++i) {
      auto* e = new SkTCPEntity(types[i], onRead, onEvent, 0, 4, 4, 256, 8192, 10, ownerBodyLen, HEAD_LEN, 0, 0,
                                 16384, nullptr, nullptr);
      SkTCPConn* s = e->mRequestServer("127.0.0.1", 0, 0, 0, 0, 0, SK_TCP_IPV_4);
      if (s == nullptr) abort();
      out.port[i] = s->mPort;
    }
    return out;
  }();
  return b;
}

// A busy machine can refuse a loopback connect for a moment (full backlog,
// no free ephemeral port while earlier runs' ports wait out TIME_WAIT):
// that is the harness's trouble, not the transport's, so it tries again.
int connectTo(uint16_t port) {
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  for (int attempt = 0; attempt < 200; ++attempt) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) abort();
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    fuzz::loopPass(10000);  // lets the transport accept what is pending
  }
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size == 0 || size > 65536) return 0;
  const Bench& b = bench();
  int type = data[0] % TYPES;
  size_t chunk = size_t(data[0] / TYPES % 16) * 7 + 1;  // 1 to 106 bytes a write
  ++data;
  --size;
  accepted = nullptr;
  ended = 0;
  int fd = connectTo(b.port[type]);
  for (int i = 0; i < 200 && accepted == nullptr; ++i) fuzz::loopPass(1000);
  if (accepted == nullptr) abort();
  SkTCPEntity* owner = accepted->mEntity;
  size_t off = 0;
  for (int i = 0; i < 2000 && !ended; ++i) {
    if (off < size) {
      size_t n = size - off < chunk ? size - off : chunk;
      ssize_t w = write(fd, data + off, n);
      if (w > 0) off += size_t(w);
      if (w < 0) off = size;  // the transport closed its side
      if (off == size) shutdown(fd, SHUT_WR);
    } else if (i == 0) {
      shutdown(fd, SHUT_WR);
    }
    fuzz::loopPass(1000);
  }
  if (!ended) skTCPCloseConn(owner, accepted);
  close(fd);
  return 0;
}
