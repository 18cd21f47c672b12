/*
 * Carries the fake's records to the media-gateway block as framework messages, across two threads.
 * linkDeliver, on the answering thread, only writes a record into recordPipe; the loop's thread
 * reads it in onRecords and sends it in linkSend, so sending is left to the loop. A second pipe
 * ends a pass early, and a timer asks for the connection again while there is none. All of this
 * shares the one holmaLink, so a process has one link, and fakeHolmaLinkOpen must succeed before a
 * pass is run.
 */
#include "FakeHolmaLink.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "FakeHolma.h"
#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "cm/CmBlock.h"
#include "dspctrl/dsp_record.h"
#include "sk/SkSensor.h"
#include "sk/SkWorld.h"
#include "uswc/USwc.h"

namespace {

constexpr uint32_t LINK_SENSORS = 16;

struct FakeHolmaLink {
  CeEntity* entity = nullptr;
  uint32_t peerId = 0;
  uint16_t peerPort = 0;
  int recordPipe[2] = {-1, -1};
  int wakePipe[2] = {-1, -1};
  std::atomic<uint64_t> sent{0}, dropped{0};
} holmaLink;

// The answering thread: the record goes to the loop whole (a pipe write of
// at most PIPE_BUF bytes is never split).
int linkDeliver(void*, const uint8_t* wire, uint32_t len) {
  if (len != DSP_RECORD_LEN) return 0;
  // The write end stays blocking, so a full pipe makes the answering thread wait instead of losing
  // the record. A 1 means handed to the loop, not sent: linkSend may still drop it.
  return write(holmaLink.recordPipe[1], wire, len) == ssize_t(len) ? 1 : 0;
}

void linkSend(const uint8_t* wire) {
  CeConn* conn = holmaLink.entity->findConnected(holmaLink.peerId);
  if (conn == nullptr) {
    ++holmaLink.dropped;
    return;
  }
  static CeMsgBuf buf;
  memset(&buf.head, 0, sizeof buf.head);
  buf.head.msgId = FAKE_HOLMA_LINK_MSG;
  buf.head.bodyLen = DSP_RECORD_LEN;
  buf.head.src = holmaLink.entity->entId;
  buf.head.dest = holmaLink.peerId;
  memcpy(buf.body, wire, DSP_RECORD_LEN);
  if (conn->send(&buf))
    ++holmaLink.sent;
  else
    ++holmaLink.dropped;
}

// The read end is non-blocking, so the loop ends when the pipe is empty; a blocking one would hold
// up the timer and the wake pipe.
void onRecords(SkSensorRdFd*) {
  uint8_t wire[DSP_RECORD_LEN];
  while (read(holmaLink.recordPipe[0], wire, sizeof wire) == ssize_t(sizeof wire)) linkSend(wire);
}

// The bytes carry nothing, but left unread they would keep the descriptor readable.
void onWake(SkSensorRdFd*) {
  char drain[64];
  while (read(holmaLink.wakePipe[0], drain, sizeof drain) > 0) {
  }
}

// The block restarted or is not up yet: ask again.
void onRetry(SkSensorTimer*) {
  if (holmaLink.entity->findConn(holmaLink.peerId) != nullptr) return;
  holmaLink.entity->requestConnection(holmaLink.peerId, "localhost", holmaLink.peerPort, nullptr, 0, 0, CM_BLK_CONNECT_IPV);
}

int makePipe(int fds[2]) {
  if (pipe(fds) != 0) return 0;
  for (int i = 0; i < 2; ++i) fcntl(fds[i], F_SETFD, FD_CLOEXEC);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return 1;
}

}  // namespace

int fakeHolmaLinkOpen(FakeHolma* fake, const char* blockName, std::string* why) {
  if (!uSwcInit(blockName, 0)) {
    *why = std::string("no block ") + blockName + " in the system information file";
    return 0;
  }
  // uSwcInit was given the block's name, so the "own" id and port are those of the block, the peer
  // here.
  holmaLink.peerId = swcOwnEntityID;
  holmaLink.peerPort = swcOwnPort;
  // Keeps the top and bottom bytes of the peer's id and replaces the 16 bits between: 0x0A123402
  // becomes 0x0A07FE02.
  uint32_t ownId = (holmaLink.peerId & 0xFF0000FFu) | (FAKE_HOLMA_LINK_BLK_ID << 8);
  static char name[] = "FAKEHOLMA";
  static char* argv[] = {name, nullptr};
  static SkWorld world(1, argv);
  if (!SkWorld::init(0, LINK_SENSORS, LINK_SENSORS, LINK_SENSORS, LINK_SENSORS, CM_BLK_HANDLERS_PER_PASS, 0, 0, 0) ||
      !makePipe(holmaLink.recordPipe) || !makePipe(holmaLink.wakePipe)) {
    *why = "no event world";
    return 0;
  }
  fcntl(holmaLink.wakePipe[1], F_SETFL, O_NONBLOCK);  // a signal handler never waits
  holmaLink.entity = new CeEntity(ownId, holmaLink.peerId >> 24, CM_BLK_QUEUE_LEN, CM_BLK_QUEUE_TTL, CM_BLK_BUFF_LEN,
                             CM_BLK_GROW_SIZE);
  SkSensorRdFd records(onRecords, holmaLink.recordPipe[0], 0, nullptr, nullptr);
  SkSensorRdFd wake(onWake, holmaLink.wakePipe[0], 0, nullptr, nullptr);
  SkSensorTimer retry(onRetry, 0, FAKE_HOLMA_LINK_RETRY_MS, nullptr, 0, 0, 0);
  if (SkWorld::sRegisterRd(&records) == nullptr || SkWorld::sRegisterRd(&wake) == nullptr ||
      SkWorld::sRegisterTimer(&retry) == nullptr) {
    *why = "no sensors";
    return 0;
  }
  fake->setMessagePath(linkDeliver, nullptr);
  return 1;
}

void fakeHolmaLinkPass() { SkWorld::sPass(); }

int fakeHolmaLinkWakeFd() { return holmaLink.wakePipe[1]; }

uint64_t fakeHolmaLinkSent() { return holmaLink.sent.load(); }

uint64_t fakeHolmaLinkDropped() { return holmaLink.dropped.load(); }
