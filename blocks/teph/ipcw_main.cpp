/*
 * Carries outgoing records from the IPCW queue to the event loop, which does the sending. ipcwPut
 * queues a record; the IPCW_main thread receives it, ipcwFrame recasts it as a card message and
 * ipcwHandOver writes it into a pipe. The pipe's read sensor runs ipcwOutboxDrain on the event
 * loop, which sends each frame to PELVA or WIRL. ipcwOutboxOpen has to succeed first: without a
 * pipe, frames are dropped with a warning.
 */
#include "ipcw_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "GtephIpc.h"
#include "adapt/os_adpt.h"
#include "adapt/os_queue_made.h"
#include "adapt/voip_start.h"
#include "cm/CmCardMsg.h"
#include "ipc_main.h"
#include "ipc_queue.h"
#include "sk/SkWorld.h"
#include "ulog/ULog.h"

namespace {

// A frame in the pipe: its length (2 bytes, host order), the destination
// task, then the card message; one write, so frames never interleave.
constexpr int IPCW_PIPE_HEAD = 3;

// -1 means no pipe is open. Atomic because the IPCW thread loads the write end while opening and
// closing happen elsewhere.
std::atomic<int> ipcwPipeRd{-1};
std::atomic<int> ipcwPipeWr{-1};
SkSensorRdFd* ipcwSensor = nullptr;

bool ipcwSenderOk(uint8_t s) { return s == 1 || s == 2 || s == 4 || s == 5 || s == 7; }
bool ipcwCodeOk(uint8_t c) { return c == 0x20 || c == 0x21 || c == 0x22 || c == 0x24 || c == 0x25; }

// True only once all len bytes are in. An interrupted read is retried; an empty pipe, end of file
// or another error gives false.
bool readAll(int fd, uint8_t* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t n = read(fd, buf + got, len - got);
    if (n > 0) {
      got += size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

void ipcwSendFrame(uint8_t dst, uint8_t* frame, int len) {
  if (dst == CARD_TASK_PELVA_ID)
    sendMsgtoPelva(frame, uint32_t(len));
  else if (dst == CARD_TASK_WIRL_ID)
    sendMsgtoWirl(frame, uint32_t(len));
}

void ipcwOnReadable(SkSensorRdFd*) { ipcwOutboxDrain(); }

// The clean-up exit (SIGTERM, SIGINT, SIGHUP) runs the clean-up of every
// live read sensor; the outbox's is the block's one, and it takes away the
// queues the block created.  A process that dies otherwise leaves them, as
// the next start opens them again.
void ipcwOnCleanUp(SkSensorRdFd*) { oalQueuesRemoveMade(); }

// To the event loop; a full pipe drops the frame.
void ipcwHandOver(uint8_t dst, const uint8_t* frame, int len) {
  uint8_t buf[IPCW_PIPE_HEAD + IPCW_FRAME_MAX];
  uint16_t l16 = uint16_t(len);
  memcpy(buf, &l16, sizeof l16);
  buf[2] = dst;
  memcpy(buf + IPCW_PIPE_HEAD, frame, size_t(len));
  int fd = ipcwPipeWr.load();
  // A missing pipe counts as a failed write, so both cases end in the same warning.
  ssize_t n = fd < 0 ? -1 : write(fd, buf, size_t(IPCW_PIPE_HEAD + len));
  if (n != IPCW_PIPE_HEAD + len)
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[IPC] IPCW_main() : card message code 0x%02x for task 0x%02x dropped (%s)",
         frame[CARD_OFF_CODE], dst, fd < 0 ? "no outbox" : strerror(errno));
}

}  // namespace

// Channel and length are stored low byte first, the order in which ipcwFrame reads the length
// back.
void ipcwRecordHead(uint8_t* rec, uint8_t sender, uint8_t dst, uint8_t code, uint8_t sub, uint16_t ch, uint16_t len) {
  rec[0] = sender;
  rec[1] = dst;
  rec[2] = code;
  rec[3] = sub;
  rec[4] = uint8_t(ch);
  rec[5] = uint8_t(ch >> 8);
  rec[6] = uint8_t(len);
  rec[7] = uint8_t(len >> 8);
}

int ipcwPut(const uint8_t* rec, int len) { return qevQueuePut(IPCW.load(), rec, len, "IPCW", 0); }

int ipcwFrame(const uint8_t* rec, int got, uint8_t frame[IPCW_FRAME_BUF], uint8_t* dst) {
  uint16_t recLen = uint16_t(rec[6] | rec[7] << 8);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCW_main] 1 SenderId(%d), msgId(%d), MsgLength(%d)!", rec[0], rec[2], recLen);
  // The card message is 4 bytes longer than the record: 16 gives 20. The sum wraps at 16 bits, so
  // 65534 gives 2 and is refused below as too short.
  int len = uint16_t(recLen + 4);
  if (!ipcwSenderOk(rec[0])) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[IPC] IPCW_main() : Wrong Sender ID(0x%02x)!!", rec[0]);
    return 0;
  }
  memset(frame, 0, IPCW_FRAME_BUF);
  frame[0] = CARD_MSG_FLAG;
  frame[1] = CARD_SYS_FLAG;
  // Only code 0x22 passes on the low channel byte; for other codes the byte stays 0 from the
  // memset.
  if (rec[2] == 0x22) frame[3] = rec[4];
  frame[CARD_OFF_DST] = rec[1];
  frame[CARD_OFF_SRC] = CARD_TASK_TEPH;
  frame[CARD_OFF_CODE] = rec[2];
  frame[CARD_OFF_SUB] = rec[3];
  *dst = rec[1];
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[IPC] IPCW_main() : msgId(0x%02x), dspChID(0x%02x)!!", rec[2], frame[3]);
  // The frame is partly filled and the destination set by now, so a caller must go by the returned
  // length.
  if (!ipcwCodeOk(rec[2])) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[IPC] IPCW_main() : Wrong Message ID(0x%02x)!!", rec[2]);
    return 0;
  }
  if (got < IPCW_HEAD_LEN || len < CARD_HDR_LEN) {
    // Shorter than its own header: nothing a receiver could read.
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[IPC] IPCW_main() : Wrong Message Length(0x%02x), msgId(%d), subId(%d)!!", len,
         rec[2], rec[3]);
    return 0;
  }
  if (len > IPCW_FRAME_MAX) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "[IPC] IPCW_main() : msg length is over(%d), msgId(%d), subId(%d)!!", len, rec[2],
         rec[3]);
    // Cut before the length field is written, so the field matches the bytes that go out.
    len = IPCW_FRAME_MAX;
  }
  cardPut16(frame + CARD_OFF_LEN, uint16_t(len));
  memcpy(frame + CARD_HDR_LEN, rec + IPCW_HEAD_LEN, size_t(len - CARD_HDR_LEN));
  return len;
}

