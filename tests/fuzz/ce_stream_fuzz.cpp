// The message stream of an authenticated connection: the input is what the
// peer writes after its handshake, then the peer half-closes.  The block's
// entity reads, checks lengths, dispatches to the framework's OAMS handlers
// (whose replies the peer drains) and drops the connection at the end.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "FuzzSupport.h"
#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "cm/CmUtilOams.h"
#include "sk/SkWorld.h"

namespace {

constexpr uint32_t FUZZ_ENT = 0x01000100;
constexpr uint32_t FUZZ_PEER = 0x01000200;

// A copying row: the handler owns the copy.
void fuzzSink(CeMsg* msg, CeEntity*, CeConn*) { delete msg; }

const CeMsgHandler fuzzTable[] = {
    {"OAMS_rqHeartbeat", OAMS_rqHeartbeat, 1, cmUtilProcHeartbeat},
    {"OAMS_rqLogLevel", OAMS_rqLogLevel, 1, cmUtilProcRqLogLevel},
    {"OAMS_ctChgLogLev", OAMS_ctChgLogLev, 1, cmUtilProcChgLogLev},
    {"OAMS_rqSwVer", OAMS_rqSwVer, 1, cmUtilProcSwVer},
    {"FUZZ_COPY", 0x06070001, 0, fuzzSink},
    {nullptr, 0, 1, nullptr},
};

CeEntity* fuzzEntity() {
  static CeEntity* ent = [] {
    static char name[] = "/usr/bin/cefuzz";
    static char* argv[] = {name, nullptr};
    static SkWorld world(1, argv);
    if (SkWorld::init(0, 64, 10, 64, 10, 100, 0, 0, 0) != 1) abort();
    CeEntity* e = new CeEntity(FUZZ_ENT, 1, CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL, CE_BUFF_LEN_BLOCK,
                               CE_ENTITY_GROW_BLOCK);
    e->registerMsgHandler(fuzzTable);
    cmUtilSetSupervisorEntId(FUZZ_PEER);  // log-level changes are applied too
    return e;
  }();
  return ent;
}

void drain(int fd) {
  char sink[65536];
  while (read(fd, sink, sizeof sink) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  CeEntity* ent = fuzzEntity();
  const uint32_t lev0 = uLogCtx.logLev, mask0 = uLogCtx.procMask;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv) != 0) abort();
  // A small send queue: a fresh connection's buffers are cleared per input.
  CeConn* conn = new CeConn(ent, FUZZ_PEER, "", 0, CeGServer, 8192, ent->queueTtl, ent->buffLen, ent->growSize, 0,
                            CE_IPV_4);
  if (!conn->buffersReady() || !ent->connList->mPrepend(conn)) abort();
  conn->notify = 0;
  conn->fd = sv[0];
  conn->makeConnected();
  size_t off = 0;
  for (int i = 0; i < 400 && conn->state == CeCONNECTED; ++i) {
    if (off < size) {
      ssize_t n = write(sv[1], data + off, size - off);
      if (n > 0) off += size_t(n);
      if (off == size) shutdown(sv[1], SHUT_WR);
    } else if (size == 0 && i == 0) {
      shutdown(sv[1], SHUT_WR);
    }
    drain(sv[1]);
    fuzz::loopPass(0);  // a socket pair: what was written is there
  }
  if (conn->state == CeCONNECTED) ceConnDispose(conn);
  ceConnReapNow();
  close(sv[1]);
  uLogCtx.logLev = lev0;
  uLogCtx.procMask = mask0;
  return 0;
}
