// Records the reader hands on to the IPCW thread (events for the call
// block) and to the DSPctrl thread (indications that need commands).
//
// The reader never sleeps: the 100 ms that tones and digits of a channel
// are spaced apart are kept on the way to the IPCW queue, by a pacer
// thread that the reader hands its records to.  The pacer keeps one lane a
// channel, so a channel's pause never holds up the events of another.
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


// The character of a DTMF digit code.
char dspDtmfChar(int digit);

// The pacer: while it runs, the records of channel ch queue through its
// lane in order, one with a pause followed by 100 ms before the lane's
// next; otherwise they are sent at once.  A queue that does not exist
// drops the record with a log line.  Stopping sends what is queued.
void dspFwdPacerStart();
void dspFwdPacerStop();
void dspFwdSend(int ch, int qid, const void* data, int len, int pause, const char* queueName);
