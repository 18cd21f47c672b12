#include "DowkeLogLevel.h"

#include <cstdio>
#include <cstring>

#include "DowkeBody.h"
#include "DowkeMsg.h"
#include "DowkeRelay.h"
#include "DowkeState.h"
#include "cm/CmUtil.h"
#include "ulog/ULog.h"
#include "ulog/ULogCfg.h"

namespace {

constexpr int DOWKE_LOG_UNITS = 8;
constexpr int DOWKE_SLOTS_LOW = 66;  // slots 0-65 come first in the record
constexpr uint32_t DOWKE_FLAGS_HIGH = 726;
constexpr uint32_t DOWKE_IDS_LOW = 594;
constexpr uint32_t DOWKE_IDS_HIGH = 816;
constexpr uint32_t DOWKE_SLOT_BYTES = 11;

const uint32_t DOWKE_LEVEL_BITS[DOWKE_LOG_FLAGS] = {0x1000, 0x800, 0x400, 0x200, 0x100, 0x10000, 0x20000, 0x40000, 0x80000};
const char* const DOWKE_LEVEL_WORDS[DOWKE_LOG_FLAGS] = {"crit", "maj", "min", "warn", "info", "deb0", "deb1", "deb2", "deb3"};
// The supervisor's slot of each unit index; its entries follow it.
const int DOWKE_UNIT_FIRST_SLOT[DOWKE_LOG_UNITS] = {0, 8, 16, 23, 29, 35, 52, 66};
// Unit index 0 has one slot at the end of the record for its eighth entry.
constexpr int DOWKE_NPU_EXTRA_SLOT = 75;
constexpr int DOWKE_NPU_EXTRA_ENTRY = 7;

uint32_t dowkeFlagOffset(int slot) {
  return slot < DOWKE_SLOTS_LOW ? uint32_t(slot) * DOWKE_LOG_FLAGS
                                : DOWKE_FLAGS_HIGH + uint32_t(slot - DOWKE_SLOTS_LOW) * DOWKE_LOG_FLAGS;
}
uint32_t dowkeIdOffset(int slot) {
  return slot < DOWKE_SLOTS_LOW ? DOWKE_IDS_LOW + uint32_t(slot) * 2 : DOWKE_IDS_HIGH + uint32_t(slot - DOWKE_SLOTS_LOW) * 2;
}

void dowkeWriteSlot(uint8_t* rec, int slot, uint32_t mask, int16_t id) {
  uint8_t* flags = rec + dowkeFlagOffset(slot);
  for (int f = 0; f < DOWKE_LOG_FLAGS; ++f) flags[f] = (mask & DOWKE_LEVEL_BITS[f]) != 0 ? 1 : 0;
  uint8_t* idBytes = rec + dowkeIdOffset(slot);
  idBytes[0] = uint8_t(uint16_t(id) & 0xFF);
  idBytes[1] = uint8_t(uint16_t(id) >> 8);
}

// The first slot carrying the id, -1 when none within the received length.
int dowkeFindSlot(const DowkeBody& rec, int16_t id) {
  int n = int(rec.len / DOWKE_SLOT_BYTES);
  if (n > DOWKE_LOGREC_SLOTS) n = DOWKE_LOGREC_SLOTS;
  for (int slot = 0; slot < n; ++slot) {
    if (dowkeFlagOffset(slot) + DOWKE_LOG_FLAGS > rec.len) continue;
    if (rec.id16(dowkeIdOffset(slot)) == id) return slot;
  }
  return -1;
}

uint32_t dowkeSlotMask(const DowkeBody& rec, int slot) {
  uint32_t mask = 0;
  for (int f = 0; f < DOWKE_LOG_FLAGS; ++f)
    if (rec.byte(dowkeFlagOffset(slot) + uint32_t(f)) != 0) mask |= DOWKE_LEVEL_BITS[f];
  return mask;
}

int16_t dowkeSlotId(int u, int k) { return int16_t(100 * u + k + 1); }

// The unit indexes a supervisor of this unit type works on.
void dowkeUnitRange(int* first, int* last) {
  switch (dowkeUnitType) {
    case CM_UNIT_GWU:
    case CM_UNIT_ECU:
    case CM_UNIT_PRU1:
    case CM_UNIT_PRU2:
    case CM_UNIT_VPU:
    case CM_UNIT_VPU2:
      *first = *last = dowkeUnitIndex(dowkeUnitType);
      return;
    default:
      *first = 0;
      *last = DOWKE_LOG_UNITS - 1;
  }
}

// The level text of a found slot, written into the shared send buffer's
// body (where a block's OAMS_ctChgLogLev goes out from).
const char* dowkeSlotText(uint32_t mask) {
  dowkeLevelText(mask, dowkeSendBuf->body, DOWKE_LEVEL_TEXT_SIZE);
  return dowkeSendBuf->body;
}

}  // namespace

int dowkeLogSlot(int u, int k) {
  if (u < 0 || u >= DOWKE_LOG_UNITS || k < -1) return -1;
  if (u == 0 && k == DOWKE_NPU_EXTRA_ENTRY) return DOWKE_NPU_EXTRA_SLOT;
  // The NPU reads the slots by this assignment: a section longer than its
  // range goes on into the next unit's slots, and only the record's end
  // bounds it.
  int slot = DOWKE_UNIT_FIRST_SLOT[u] + k + 1;
  return slot < DOWKE_LOGREC_SLOTS ? slot : -1;
}

