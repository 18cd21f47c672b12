/*
 * Builds the DSP commands that generate caller ID on a channel and those that set up its
 * detection. Each call prepares a record with dspChanInit, fills parameter words from word 1 on
 * and sends it with dspChanSend under one common stage number. The callers get 0 when the send
 * succeeded and -1 for a refused argument, a failed preparation or a failed send.
 */
#include "mm_callerid.h"

#include <cstring>

#include "dsp_build.h"
#include "dsp_record.h"
#include "ulog/ULog.h"

namespace {

constexpr uint8_t CHAN_CLS = 2;
constexpr uint8_t CID_STAGE = 7;
constexpr uint16_t CONTRY_CODES = 2;
constexpr int CND_VALUES = 17;
constexpr int CID_VALUES = 11;

// One row per country code, with the values of all groups in a line; the Group lists in the
// functions below cut them up, so the row length must equal the sum of their counts (4 + 3 + 5 +
// 5).
constexpr uint16_t CND_PARAMS[CONTRY_CODES][CND_VALUES] = {
    {0x00B6, 0x0101, 0x002C, 0xB400, 0x00D4, 0x0001, 0x0064, 0x5208, 0xBE0A, 0x0050, 0x00D4, 0x00D4, 0x6461, 0x0028,
     0x00C8, 0x0101, 0x002C},
    {0x00B6, 0x0101, 0x002C, 0xB400, 0x00D4, 0x0001, 0x0064, 0x5208, 0xBE0A, 0x0050, 0x00D4, 0x00D4, 0x6461, 0x0028,
     0x00C8, 0x0101, 0x002C},
};

constexpr uint16_t CID_PARAMS[CONTRY_CODES][CID_VALUES] = {
    {0, 2, 0, 0, 192, 96, 24, 5133, 60, 112, 0},
    {0, 2, 0, 0, 192, 96, 24, 5133, 60, 112, 0},
};

// A parameter group: its tag word (size in bytes high, number low), then
// its values; the word after the group.
struct Group {
  uint8_t number;
  int first;
  int count;
};

// Writes the groups one after another from word 1. Group {1, 0, 4} gets the tag 0x0801, 8 bytes
// for group 1, followed by four values. There is no bound check, so the lists must fit the
// parameter area.
int putGroups(DspCmdMsg* rec, const uint16_t* values, const Group* groups, int n) {
  int word = 1;
  for (int g = 0; g < n; ++g) {
    rec->ausParam[word++] = uint16_t((groups[g].count * 2) << 8 | groups[g].number);
    for (int k = 0; k < groups[g].count; ++k) rec->ausParam[word++] = values[groups[g].first + k];
  }
  return word;
}

void failLine(uint32_t ch, const char* name, const char* what, int result) {
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%2d) %s()  Function : %s(KeepGoing=%x)", int(dspChanNo(ch)), name, what,
       dspOutcome(result));
}

// The message bytes from record offset 14 on; lead is the byte written
// before them (on-hook) or -1 (off-hook).
int generate(uint32_t ch, const uint8_t* msg, uint16_t len, int lead, uint16_t fcode, const char* name,
             const char* what) {
  // The on-hook form has its own limit, as the lead byte takes space in the same area.
  uint16_t room = lead >= 0 ? CND_ONHOOK_MAX : CND_OFFHOOK_MAX;
  // A longer message would run past the record.
  if (len == 0 || len > room || msg == nullptr) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%02d) %s(): message length %d refused (1 to %d)", int(dspChanNo(ch)), name,
         int(len), int(room));
    return -1;
  }
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 0, CHAN_CLS, 0, fcode) != 0) return -1;
  // Zeroed, so an odd number of bytes is padded with 0 in the last word.
  uint8_t bytes[DSP_PARAM_WORDS * 2] = {};
  int n = 0;
  if (lead >= 0) bytes[n++] = uint8_t(lead);
  memcpy(bytes + n, msg, len);
  n += len;
  int words = (n + 1) / 2;
  // Packing low byte first undoes the swap of the little-endian encoding, so the message bytes
  // reach the wire in their original order.
  for (int k = 0; k < words; ++k) rec.ausParam[1 + k] = dspGet16(bytes + 2 * k);
  // The 8 bytes are the function code (2), waitAck (4) and word 0 (2). An on-hook message of 4
  // bytes makes 5 with its lead, thus 3 words and a length of 14.
  rec.length = uint8_t(8 + 2 * words);
  int result = dspChanSend(&rec, ch, CID_STAGE);
  if (result == 0) return 0;
  failLine(ch, name, what, result);
  return -1;
}

