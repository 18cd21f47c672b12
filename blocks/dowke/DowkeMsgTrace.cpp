// The trace of the messages the supervisor receives and sends.  Bodies come
// from peers: every word and text is read only as far as the body reaches.
#include <cstdio>
#include <cstring>

#include "DowkeBody.h"
#include "DowkeMsg.h"
#include "DowkeState.h"
#include "ulog/ULog.h"

namespace {

// The 836-byte record comes in two parts. Slots 0-65 have their flags in bytes 0-593 (66 * 9) and
// their ids in bytes 594-725 (66 * 2); slots 66-75 have flags in bytes 726-815 and ids in bytes
// 816-835. These offsets depend on each other, so a changed slot count moves all that follow it.
constexpr uint32_t DOWKE_LOGLEVEL_SLOTS = 76;
constexpr uint32_t DOWKE_LOGLEVEL_SLOT_BYTES = 11;
constexpr uint32_t DOWKE_LOGLEVEL_FLAGS = 9;
constexpr uint32_t DOWKE_LOGLEVEL_LOW_SLOTS = 66;
constexpr uint32_t DOWKE_LOGLEVEL_LOW_IDS = 594;
constexpr uint32_t DOWKE_LOGLEVEL_HIGH_FLAGS = 726;
constexpr uint32_t DOWKE_LOGLEVEL_HIGH_IDS = 816;
constexpr uint32_t DOWKE_SERVICE_ENTRY_BYTES = 4;

void dowkeTraceLogLevelSlots(const DowkeBody& b, uint32_t slots) {
  // The count may come from a peer's body length; beyond 76 the offsets would leave the record.
  if (slots > DOWKE_LOGLEVEL_SLOTS) slots = DOWKE_LOGLEVEL_SLOTS;
  for (uint32_t s = 0; s < slots; ++s) {
    // Slot 2 reads its flags from byte 18 and its id from byte 598. Slot 67, the second of the
    // upper part, reads flags from byte 735 and its id from byte 818.
    bool low = s < DOWKE_LOGLEVEL_LOW_SLOTS;
    uint32_t flags = low ? s * DOWKE_LOGLEVEL_FLAGS
                         : DOWKE_LOGLEVEL_HIGH_FLAGS + (s - DOWKE_LOGLEVEL_LOW_SLOTS) * DOWKE_LOGLEVEL_FLAGS;
    uint32_t id = low ? DOWKE_LOGLEVEL_LOW_IDS + s * 2 : DOWKE_LOGLEVEL_HIGH_IDS + (s - DOWKE_LOGLEVEL_LOW_SLOTS) * 2;
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "   [%02d:%03d] %d %d %d %d %d %d %d %d %d", int(s), int(b.id16(id)), b.byte(flags),
         b.byte(flags + 1), b.byte(flags + 2), b.byte(flags + 3), b.byte(flags + 4), b.byte(flags + 5),
         b.byte(flags + 6), b.byte(flags + 7), b.byte(flags + 8));
  }
}

// Prints all DOWKE_SERVICE_SLOTS entries whatever the body length. An entry takes 4 bytes, of
// which the first three are shown: entry 3 reads bytes 12, 13 and 14.
void dowkeTraceServiceStatus(const DowkeBody& b) {
  for (uint32_t n = 0; n < uint32_t(DOWKE_SERVICE_SLOTS); ++n) {
    uint32_t off = n * DOWKE_SERVICE_ENTRY_BYTES;
    ULOG(ULOG_DEB3, ULOG_CAT_APP, "   [index=%03d][ssh=%03d][ftp=%03d][sftp=%03d]", int(n), b.byte(off),
         b.byte(off + 1), b.byte(off + 2));
  }
}