void dowkeLevelText(uint32_t mask, char* out, size_t cap) {
  if (out == nullptr || cap == 0) return;
  size_t used = 0;
  out[0] = '\0';
  for (int f = 0; f < DOWKE_LOG_FLAGS && used < cap; ++f) {
    int n = snprintf(out + used, cap - used, "%s%c%s", f == 0 ? "" : " ", (mask & DOWKE_LEVEL_BITS[f]) ? '+' : '-',
                     DOWKE_LEVEL_WORDS[f]);
    if (n < 0) return;
    used += size_t(n);
  }
}

void dowkeSendLogLevelInfo() {
  if (dowkeSendBuf == nullptr) return;
  uint8_t* rec = reinterpret_cast<uint8_t*>(dowkeSendBuf->body);
  for (int slot = 0; slot < DOWKE_LOGREC_SLOTS; ++slot) dowkeWriteSlot(rec, slot, LOG_LEVEL_MASK_DEFAULT, -1);
  int first = 0, last = 0;
  dowkeUnitRange(&first, &last);
  char text[DOWKE_LEVEL_TEXT_SIZE];
  for (int u = first; u <= last && u >= 0; ++u) {
    if (dowkeEntryCount(u) <= 0) continue;
    for (int k = -1; k < dowkeEntryCount(u); ++k) {
      int slot = dowkeLogSlot(u, k);
      if (slot < 0) continue;
      uint32_t mask = k < 0 ? dowkeUnitLogMask[u] : blkEntry[u][k].mLogLevelMask;
      dowkeWriteSlot(rec, slot, mask, dowkeSlotId(u, k));
      dowkeLevelText(mask, text, sizeof text);
      if (k < 0)
        ULOG(ULOG_DEB0, ULOG_CAT_APP, "[dowkeSendLogLevelInfo] [%02d:%02d]ZUV_%d get log => %s", slot,
             dowkeSlotId(u, k), u, text);
      else
        ULOG(ULOG_DEB0, ULOG_CAT_APP, "[dowkeSendLogLevelInfo] [%02d:%02d]%s get log ==> %s", slot,
             dowkeSlotId(u, k), blkEntry[u][k].mCmd, text);
    }
  }
  if (!sendMsgtoExt(dowkeRelayConn(), rec, DOWKE_LOGREC_LEN, OAMS_nfLogLevel, cmUtilGetBlkEntID("GZUV", 0),
                    DOWKE_LINK_ANY))
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[%s] Message Send Fail (OAMS_nfLogLevel, GZUV)", "dowkeGetLogLevelInfo");
}

namespace {

using DowkeSlotFn = void (*)(int unit, int entry, int slot, uint32_t mask);

// Calls fn for the unit slot (entry -1) and every block entry of units
// first..last that the record names.  The record is copied first: it may
// sit in the shared send buffer the texts are built in.
void dowkeForEachSlot(const void* body, uint32_t bodyLen, int first, int last, bool skipEmpty, DowkeSlotFn fn) {
  uint8_t copy[DOWKE_LOGREC_LEN];
  uint32_t len = bodyLen < DOWKE_LOGREC_LEN ? bodyLen : DOWKE_LOGREC_LEN;
  memcpy(copy, body, len);
  DowkeBody rec{copy, len};
  for (int u = first; u <= last && u >= 0; ++u) {
    if (skipEmpty && dowkeEntryCount(u) <= 0) continue;
    for (int k = -1; k < dowkeEntryCount(u); ++k) {
      int slot = dowkeFindSlot(rec, dowkeSlotId(u, k));
      if (slot >= 0) fn(u, k, slot, dowkeSlotMask(rec, slot));
    }
  }
}

void applySlot(int u, int k, int slot, uint32_t mask) {
  const char* text = dowkeSlotText(mask);
  if (k < 0) {
    dowkeUnitLogMask[u] = mask;
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[dowkeRecvLogLevelInfo] [%02d:%02d]ZUV_%d set log => %s", slot, dowkeSlotId(u, k),
         u, text);
    uLogSet(text, nullptr);
    return;
  }
  blkEntry[u][k].mLogLevelMask = mask;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[dowkeRecvLogLevelInfo] [%02d:%02d]%s set log => %s", slot, dowkeSlotId(u, k),
       blkEntry[u][k].mCmd, text);
  FN_SendMsg(OAMS_ctChgLogLev, dowkeSendBuf, uint32_t(strlen(text) + 1), dowkeLoad(u, k).blk.entityID);
}

void mergeSlot(int u, int k, int slot, uint32_t mask) {
  const char* text = dowkeSlotText(mask);
  if (k < 0) {
    dowkeUnitLogMask[u] = mask;
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[dowkeMergeLogLevelInfo] [%02d:%02d]ZUV_%d merge log => %s", slot,
         dowkeSlotId(u, k), u, text);
    return;
  }
  blkEntry[u][k].mLogLevelMask = mask;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[dowkeMergeLogLevelInfo] [%02d:%02d]%s merge log => %s", slot, dowkeSlotId(u, k),
       blkEntry[u][k].mCmd, text);
}

}  // namespace

void dowkeRecvLogLevelInfo(const void* body, uint32_t bodyLen) {
  if (body == nullptr || dowkeSendBuf == nullptr) return;
  int first = 0, last = 0;
  dowkeUnitRange(&first, &last);
  dowkeForEachSlot(body, bodyLen, first, last, false, applySlot);
}

void dowkeMergeLogLevelInfo(const void* body, uint32_t bodyLen) {
  if (body == nullptr || dowkeSendBuf == nullptr) return;
  dowkeForEachSlot(body, bodyLen, 0, DOWKE_LOG_UNITS - 1, true, mergeSlot);
}