int sendChecked(DspCmdMsg* rec, uint32_t ch, const char* name, const char* what) {
  int result = dspChanSend(rec, ch, CID_STAGE);
  if (result == 0) return 0;
  failLine(ch, name, what, result);
  return -1;
}

}  // namespace

int mm_cnd_set_params(uint32_t ch, uint16_t contry_code) {
  if (contry_code >= CONTRY_CODES) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%02d) mm_cnd_set_params(): Invalid contry_code (%d)", int(dspChanNo(ch)),
         int(contry_code));
    return -1;
  }
  DspCmdMsg rec;
  // The length follows from the groups: 8 + 2 * (4 tags + 17 values) = 50. It must be changed
  // together with them.
  if (dspChanInit(&rec, ch, 50, CHAN_CLS, 0, 0x803A) != 0) return -1;
  const Group groups[] = {{1, 0, 4}, {2, 4, 3}, {3, 7, 5}, {4, 12, 5}};
  putGroups(&rec, CND_PARAMS[contry_code], groups, 4);
  return sendChecked(&rec, ch, "mm_cnd_set_params", "CND_SET_PARAMS ERROR! ");
}

int mm_cnd_onhook_gen(uint32_t ch, const uint8_t* msg, uint16_t len) {
  return generate(ch, msg, len, 1, 0x8039, "mm_cnd_onhook_gen", "CND_ON_HOOK_GEN ERROR! ");
}

int mm_cnd_offhook_gen(uint32_t ch, const uint8_t* msg, uint16_t len) {
  return generate(ch, msg, len, -1, 0x803B, "mm_cnd_offhook_gen", "CND_OFF_HOOK_GEN ERROR! ");
}

int mm_cnd_stop(uint32_t ch) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 8, CHAN_CLS, 0, 0x803C) != 0) return -1;
  return sendChecked(&rec, ch, "mm_cnd_stop", "CND_STOP ERROR! ");
}

int mm_cid_detect_set_params(uint32_t ch, uint16_t contry_code) {
  if (contry_code >= CONTRY_CODES) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API](%02d) mm_cid_detect_set_params(): Invalid contry_code (%d)!",
         int(dspChanNo(ch)), int(contry_code));
    return -1;
  }
  DspCmdMsg rec;
  // Likewise 8 + 2 * (6 tags + 11 values) = 42.
  if (dspChanInit(&rec, ch, 42, CHAN_CLS, 0, 0x80AE) != 0) return -1;
  const Group groups[] = {{1, 0, 1}, {2, 1, 3}, {3, 4, 2}, {4, 6, 1}, {5, 7, 3}, {6, 10, 1}};
  putGroups(&rec, CID_PARAMS[contry_code], groups, 6);
  return sendChecked(&rec, ch, "mm_cid_set_params", "Fail to Set Caller ID Parameters");
}

int mm_cid_detect_control(uint32_t ch, uint16_t first, uint16_t second) {
  DspCmdMsg rec;
  if (dspChanInit(&rec, ch, 10, CHAN_CLS, 0, 0x80B1) != 0) return -1;
  // first is bit 1 and second bit 0, so (1, 0) gives 2 and (1, 1) gives 3. Any value other than 1
  // counts as off.
  rec.ausParam[1] = uint16_t((first == 1 ? 2 : 0) + (second == 1 ? 1 : 0));
  return sendChecked(&rec, ch, "mm_cid_detect_control", "Fail to Set Caller ID Control");
}
