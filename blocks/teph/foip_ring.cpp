/*
 * Holds fixed-size records in arrival order between ipcFaxMsgSave and qevFoipTake. Equal indexes
 * mean empty, so one slot stays free and at most 63 records wait. Nothing locks the indexes, so
 * all calls must come from one thread.
 */
#include "foip_ring.h"

#include <cstring>

#include "ulog/ULog.h"

namespace {

uint8_t foipRing[QEV_FOIP_RING_SIZE][QEV_FOIP_RECORD_LEN];
int foipInPtr = 0;
int foipOutPtr = 0;

int foipNext(int i) { return (i + 1) % QEV_FOIP_RING_SIZE; }

}  // namespace

int ipcFaxMsgSave(const uint8_t* rec) {
  ULOG(ULOG_DEB3, ULOG_CAT_APP, " %s(): foipInPtr(%d)", "ipcFaxMsgSave", foipInPtr);
  if (foipNext(foipInPtr) == foipOutPtr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, " ipcFaxMsgSave(): FoIP ring full (in %d, out %d): ch %d msgId %d dropped",
         foipInPtr, foipOutPtr, rec[6] | rec[7] << 8, rec[2]);
    return -1;
  }
  memcpy(foipRing[foipInPtr], rec, QEV_FOIP_RECORD_LEN);
  foipInPtr = foipNext(foipInPtr);
  return 0;
}

int qevFoipTake(uint8_t* out) {
  if (foipInPtr == foipOutPtr) return 0;
  memcpy(out, foipRing[foipOutPtr], QEV_FOIP_RECORD_LEN);
  // Wipes the slot, as a record can carry SRTP keys.
  memset(foipRing[foipOutPtr], 0, QEV_FOIP_RECORD_LEN);
  foipOutPtr = foipNext(foipOutPtr);
  return 1;
}

// Adding the size keeps a wrapped difference positive: in 2, out 62 gives 4.
int qevFoipCount() { return (foipInPtr - foipOutPtr + QEV_FOIP_RING_SIZE) % QEV_FOIP_RING_SIZE; }

void qevFoipIndexes(int* in, int* out) {
  *in = foipInPtr;
  *out = foipOutPtr;
}

void qevFoipReset() {
  memset(foipRing, 0, sizeof foipRing);
  foipInPtr = foipOutPtr = 0;
}
