// The caller-ID sender of the DXT chips: the message of an on-hook port
// (date, number or its absence, name or its absence, checksum), the
// sender's coefficients and switch, and the per-channel state machine the
// chip's CIS_REQ and CIS_BUF events and the off-hook drive.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int DXT_CID_IDLE = 0, DXT_CID_SENDING = 1, DXT_CID_DONE = 2;
constexpr int DXT_CID_EV_START = 0, DXT_CID_EV_REQ = 1, DXT_CID_EV_BUF = 2, DXT_CID_EV_OFFHOOK = 3;
// The message's length is counted in 8 bits.
constexpr size_t DXT_CID_MSG_MAX = 255;

// Builds the message into out (at least DXT_CID_MSG_MAX bytes); its length.
// Input that would not fit is cut, name first, with a MIN line.
size_t dxtCidBuild(uint8_t* out, uint8_t dateLen, const uint8_t* date, uint8_t numLen, const uint8_t* num,
                   uint8_t nameLen, const uint8_t* name);
int dxtCidSend(uint8_t slot, uint8_t port, uint8_t dateLen, const uint8_t* date, uint8_t numLen, const uint8_t* num,
               uint8_t nameLen, const uint8_t* name);
int dxtCidSmStop(uint8_t slot, uint8_t port);
void dxtCidFlagSet(uint8_t slot, uint8_t port);
void dxtCidFlagClear(uint8_t slot, uint8_t port);
int dxtGetPortStatus(uint8_t slot, uint8_t port);
int dxtCidDispatch(uint8_t slot, int chip, int chan, int event);
int dxtCidSenderCtrl(uint8_t slot, int chip, int chan, int on);
int dxtCidCoefSet(uint8_t slot, int chip, int chan, int mode, int levelDb, uint16_t seizure, uint16_t mark);
// The level word of -n dB (n 0..96).
uint16_t dxtCidLevelWord(int n);
