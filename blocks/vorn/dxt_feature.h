// Channel features of the DXT chips: line modes and line type, the PCM
// channel switch, the tone generator, the DTMF receiver, gains and
// message-waiting ringing.  Each operation changes bits of a channel's
// cached command and sends it; the cache keeps the new values.
#pragma once

#include <cstdint>

#include "dxt.h"

// Line modes (OPMODE W1 bits 0-3).
constexpr uint16_t DXT_LM_DISABLED = 0, DXT_LM_RING = 1, DXT_LM_STANDBY = 2, DXT_LM_ACTIVE = 3, DXT_LM_FXO = 4;
constexpr uint16_t DXT_OPMODE_MWI = 0x0800, DXT_OPMODE_REVERSED = 0x8000;
constexpr int16_t DXT_DEFAULT_TX_GAIN = -4, DXT_DEFAULT_RX_GAIN = -38;

int dxtLineModeSet(uint8_t slot, int chip, int chan, int request);
int dxtLineModePrs(uint8_t slot, uint8_t port);
int dxtLineModeRingBurst(uint8_t slot, uint8_t port);
void dxtLineModeRingBurst2(uint8_t slot, uint8_t port);
int dxtLineModeActive(uint8_t slot, uint8_t port);
int dxtLineModeStandby(uint8_t slot, uint8_t port);
int dxtLineModeDisabled(uint8_t slot, uint8_t port);
int dxtLineTypeSet(uint8_t slot, int chip, int chan, int type);

int dxtPcmChanCtrl(uint8_t slot, int chip, int chan, int on);
int dxtPcmModeOn(uint8_t slot, uint8_t port);
int dxtPcmModeOff(uint8_t slot, uint8_t port);

// Tone generator frequency word of a frequency in Hz.
uint16_t dxtToneWord(uint32_t hz);
int dxtDtmfGenData(uint8_t slot, uint8_t port, uint32_t hz1, uint32_t hz2);
int dxtDtmfGenCtrl(uint8_t slot, uint8_t port);
int dxtDtmfGenResend(uint8_t slot, int chip, int chan);

int dxtDtmfReceiverCtrl(uint8_t slot, int chip, int chan, int on);
int dxtDtmfReceiverOn(uint8_t slot, uint8_t port);
int dxtDtmfReceiverOff(uint8_t slot, uint8_t port);
int dxtDtmfReceiverCoef(uint8_t slot, int chip, int chan, int levelDb, int thresholdIndex);

// Gain words of gains in 0.1 dB (tx -40..240, rx -240..10); 0 outside.
uint16_t dxtTxGainWord(int gain);
uint16_t dxtRxGainWord(int gain);
int dxtGainApply(uint8_t slot, int chip, int chan, int rxGain, int txGain);
int dxtSetGainLevel(uint8_t slot, uint8_t port, int txLevel, int rxLevel);
int dxtSetGain(uint8_t slot, uint8_t port, int txGain, int rxGain);

void SliNormalMwStart4sli(uint8_t slot, uint8_t port, uint32_t onMs, uint32_t offMs);
void dxtMwStop(uint8_t slot, uint8_t port);
