// The link header on the wire and the unit's link number.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Hedu.h"
#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

// Both heduIsNpu and getLinkNum read this at each call, so their answers change with it.
int32_t g_MySystemType = 0;
int32_t heduOwnLinkType = -1;

namespace {

// Sets the wire order of the header words. heduHeadFromWire fills GhedMsgHead by position from the
// same six words, so both must change together or the fields swap on receipt.
void heduWords(const GhedMsgHead& head, uint32_t w[6]) {
  w[0] = head.srcEntId;
  w[1] = head.dstEntId;
  w[2] = head.seqNo;
  w[3] = head.bodyLen;
  w[4] = head.msgId;
  w[5] = head.linkNo;
}

// The first line of a position file as a number; 0 with a WARN line when
// the file cannot be opened or read.
int32_t heduPositionOf(const char* path, const char* what) {
  FILE* f = fopen(genBoardPathStr(path).c_str(), "re");
  if (f == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "Error : Cannot open %s information", what);
    return 0;
  }
  char line[128];
  bool got = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!got) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "Error : Cannot read %s information", what);
    return 0;
  }
  // Text without a leading number gives 0, the same value as a failed read. The callers accept
  // numbers from 1 up, so both cases end in their fallback.
  return int32_t(atoi(line));
}

}  // namespace

void heduHeadToWire(const GhedMsgHead& head, uint8_t* out) {
  uint32_t w[6];
  heduWords(head, w);
  for (int i = 0; i < 6; ++i) {
    uint32_t n = htonl(w[i]);
    memcpy(out + 4 * i, &n, 4);
  }
}

void heduHeadFromWire(const uint8_t* in, GhedMsgHead* head) {
  uint32_t w[6];
  for (int i = 0; i < 6; ++i) {
    memcpy(&w[i], in + 4 * i, 4);
    w[i] = ntohl(w[i]);
  }
  *head = {w[0], w[1], w[2], w[3], w[4], w[5]};
}

// Returns 1 once the whole frame is in data; further bytes may follow it. With a body of 10 bytes,
// frameLen is 34: 30 bytes give 0, 34 give 1. Under 24 bytes neither output is written, but a
// refused or incomplete frame still sets both.
int heduFrameDecode(const uint8_t* data, size_t len, GhedMsgHead* head, size_t* frameLen) {
  if (data == nullptr || len < HEDU_HEAD_LEN) return 0;
  heduHeadFromWire(data, head);
  *frameLen = size_t(HEDU_HEAD_LEN) + head->bodyLen;
  // Read as the transport reads it: a signed length, at most 65000.
  if (int32_t(head->bodyLen) < 0 || head->bodyLen > HEDU_MAX_BODY) return 0;
  return len >= *frameLen ? 1 : 0;
}

bool heduIsNpu() { return g_MySystemType == HEDU_UNIT_NPU || g_MySystemType == HEDU_UNIT_NPU2; }

// The fallback 2 is also the number of ECU 2, so only the log line tells them apart.
int32_t getLinkNum() {
  static const char FN[] = "getLinkNum";
  switch (g_MySystemType) {
    case HEDU_UNIT_GWU:
      return 0;
    case HEDU_UNIT_ECU: {
      int32_t ecu = heduPositionOf("/GW/config/ecu_info", "ECU");
      if (ecu >= 1 && ecu <= 6) return ecu;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] invalid ECU Number  : %d", FN, ecu);
      return 2;
    }
    case HEDU_UNIT_PRU1:
    case HEDU_UNIT_PRU2: {
      int32_t pru = heduPositionOf("/GW/config/pru_info", "PRU");
      // PRU 1 to 4 become links 7 to 10, between the ECU links 1 to 6 and VPU link 11.
      if (pru >= 1 && pru <= 4) return pru + 6;
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] invalid PRU Number  : %d", FN, pru);
      return 2;
    }
    case HEDU_UNIT_VPU:
      return 11;
    case HEDU_UNIT_VPU2:
      return 13;
    default:
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] unknown Link Num  : %d", FN, 2);
      return 2;
  }
}
