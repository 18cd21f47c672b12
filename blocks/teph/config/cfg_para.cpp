/*
 * Holds the current DSP parameters, tone table and dual-filter echo words as one snapshot, and
 * decodes new sets into it. An update copies the snapshot, changes the copy and swaps it in, so
 * readers see either the old set or the new one, not a mixture. The writer lock is taken before
 * the read lock; keep that order. Card bodies arrive through ipcDspParaProc and ipcToneParaProc,
 * downloads through the apply functions directly, and the form tells the byte order and the few
 * other differences.
 */
#include "cfg_para.h"

#include <cstring>
#include <mutex>

#include "config/cfg_convert.h"
#include "config/cfg_main.h"
#include "config/cfg_show.h"
#include "dspctrl/dsp_api.h"
#include "mgcpmgr/call_info.h"
#include "mgcpmgr/mgcp_params.h"
#include "teph_flags.h"
#include "ulog/ULog.h"

std::atomic<uint32_t> qevParaRxFlags{0};

namespace {

std::mutex qevParaReadLock;   // held for the copy in or out of the snapshot
std::mutex qevParaWriteLock;  // held by an apply from its read to its swap
QevParaSet qevParaCur;

const int32_t QEV_DUAL_EC_TAIL[12] = {400, 80, 1600, 320, 184, 16384, 1463, 1463, 1843, -32767, 819, 400};
// Words 4, 5, 8 of rows 1 to 3.
const int32_t QEV_DUAL_EC_ROWS[3][3] = {{32767, 16384, 14636}, {13520, 23190, 11626}, {8500, 26028, 11626}};

uint16_t get16(const uint8_t* p, QevParaForm form) {
  // Card words are high byte first, download words low byte first: bytes 0x27 0x10 are 10000 from
  // a card but 4135 from a download.
  return form == QEV_FORM_CARD ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint8_t downloadCodec(uint8_t configured, uint8_t pcmType) {
  if (configured <= 4) return cfgCodecToDsp(configured);
  return pcmType == 0 ? 11 : 10;
}

// The 32 bytes into the set; offsets as the card body has them, the
// download's fxoDtmfTime one byte later.
void decodeDspPara(const uint8_t* d, QevParaForm form, QevDspPara* p) {
  p->paraByte0 = d[0];
  p->countryCode = d[1];
  p->pcmType = d[2];
  p->faxOption = d[3];
  p->dtmfGenType = d[4];
  p->fxoDtmfTime = get16(d + (form == QEV_FORM_CARD ? 5 : 6), form);
  // Example: a port of 8000 is outside the accepted range and is stored as 30000.
  p->localRtpPort = rtpPortCheck(get16(d + 8, form));
  p->publicRtpPort = rtpPortCheck(get16(d + 10, form));
  // Uses pcmType, so it must stay after that field is decoded. A configured 5 ends as 11 for pcm
  // type 0 and 10 otherwise, in either form.
  p->defaultCodec = form == QEV_FORM_CARD ? qevCodecFix(cfgCodecToDsp(d[12]), p->pcmType)
                                          : downloadCodec(d[12], p->pcmType);
  // The first argument picks the frame length: 20 ms gives 2 frames for G.711 (10 ms each), and 40
  // ms gives 2 for G.729 (20 ms each here).
  p->g711Frames = ptimeToFrames(1, d[13]);
  p->g729Frames = ptimeToFrames(3, d[14]);
  p->g723Frames = ptimeToFrames(2, d[15]);
  p->echoCancel = d[16];
  p->dualFilterEc = d[17];
  p->ecGain = gainClamp(d[18]);
  p->ecTailLen = d[19];
  p->ecNlpTune = d[20];
  p->silenceSupp = d[21];
  p->toRtpGain = gainClamp(d[22]);
  p->toPcmGain = gainClamp(d[23]);
  p->minJitter = d[24];
  p->maxJitter = d[25];
  p->jitterAdpPrd = d[26];
  p->jitterDelLen = d[27];
  p->faxEcm = d[28];
  p->faxRetry = d[29];
  p->rtcpLossPrd = d[30];
  p->qos = d[31];
}

void swapIn(const QevParaSet& next) {
  std::lock_guard<std::mutex> lock(qevParaReadLock);
  qevParaCur = next;
}

// Both sets are in: the card may start.
void paraCompleteCheck() {
  if ((qevParaRxFlags.load() & QEV_RX_BOTH) != QEV_RX_BOTH) return;
  qevParaReadySet(1);
  qevCardStartWaitSet(0);
}

}  // namespace

void qevParaGet(QevParaSet* out) {
  std::lock_guard<std::mutex> lock(qevParaReadLock);
  *out = qevParaCur;
}

QevDspPara qevDspParaNow() {
  QevParaSet set;
  qevParaGet(&set);
  return set.para;
}

void qevParaPut(const QevParaSet& set) {
  std::lock_guard<std::mutex> writer(qevParaWriteLock);
  swapIn(set);
}

void qevDualEcRow(uint8_t setting, int32_t out[QEV_DUAL_EC_WORDS]) {
  memset(out, 0, sizeof(int32_t) * QEV_DUAL_EC_WORDS);
  // Settings other than 1 to 3 leave the whole row zero, including word 3, which is 1 for the
  // valid ones.
  if (setting < 1 || setting > 3) return;
  out[3] = 1;
  out[4] = QEV_DUAL_EC_ROWS[setting - 1][0];
  out[5] = QEV_DUAL_EC_ROWS[setting - 1][1];
  out[7] = 32767;
  out[8] = QEV_DUAL_EC_ROWS[setting - 1][2];
  out[9] = -26028;
  // Fills words 10 to 21, so the row must have room for at least 22 words.
  memcpy(out + 10, QEV_DUAL_EC_TAIL, sizeof QEV_DUAL_EC_TAIL);
}

void qevParaEdit(void (*edit)(QevParaSet* set, void* user), void* user) {
  std::lock_guard<std::mutex> writer(qevParaWriteLock);
  QevParaSet next;
  qevParaGet(&next);
  // Runs with the writer lock held, so edit must not call qevParaPut, qevParaEdit or an apply
  // function: the mutex is not recursive and the thread would deadlock. Readers may go on, and see
  // the old set until the swap.
  edit(&next, user);
  swapIn(next);
}

namespace {

// Carries the caller's function and its argument through the single user pointer of qevParaEdit.
// It may live on the stack because the edit has finished when qevParaEdit returns.
struct DualEcEditor {
  void (*edit)(int32_t* words, void* user);
  void* user;
};

void editDualEc(QevParaSet* set, void* user) {
  const DualEcEditor* e = static_cast<const DualEcEditor*>(user);
  e->edit(set->dualEc, e->user);
}

}  // namespace

void qevDualEcEdit(void (*edit)(int32_t* words, void* user), void* user) {
  DualEcEditor e{edit, user};
  qevParaEdit(editDualEc, &e);
}

int qevDspParaApply(const uint8_t* data, QevParaForm form) {
  if (form == QEV_FORM_CARD)
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] WIRL -> TEPH : QEV_DSP_PARA mesage!");
  else
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [CFG] db_download_data(): TO_CFG_DSP_PARA downloading!\n");
  qevParaRxFlags |= QEV_RX_DSP_PARA;
  int changed = 0;
  QevParaSet next;
  {
    std::lock_guard<std::mutex> writer(qevParaWriteLock);
    // Read inside the writer lock, so an edit made by another thread between this copy and the
    // swap cannot be lost.
    qevParaGet(&next);
    uint8_t before[QEV_DSP_PARA_CMP_LEN];
    memcpy(before, &next.para, sizeof before);
    decodeDspPara(data, form, &next.para);
    // The echo words are rebuilt on each apply, even for an unchanged set, so earlier changes made
    // through qevDualEcEdit are replaced.
    qevDualEcRow(next.para.dualFilterEc, next.dualEc);
    // Compares decoded values, not raw bytes: a gain going from 40 to 45 is no change, as both are
    // stored as 38.
    changed = memcmp(before, &next.para, sizeof before) != 0;
    swapIn(next);
    // Under the writer lock: the channels get the defaults in the order
    // of the sets.
    mgcpParaDefaultsSet(next.para);
  }
  if (!changed) {
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [CFG] CFG_db_download : Same DSP Para Data\n");
    return 0;
  }
  showDspInfo(next.para);
  // Before the voice part is ready there is nothing to re-send. A card set comes in on a thread
  // that must not wait for DSP answers, so it only queues a request; a download re-sends on the
  // calling thread.
  if (voipReady.load() == 1) {
    if (form == QEV_FORM_CARD)
      cfgResendRequest();
    else
      cfgResendNow();
  }
  return 1;
}

