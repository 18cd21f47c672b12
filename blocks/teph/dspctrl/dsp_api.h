// DSP commands of the media-gateway block: the channel table that pairs a
// command with its answer, the command buffers the builders compose in,
// and SendData, which sends a record to the API-server block and waits for
// its answer.
//
// The outcome of a command is kept in its channel's row (the pending
// command's slot), under the row's mutex: the reader sets it for an answer
// of the same channel and function code, so an answer on another channel,
// an indication or a late answer of an earlier command never decides it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "dsp_record.h"
#include "mgcpmgr/call_info.h"

constexpr int DSP_CMD_BUF_SIZE = 320;
constexpr int DSP_ACK_WAIT_MS = 1000;
constexpr int DSP_ACOM_MSG_TYPE = 88;
constexpr int DSP_ACOM_MSG_MAX = 2048;
constexpr int DSP_ACOM_TX_KEY = 0x8001;
constexpr int DSP_ACOM_RX_KEY = 0x9001;

struct DspChannel {
  uint16_t chnId = DSP_SUPVSR_CHNL;
  uint16_t vp_chid = DSP_SUPVSR_CHNL;  // device channel (time slot)
  // Held by a sender for its whole command and wait: one exchange per
  // channel at a time.
  std::mutex sendLock;
  // Guards the pending slot and the names; never held across a queue send,
  // so the reader is never held up by a sender waiting for room.
  std::mutex mutex;
  std::condition_variable cond;
  // The pending command's slot, under mutex.
  int pending = 0;       // a sender waits for an answer
  uint16_t pendFCode = 0;
  int answered = 0;
  int failed = 0;
};

// The outcome of the last command (1 no failure reported, 0 failure) and of
// the supervisor ready indications.  Builders decide by SendData's result.
extern std::atomic<int32_t> KeepGoing;
// 1 once a device initialisation ended ready; answers are waited for only
// from then on.
extern std::atomic<int32_t> voipReady;
extern std::atomic<int32_t> qev_max_ch;
extern std::atomic<int32_t> dspChannelCount;
// How long a command waits for its answer (DSP_ACK_WAIT_MS; settable for
// tests that hold an answer back until they have looked around).
extern std::atomic<int> dspAckWaitMs;
// The queues shared with the API-server block (keys settable for tests).
extern int qevAcomTxKey;
extern int qevAcomRxKey;
extern std::atomic<int> qevAcomTxId;
extern std::atomic<int> qevAcomRxId;

// The channel table: row 0 the supervisor channel, row i voice channel i-1.
// Never destroyed: the block's clean-up exit runs while the reader and the
// media threads may still wait on or wake its rows.
using DspChannelRows = DspChannel[QEV_CHANNEL_MAX + 1];
extern DspChannelRows& dspChannelTable;
// Rows in use (qev_max_ch + 1 once OAL_sysinfo_init ran, 0 before).
extern std::atomic<int> dspChannelRows;

// Set on the response reader's own thread: a command sent from it would go
// out without a wait, since only that thread could read the answer (the
// reader hands its commands to the media threads instead).
extern thread_local int dspOnReaderThread;

// Sends one record and, when it asks for it and the device is ready, waits
// up to one second for its answer.  0 when sent and no failure came back,
// -1 on a bad channel, a failed send, a failure answer or no answer.
int SendData(const DspCmdMsg& rec, uint32_t chTag);
// Builder rule in one: 0 or -1 from SendData of the buffer's record.
int dspSendCmd(const DspCmdMsg* rec);

// The command buffer of voice channel ch, or of the supervisor (ch =
// qev_max_ch), cleared; null for another number.
DspCmdMsg* ast_init(int ch);
DspChannel* get_chn_by_chid(uint32_t chnId);
int CheckAck(uint32_t chnId);

// An answer for the pending command of chnId with function code fcode: the
// row's outcome is set and its sender woken.  1 when it ended a wait, 0
// when nobody waited for it (logged and dropped).
int dspWake(uint16_t chnId, uint16_t fcode, int failed);

int OAL_systype_get();
void OAL_sysinfo_init(uint8_t country);
// The acom queues: System V, message type 88, shared with the API-server
// block (created with mode 0777, opened whatever their owner and mode).
int acomQueueCreate(int key);
int acomQueueGet(int key);
int acomQueueSend(int qid, const void* data, int len);
int acomQueueReceive(int qid, void* buf, int len);
int acomQueueDelete(int* qid);
