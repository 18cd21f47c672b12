// The block's two timers after the supervisor's start-up notification:
// the 100-ms main timer, which runs the start-up sequencer once a pass
// (about a second), and the 50-ms send timer, which paces DTMF and moves
// the FoIP ring once the voice part is ready.
//
// Everything here runs on the event loop, which therefore only posts:
// interface reads are retried on later ticks, the DSP initialisation runs
// on a start-up worker thread whose end a later pass collects, and DTMF
// steps go to the channel's media thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "sk/SkPTm.h"

// The 10-ms timer service of the two timers (null before initTimer).
extern SkPTmEntity* tephTimer;
// 1 until the unit's address was read and the first start announcement
// sent.
extern std::atomic<int32_t> qevStartPhase;
// 1 until CFG_QevActiveMsg went out.
extern int32_t qevActivePending;

// Counters of the sequencer, for its log lines and tests.
struct TephSeqCounts {
  uint32_t mainTicks;
  uint32_t resendPhase;
  uint32_t resendCount;
  uint32_t initFails;   // DSP initialisations that ended NOT ready
  uint32_t sendTicks;
  uint32_t ifTries;     // failed reads of the unit's interface
  uint32_t nextIfTick;  // main tick of the next read
  int32_t rebooted;     // the core dump and reboot were started
};
extern TephSeqCounts tephSeq;

constexpr uint32_t TEPH_IF_TRIES = 5;
constexpr uint32_t TEPH_INIT_FAIL_LIMIT = 3;
constexpr uint32_t TEPH_RESEND_LIMIT = 6000;

// Opens the 10-ms service (the process ends when it cannot) and arms the
// two timers; 1, or 0 when a timer cannot be armed.
int initTimer();
int32_t tephMainTimer(SkPTmCbInfo* info);
int32_t dspMsgSendManager(SkPTmCbInfo* info);
// One read of the unit's interface; on success the first start
// announcement.  After the fifth failure the process ends (marker set).
// 1 when read.
int tephStart();
// One sequencer pass.
void tephMainCheck();
// Moves at most one record out of the FoIP ring; 1.
int dspFoipSrv();
// 1 while a DSP initialisation runs on the start-up worker.
int tephInitRunning();
// Waits for a running initialisation to end and collects it (tests, and
// the block's own end).
void tephInitJoin();
// Start state (tests).
void tephSeqReset();