int qevToneParaApply(const uint8_t* data, QevParaForm form) {
  if (form == QEV_FORM_CARD)
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [IPCR] WIRL -> TEPH : QEV_TONE_PARA mesage!");
  else
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " [CFG] db_download_data(): TO_CFG_TONE_PARA downloading!\n");
  qevParaRxFlags |= QEV_RX_TONE_PARA;
  int changed = 0;
  QevParaSet next;
  {
    std::lock_guard<std::mutex> writer(qevParaWriteLock);
    qevParaGet(&next);
    QevToneTable before = next.tone;
    for (int t = 0; t < QEV_TONE_COUNT; ++t) {
      // Each tone takes 16 bytes, eight 16-bit words; tone 2 starts at byte 32.
      const uint8_t* d = data + 16 * t;
      QevToneSpec s = {get16(d, form),      get16(d + 2, form),  get16(d + 4, form),  get16(d + 6, form),
                       get16(d + 8, form),  get16(d + 10, form), get16(d + 12, form), get16(d + 14, form)};
      qevToneSet(&next.tone.tone[t], s);
    }
    changed = memcmp(&before, &next.tone, sizeof before) != 0;
    swapIn(next);
  }
  // A changed tone table is stored and shown, but no re-send is started from here.
  if (changed) showToneInfo(next.tone);
  return changed;
}

void ipcDspParaProc(const uint8_t* body) {
  qevDspParaApply(body, QEV_FORM_CARD);
  // Checked even when the set brought no change, because receiving it may still complete the pair.
  paraCompleteCheck();
}

void ipcToneParaProc(const uint8_t* body) {
  qevToneParaApply(body, QEV_FORM_CARD);
  paraCompleteCheck();
}
