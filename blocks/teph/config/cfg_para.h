// Applying the parameter sets that the configuration block WIRL gives the
// block, in either form: the card messages QEV_DSP_PARA (32-byte body,
// 16-bit values big-endian) and QEV_TONE_PARA (192 bytes), or download
// records on the configuration thread's queue (little-endian data).
//
// The DSP parameter set, the tone table and the dual-filter echo-canceller
// profile form one snapshot: an apply builds the next one aside and swaps
// it in under a lock, and readers copy a whole snapshot per operation, so
// no reader ever sees fields of two downloads mixed.  The event loop
// applies card forms, the configuration thread download forms; a writer
// lock keeps their read-modify-swap steps apart.
#pragma once

#include <atomic>
#include <cstdint>

#include "config/dsp_para.h"

constexpr int QEV_DUAL_EC_WORDS = 24;
constexpr uint32_t QEV_DSP_PARA_BODY_LEN = 32;
constexpr uint32_t QEV_TONE_PARA_BODY_LEN = 192;

struct QevParaSet {
  QevDspPara para;
  QevToneTable tone;
  int32_t dualEc[QEV_DUAL_EC_WORDS];  // DualEcProfile
};

// Bits of the received flags: a DSP parameter set / a tone table was
// applied.  They only grow.
constexpr uint32_t QEV_RX_DSP_PARA = 1;
constexpr uint32_t QEV_RX_TONE_PARA = 2;
constexpr uint32_t QEV_RX_BOTH = 3;
extern std::atomic<uint32_t> qevParaRxFlags;

enum QevParaForm { QEV_FORM_CARD, QEV_FORM_DOWNLOAD };

// A copy of the current snapshot.
void qevParaGet(QevParaSet* out);
// The DSP parameter set of the current snapshot (through qevParaGet): a
// reader that needs several fields takes one copy and reads them there.
QevDspPara qevDspParaNow();
// Replaces the snapshot (start-up and tests).
void qevParaPut(const QevParaSet& set);
// The profile-table row of a dual filter EC setting (rows above 3: row 0).
void qevDualEcRow(uint8_t setting, int32_t out[QEV_DUAL_EC_WORDS]);

// Changes the current snapshot in place of any concurrent apply (edit runs
// under the writer lock, on a copy that is then swapped in).
void qevParaEdit(void (*edit)(QevParaSet* set, void* user), void* user);
// Changes the dual-EC profile of the current snapshot in place of any
// concurrent apply (edit runs under the writer lock).
void qevDualEcEdit(void (*edit)(int32_t* words, void* user), void* user);

// Applies a 32-byte DSP parameter set of the given form.  1 when the set
// changed (the first 40 bytes differ), 0 when it is the same.  When it
// changed and the voice part is ready, the parameters are sent again to
// every channel: on the calling thread for the download form, handed to the
// configuration thread for the card form.
int qevDspParaApply(const uint8_t* data, QevParaForm form);
// Applies a 192-byte tone table; 1 when it changed.
int qevToneParaApply(const uint8_t* data, QevParaForm form);
// The card forms, on the event loop: the apply, and when both sets are in,
// parameters ready and the end of the card-start wait.
void ipcDspParaProc(const uint8_t* body);
void ipcToneParaProc(const uint8_t* body);
