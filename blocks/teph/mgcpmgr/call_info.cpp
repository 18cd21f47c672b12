/*
 * Holds the per-channel call records and side tables, and clears or copies a record while other
 * threads may be using it. ATOMIC_FIELDS names the fields that need atomic access;
 * forPlainStretches walks the bytes between them, and callInfoClear and callInfoCopy then handle
 * those fields one at a time. A further atomic field has to be added to the table and to both
 * functions.
 */
#include "call_info.h"

#include <cstddef>
#include <cstring>

#include "ulog/ULog.h"

QevCallInfo call_info[QEV_CHANNEL_MAX];
uint8_t qevCallActive[QEV_CHANNEL_MAX];
uint8_t qevThcMode[QEV_CHANNEL_MAX];
uint8_t qevTdmLoopback[QEV_CHANNEL_MAX];
uint32_t qevRtpRxCount[QEV_CHANNEL_MAX][2];
uint32_t qevRtpTxCount[QEV_CHANNEL_MAX][2];
int32_t qevAckState[QEV_CHANNEL_MAX];

namespace {

struct AtomicField {
  size_t at, size;
};
// In record order, each after the one before it.
constexpr AtomicField ATOMIC_FIELDS[] = {
    {offsetof(QevCallInfo, dsp_audio_status), sizeof(int32_t)},
    {offsetof(QevCallInfo, current_state), sizeof(uint8_t)},
    {offsetof(QevCallInfo, chn_id), sizeof(int32_t)},
    {offsetof(QevCallInfo, rtcp_enable_flag), sizeof(int32_t)},
    {offsetof(QevCallInfo, rtcp_rx_counter), sizeof(uint16_t)},
    {offsetof(QevCallInfo, params_ready), sizeof(int32_t)},
};

// forPlainStretches takes unsigned differences of these offsets, so a field out of order or
// overlapping would wrap to a huge length; the check runs at compile time.
constexpr bool inRecordOrder() {
  size_t end = 0;
  for (const AtomicField& f : ATOMIC_FIELDS) {
    if (f.at < end) return false;
    end = f.at + f.size;
  }
  return end <= sizeof(QevCallInfo);
}
static_assert(inRecordOrder(), "ATOMIC_FIELDS must follow the record's order");

// Calls fn(offset, length) for each stretch of the record between them.
template <typename Fn>
void forPlainStretches(Fn fn) {
  // With dsp_audio_status at 0 (4 bytes) and current_state at 62, the first calls are fn(0, 0) and
  // fn(4, 58); an empty stretch does nothing in memset or memcpy.
  size_t from = 0;
  for (const AtomicField& f : ATOMIC_FIELDS) {
    fn(from, f.at - from);
    from = f.at + f.size;
  }
  fn(from, sizeof(QevCallInfo) - from);
}

}  // namespace

void callInfoClear(int ch, int32_t chnId) {
  QevCallInfo& c = call_info[ch];
  uint8_t* bytes = reinterpret_cast<uint8_t*>(&c);
  forPlainStretches([bytes](size_t at, size_t len) { memset(bytes + at, 0, len); });
  callFlagSet(c.dsp_audio_status, 0);
  __atomic_store_n(&c.current_state, uint8_t(0), __ATOMIC_RELAXED);
  callChnIdSet(c, chnId);
  callFlagSet(c.rtcp_enable_flag, 0);
  __atomic_store_n(&c.rtcp_rx_counter, uint16_t(0), __ATOMIC_RELAXED);
  // Stored last and with release order, so a thread that reads this 0 with an acquire load also
  // sees the cleared fields.
  __atomic_store_n(&c.params_ready, int32_t(0), __ATOMIC_RELEASE);
}

void callInfoCopy(int ch, QevCallInfo* out) {
  const QevCallInfo& c = call_info[ch];
  const uint8_t* from = reinterpret_cast<const uint8_t*>(&c);
  uint8_t* to = reinterpret_cast<uint8_t*>(out);
  // No lock is held, so the copy is not a picture of one moment: its fields may come from before
  // and after a concurrent write.
  forPlainStretches([from, to](size_t at, size_t len) { memcpy(to + at, from + at, len); });
  out->dsp_audio_status = callFlag(c.dsp_audio_status);
  out->current_state = __atomic_load_n(&c.current_state, __ATOMIC_RELAXED);
  out->chn_id = callChnId(c);
  out->rtcp_enable_flag = callFlag(c.rtcp_enable_flag);
  out->rtcp_rx_counter = __atomic_load_n(&c.rtcp_rx_counter, __ATOMIC_RELAXED);
  out->params_ready = __atomic_load_n(&c.params_ready, __ATOMIC_ACQUIRE);
}

int callInfoReset(int ch) {
  if (ch < 0 || ch >= QEV_CHANNEL_MAX) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[callInfoReset] invalid channel number %d", ch);
    return -1;
  }
  callInfoClear(ch, 0);
  qevCallActive[ch] = 0;
  qevThcMode[ch] = 0;
  qevTdmLoopback[ch] = 0;
  memset(qevRtpRxCount[ch], 0, sizeof qevRtpRxCount[ch]);
  memset(qevRtpTxCount[ch], 0, sizeof qevRtpTxCount[ch]);
  qevAckState[ch] = 0;
  return 0;
}

void callInfoResetAll() {
  for (int ch = 0; ch < QEV_CHANNEL_MAX; ++ch) callInfoReset(ch);
}