// The line(s) of one message id; false for an id that is not traced.
bool dowkeTraceLines(uint32_t msgId, const DowkeBody& b, int direction) {
  // Only the two nf messages that carry log levels or service status print this suffix.
  const char* dir = direction == DOWKE_MSG_RX ? "_Rx" : "_Tx";
  switch (msgId) {
    case OAMS_nfStartup:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "mFirstLoadFlag[%s] mBeforeHaMode[%s]", b.word(0) != 0 ? "uTrue" : "uFalse",
           FN_HaModeStr(b.word(1)));
      return true;
    case OAMS_nfDataSyncStart:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_nfDataSyncStart");
      return true;
    case OAMS_nfDataSyncEnd:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_nfDataSyncEnd");
      return true;
    case OAMS_nfProcChanged: {
      char name[SWC_BLK_NAME_SIZE];
      // The name follows three words: event, section and entry.
      b.text(12, name, sizeof name);
      uint32_t ev = b.word(0);
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_nfProcChanged Event[%s] mSectionID[%d] mBlockID[%d] mBlockName[%s]",
           ev == 1   ? "UP"
           : ev == 0 ? "DOWN"
                     : "UNKNOWN",
           int(b.word(1)), int(b.word(2)), name);
      return true;
    }
    case OAMS_nfTimeChange:
      // The time zone index is optional: a body of exactly 12 bytes has it as a third word, and
      // any other length prints just the two times.
      if (b.len == 12)
        ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_nfTimeChange PreviousTime[%u] CurrentTime[%u] TimezoneIndex[%d]",
             b.word(0), b.word(1), int(b.word(2)));
      else
        ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_nfTimeChange PreviousTime[%u] CurrentTime[%u]", b.word(0), b.word(1));
      return true;
    case OAMS_rqRequestReboot:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_rqRequestReboot waitSec[%d]", int(b.word(0)));
      return true;
    case OAMS_rqRequestSysDown:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_rqRequestSysDown");
      return true;
    case OAMS_rqFactoryReset:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_rqFactoryReset");
      return true;
    case OAMS_rqModeChange:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_rqModeChange >> [%d]", int(b.word(0)));
      return true;
    case OAMS_nfNpuRestart:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_nfNpuRestart");
      return true;
    case OAMS_nfBlockDown:
      // Here the block id is in the low 16 bits of the word, not in bits 8-23 as in an entity id,
      // so it is not shifted.
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "OAMS_nfBlockDown %s Block down", uSwcBlkID2Name(int32_t(b.word(0) & 0xFFFF)));
      return true;
    case OAMS_nfLongTimeUsingSocketBuffer:
      ULOG(ULOG_MAJ, ULOG_CAT_APP,
           "OAMS_nfLongTimeUsingSocketBuffer SocketFD[%d] Recv-Q[%d] Recv-Q UseTime[%d] Send-Q[%d] Send-Q Use "
           "Time[%d]",
           int(b.word(0)), int(b.word(1)), int(b.word(2)), int(b.word(3)), int(b.word(4)));
      return true;
    case IPCS_nfIpcStatus:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "IPCS_nfIpcStatus [%d]th Link Status : %s", int(b.word(1)),
           b.word(0) != 0 ? "LINK UP" : "LINK DOWN");
      return true;
    case OAMS_setLogLevel:
      // The slot count is derived from the body length at 11 bytes a slot (nine flags and a 2-byte
      // id): a full record of 836 bytes gives 76. The line shows the count before
      // dowkeTraceLogLevelSlots caps it.
      ULOG(ULOG_INFO, ULOG_CAT_APP, "OAMS_setLogLevel (%d) >>", int(b.len / DOWKE_LOGLEVEL_SLOT_BYTES));
      dowkeTraceLogLevelSlots(b, b.len / DOWKE_LOGLEVEL_SLOT_BYTES);
      return true;
    case OAMS_nfLogLevel:
      // Unlike OAMS_setLogLevel this prints all 76 slots, without looking at the body length.
      ULOG(ULOG_INFO, ULOG_CAT_APP, "OAMS_nfLogLevel%s (%d) >>", dir, int(DOWKE_LOGLEVEL_SLOTS));
      dowkeTraceLogLevelSlots(b, DOWKE_LOGLEVEL_SLOTS);
      return true;
    case OAMS_setServiceStatus:
      ULOG(ULOG_INFO, ULOG_CAT_APP, "OAMS_setServiceStatus >>");
      dowkeTraceServiceStatus(b);
      return true;
    case OAMS_nfServiceStatus:
      ULOG(ULOG_INFO, ULOG_CAT_APP, "OAMS_nfServiceStatus%s >>", dir);
      dowkeTraceServiceStatus(b);
      return true;
    default:
      // Makes FN_TraceMsg leave out its size and peer line as well, so a message without a case
      // here, such as the heartbeat, leaves no trace. A new message needs its own case to show up.
      return false;
  }
}

}  // namespace

void FN_TraceMsg(uint32_t msgId, uint32_t bodyLen, const void* body, int direction, const char* peer) {
  // A null body is given length 0 whatever bodyLen says, so that no read goes through the null
  // pointer.
  DowkeBody b{static_cast<const uint8_t*>(body), body != nullptr ? bodyLen : 0};
  // The message's own lines come first and are printed even without a peer name; only the closing
  // line needs one. That line reports bodyLen as passed in, even when the body is null.
  if (!dowkeTraceLines(msgId, b, direction) || peer == nullptr) return;
  if (direction == DOWKE_MSG_RX)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "BodySize[%d] [%s] -> DOWKE", int(bodyLen), peer);
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "BodySize[%d] DOWKE -> [%s]", int(bodyLen), peer);
}
