// The keep-alive exchange with the configuration block WIRL: its requests
// are answered through the IPCW thread, and a silence of more than 30 s is
// traced at debug level at each check while it lasts.
#pragma once

#include <cstdint>

constexpr uint32_t QEV_ALIVE_SILENCE_S = 30;

// The seconds count at the last answered request; 0 at start.
extern uint32_t qevAliveTime;

void ipcAliveProc();
// Queues QEV_ALIVE_ACK for the IPCW thread: 0 when queued, -1 when dropped.
int ipcAliveAckSend();
// Called every 5 s with the seconds count.
void qevAliveCheck(uint32_t seconds);
// Start state (tests).
void qevAliveReset();