void ipcwServe(const uint8_t* rec, int got) {
  // ipcwFrame copies by the record's own length field, not by got. Bytes a record claims but did
  // not deliver are read as zeros from this buffer.
  uint8_t full[IPCW_RECORD_MAX] = {};
  if (got > IPCW_RECORD_MAX) got = IPCW_RECORD_MAX;
  if (got > 0) memcpy(full, rec, size_t(got));
  uint8_t frame[IPCW_FRAME_BUF];
  uint8_t dst = 0;
  int len = ipcwFrame(full, got, frame, &dst);
  if (len == 0 || (dst != CARD_TASK_WIRL_ID && dst != CARD_TASK_PELVA_ID)) return;
  ipcwHandOver(dst, frame, len);
}

void* IPCW_main(void*) {
  for (;;) {
    uint8_t rec[IPCW_RECORD_MAX] = {};
    int got = OAL_queue_receive(IPCW.load(), rec, sizeof rec, 0);
    if (got < 0) {
      taskDelay(100);  // a removed queue must not spin the thread
      continue;
    }
    ipcwServe(rec, got);
  }
  return nullptr;
}

int ipcwOutboxOpen() {
  // An open outbox is kept, so a repeated call succeeds without a second pipe.
  if (ipcwPipeRd.load() >= 0) return 1;
  int fds[2];
  // Non-blocking at both ends: a full pipe must not stall the IPCW thread, and draining an empty
  // one must return to the event loop.
  if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[IPC] IPCW outbox: pipe failed (%s)", strerror(errno));
    return 0;
  }
  SkSensorRdFd rec(ipcwOnReadable, fds[0], 0, nullptr, ipcwOnCleanUp);
  ipcwSensor = SkWorld::sRegisterRd(&rec);
  if (ipcwSensor == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[IPC] IPCW outbox: read sensor not registered");
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  // Published only after the sensor is registered, so no frame enters a pipe that nobody reads,
  // and a failed open can be tried again.
  ipcwPipeRd = fds[0];
  ipcwPipeWr = fds[1];
  return 1;
}

void ipcwOutboxDrain() {
  int fd = ipcwPipeRd.load();
  uint8_t head[IPCW_PIPE_HEAD];
  while (fd >= 0 && readAll(fd, head, 1)) {
    if (!readAll(fd, head + 1, IPCW_PIPE_HEAD - 1)) return;
    uint16_t len = 0;
    memcpy(&len, head, sizeof len);
    uint8_t frame[IPCW_FRAME_MAX];
    // The length is tested before the read, which would otherwise run past the frame buffer.
    if (len > IPCW_FRAME_MAX || !readAll(fd, frame, len)) return;
    ipcwSendFrame(head[2], frame, len);
  }
}

void ipcwOutboxClose() {
  // The sensor goes before the descriptors are closed, so the event loop does not watch a closed
  // or reused number. The exchanges to -1 make a second call harmless.
  if (ipcwSensor != nullptr) SkWorld::sUnregisterRd(ipcwSensor);
  ipcwSensor = nullptr;
  int rd = ipcwPipeRd.exchange(-1), wr = ipcwPipeWr.exchange(-1);
  if (rd >= 0) close(rd);
  if (wr >= 0) close(wr);
}
