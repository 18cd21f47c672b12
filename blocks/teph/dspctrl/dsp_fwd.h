// Records the reader hands on to the IPCW thread (events for the call
// block) and to the DSPctrl thread (indications that need commands).
//
// The reader never sleeps: the 100 ms that tones and digits are spaced
// apart are kept by the sending side of the internal queue, a pacer thread
// that the reader hands its records to in order.
#pragma once

#include <cstdint>

constexpr int IPCW_RECORD_LEN = 16;
constexpr int DSPQ_RECORD_LEN = 268;
constexpr int DSP_FWD_PAUSE_MS = 100;

void cptone_ind_msg(int ch, int tone);
void dtmf_ind_msg(int ch, int digit, int ipSide);
void fax_cng_msg(int ch);
void fax_ind_msg(int ch, int kind);
void dtmf_send_end_msg(int ch);
void srchd_ind_msg(int ch, const uint8_t* record);
void AutoSwitchEventMsg(int ch, const uint8_t* record);

// 1: digits forwarded to IPCW are logged (the DTMF trace flag).
extern int qevDtmfTrace;

// The character of a DTMF digit code.
char dspDtmfChar(int digit);

// The pacer: while it runs, records queue through it in order, those with
// a pause followed by 100 ms before the next; otherwise they are sent at
// once.  A queue that does not exist drops the record with a log line.
void dspFwdPacerStart();
void dspFwdPacerStop();
void dspFwdSend(int qid, const void* data, int len, int pause, const char* queueName);
