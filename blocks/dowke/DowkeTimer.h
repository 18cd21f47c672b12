// The per-block supervision timers: the start timer, the check that a
// started block survived, the heartbeat cycle with a wait for every
// request, and the stop sequence of a block that stopped answering.
//
// Every timer is a message timer of the supervisor's timer service whose
// user value is its kind (the slot of the block record it lives in) and
// whose message names the block by section and entry index.
#pragma once

#include <cstdint>

// The message of a supervision timer (100 bytes, copied by the service).
struct DowkeTmMsg {
  int32_t mSec;    // duration or period in seconds
  int32_t mI;      // section index
  int32_t mK;      // entry index
  int32_t mExtra;  // the signal of TM_DACT_INTERVAL, else 2
  int32_t mZero;
  uint8_t mReserved[80];
};
static_assert(sizeof(DowkeTmMsg) == 100, "the timer message is 100 bytes");

constexpr int32_t DOWKE_TM_MSG_SIZE = sizeof(DowkeTmMsg);

// Arms a one-shot timer of `sec` seconds of the kind for block [i][k];
// returns the timer id (negative when the service refused it).  The caller
// stores the id in the kind's slot.
int32_t StartTimer(int32_t i, int32_t k, int32_t sec, int32_t kind, int32_t extra);
// Removes the timer of the kind's slot (kinds 2-7 and 9) and clears the slot.
void CancelTimer(int32_t i, int32_t k, int32_t kind);
// Cancels every armed timer of kinds 2 to 10.
void FN_CancelAllTimer(int32_t i, int32_t k);
// Expiry of every timer armed by StartTimer; returns 1.
int32_t CallBackTimer(uintptr_t kind, void* msg, int32_t size);
// Expiry of a block's heartbeat cycle; returns 1.
int32_t CallBackHeartbeatTimer(uintptr_t userVal, void* msg, int32_t size);
// Arms the heartbeat cycle of block [i][k] (every 8 x H + 2 s); the id.
int32_t dowkeArmHeartbeatCycle(int32_t i, int32_t k);
// Arms the heartbeat wait and asks for a connection to the started block.
void CreateConn(int32_t i, int32_t k);
// Cancels the heartbeat wait and closes the block's connection without a
// state report.
void FN_CloseBlockConn(int32_t i, int32_t k);
// A heartbeat answer from the block with that entity id.
void dowkeHeartbeatAnswer(uint32_t remoteEntId);
