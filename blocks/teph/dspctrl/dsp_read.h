// The reader of what the API-server block sends back: answers end their
// command's wait with its outcome, indications update the channel's call
// record or go on to the IPCW and DSPctrl threads as records of their own.
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp_record.h"

constexpr int DSP_ARM_VERSION_SIZE = 100;
constexpr int DSP_STAT_KINDS = 4;  // RTCP, packets sent, packets received, voice information

extern uint16_t DspSelfTest;
extern char dspArmCoreVersion[DSP_ARM_VERSION_SIZE + 1];
// The last statistics answer of each kind per voice channel, for the
// liveness checks; a kind's valid flag is set with the first answer.
struct DspStatAnswer {
  int valid;
  DspCmdMsg rec;
};
extern DspStatAnswer dspStatAnswers[64][DSP_STAT_KINDS];
// Set when the device refused the address command because a client is still
// registered (0x0B04); the device initialisation clears it before it sends
// the command and ends its run NOT ready when it is set.
extern std::atomic<int> dspClientStillRegistered;

// One record of 260 bytes (null: logged).  Runs on the reader thread only.
void ReadData(const uint8_t* record);

// Parts of the reader, by channel kind.  Each returns what to do with the
// sender of the command: DSP_WAKE_OK, DSP_WAKE_FAIL or DSP_NO_WAKE.
enum DspWake { DSP_NO_WAKE = 0, DSP_WAKE_OK = 1, DSP_WAKE_FAIL = 2 };
DspWake dspReadSupervisor(const DspCmdMsg& r, const uint8_t* raw);
DspWake dspReadVoice(const DspCmdMsg& r, const uint8_t* raw, int n);
void dspReadIndication(const DspCmdMsg& r, const uint8_t* raw, int n);
// The name of a device code, "Unknown" when it is not in the table.
const char* dspDeviceName(uint16_t code);
