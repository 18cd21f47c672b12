// Per-port operations on the VXT line cards: line modes, message waiting,
// caller ID, tone generator, DTMF receiver, PCM channel, hook
// discriminator and gains.  Each changes bits of the channel's cached
// command and sends it; the cache keeps the last values.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int VXT_LM_ACTIVE = 0, VXT_LM_STANDBY = 2, VXT_LM_DISABLED = 4, VXT_LM_PRS = 7, VXT_LM_RING_BURST = 10;
constexpr uint32_t vxtRingUnitMs = 25;
constexpr size_t VXT_CID_MAX = 64;  // the data area of CIDSM_BUF

int vxtLineModeSet(int chip, int chan, int request);
void vxtLineModeDisabled(uint8_t slot, uint8_t port);
void vxtLineModeStandby(uint8_t slot, uint8_t port);
void vxtLineModeActive(uint8_t slot, uint8_t port);
void vxtLineModePrs(uint8_t slot, uint8_t port);
void vxtLineModeRingBurst(uint8_t slot, uint8_t port);

void vxtMwStart(uint8_t slot, uint8_t port, uint32_t onMs, uint32_t offMs);
void vxtMwStop(uint8_t slot, uint8_t port);

// The caller-ID message (MDMF) in out (VXT_CID_MAX bytes); its length.  A
// message that would not fit is cut, name first, with a MIN line.
size_t vxtCidBuild(uint8_t dateLen, const uint8_t* date, uint8_t numLen, const uint8_t* num, uint8_t nameLen,
                   const uint8_t* name, uint8_t* out);
void vxtCidSend(uint8_t slot, uint8_t port, uint8_t dateLen, const uint8_t* date, uint8_t numLen, const uint8_t* num,
                uint8_t nameLen, const uint8_t* name);
void vxtCidSmStop(uint8_t slot, uint8_t port);
void vxtCidSendOff(uint8_t slot, uint8_t port);
void vxtCidSendOn(uint8_t slot, uint8_t port);

void vxtDtmfGenData(uint8_t slot, uint8_t port, uint32_t freq1, uint32_t freq2);
void vxtDtmfGenCtrl(uint8_t slot, uint8_t port);
int vxtDtmfRecvCtrl(int chip, int chan, int on);
void vxtPcmChanOn(uint8_t slot, uint8_t port);
void vxtPcmChanOff(uint8_t slot, uint8_t port);
void vxtSetHookDiscriminator(uint8_t slot, uint8_t port, uint32_t onMs, uint32_t offMs, uint32_t flashMin,
                             uint32_t flashMax);

// Gain word of x / div dB with the rx (A) or tx (B) offset; may be 0x8000
// or more, which the caller refuses.
int64_t vxtDbToGainWord(int32_t x, uint16_t div, bool offsetB);
int vxtGainApply(int chip, int chan, int16_t rx, int16_t tx, uint16_t div);
void vxtSetGainLevel(uint8_t slot, uint8_t port, uint32_t txLevel, uint32_t rxLevel);
void vxtSetGain(uint8_t slot, uint8_t port, int16_t txGain, int16_t rxGain);
