/*
 * Fills in and sends the command records that go to SendData, for one voice channel or for the
 * supervisor, and supplies random bytes. A channel command passes through dspChanInit, which
 * checks the channel, and then dspChanSend, which relies on that check; supervisor commands use
 * the matching pair with a fixed channel id. The stage of a channel lives in call_info.
 */
#include "dsp_build.h"

#include <openssl/rand.h>

#include <cstring>

#include "dsp_api.h"
#include "mgcpmgr/call_info.h"
#include "ulog/ULog.h"

namespace {

DspRandomFn randomFn = nullptr;
void* randomUser = nullptr;

void writeHeader(DspCmdMsg* rec, uint8_t length, uint8_t cls, uint8_t type, uint16_t fcode) {
  memset(rec, 0, sizeof *rec);
  rec->length = length;
  rec->cmdCls = cls;
  rec->cmdType = type;
  rec->usFCode = fcode;
}

}  // namespace

int dspChanValid(uint32_t ch) {
  // The run-time channel count is capped at QEV_CHANNEL_MAX, the bound that the stage accessors
  // also put on indexes into call_info.
  int max = qev_max_ch.load();
  if (max > QEV_CHANNEL_MAX) max = QEV_CHANNEL_MAX;
  return dspChanNo(ch) < uint32_t(max) ? 1 : 0;
}

int dspChanInit(DspCmdMsg* rec, uint32_t ch, uint8_t length, uint8_t cls, uint8_t type, uint16_t fcode) {
  if (!dspChanValid(ch)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] (%02d) ast_init(): Error Channel number!", int(dspChanNo(ch)));
    return -1;
  }
  writeHeader(rec, length, cls, type, fcode);
  return 0;
}

int dspChanSend(DspCmdMsg* rec, uint32_t ch, uint8_t stage, uint32_t waitAck) {
  uint32_t no = dspChanNo(ch);
  // The stage is stored before the send and stays as written when the send fails. The number is
  // not checked before it indexes call_info below, so dspChanInit must have accepted ch.
  dspStageSet(no, stage);
  uint32_t chnId = uint32_t(callChnId(call_info[no]));
  rec->chnId = uint16_t(chnId);
  rec->index = stage;
  rec->waitAck = waitAck;
  return SendData(*rec, chnId);
}

void dspSupInit(DspCmdMsg* rec, uint8_t length, uint8_t cls, uint8_t type, uint16_t fcode) {
  writeHeader(rec, length, cls, type, fcode);
}

int dspSupSend(DspCmdMsg* rec, uint8_t index, uint32_t waitAck) {
  rec->chnId = DSP_SUPVSR_CHNL;
  rec->index = index;
  rec->waitAck = waitAck;
  return SendData(*rec, DSP_SUPVSR_CHNL);
}

void dspTraceName(const char* name) { ULOG(ULOG_DEB1, ULOG_CAT_APP, " ########   %s()", name); }

void dspLogUnanswered(const char* name, uint32_t ch, int result) {
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSP_API](%2d) %s(): %s, no answer awaited", int(dspChanNo(ch)), name,
       result == 0 ? "sent" : "not sent");
}

void dspStageSet(uint32_t ch, uint8_t stage) {
  if (ch < uint32_t(QEV_CHANNEL_MAX)) __atomic_store_n(&call_info[ch].current_state, stage, __ATOMIC_RELAXED);
}

uint8_t dspStageGet(uint32_t ch) {
  if (ch >= uint32_t(QEV_CHANNEL_MAX)) return 0;
  return __atomic_load_n(&call_info[ch].current_state, __ATOMIC_RELAXED);
}

int dspRandomBytes(uint8_t* buf, int n) {
  // RAND_bytes can return 0 or -1 on failure; comparing with 1 turns both into 0.
  int ok = randomFn != nullptr ? randomFn(buf, n, randomUser) : RAND_bytes(buf, n) == 1;
  if (ok) return 1;
  memset(buf, 0, size_t(n));
  ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSP_API] random bytes not available, 0 used");
  return 0;
}

void dspSetRandomSource(DspRandomFn fn, void* user) {
  randomFn = fn;
  randomUser = user;
}
