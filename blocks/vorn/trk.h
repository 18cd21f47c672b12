// The 4-trunk card's driver: one SLAC with a channel per trunk port, reached
// byte by byte over the slot's trunk SPI channel.  Bring-up and recovery,
// coefficient sets chosen by a three-part gain selection from the country's
// table, the loop relay, the line status bits and the card's fault check.
//
// Coefficient tables: 243 sets of 12 entries of 18 bytes (command, data
// length, one unused byte, 15 data bytes); an entry of length 0 ends a set.
// The three tables (countries 1 and 82, 61, every other) are image files of
// the chip image loader (fwfile.h); a table is taken only when every set
// passes its check, else the working table is empty and loads fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint8_t TRK_PORT_COUNT = 4;
constexpr size_t TRK_COEF_ENTRY_SIZE = 18;
constexpr size_t TRK_COEF_ENTRIES = 12;
constexpr size_t TRK_COEF_SET_SIZE = TRK_COEF_ENTRY_SIZE * TRK_COEF_ENTRIES;  // 216
constexpr size_t TRK_COEF_SETS = 243;                                         // 3 x 9 x 9
constexpr size_t TRK_COEF_TABLE_SIZE = TRK_COEF_SET_SIZE * TRK_COEF_SETS;     // 52,488
constexpr uint8_t TRK_COEF_DATA_MAX = 15;
constexpr int TRK_SET_BRING_UP = 202;  // gain selection (2, 4, 4)
constexpr int TRK_SET_RECOVERY = 212;  // (2, 5, 5)
constexpr uint32_t TRK_STATUS_REG = 0x11C00831;  // + slot: bit n = ring signal of port n
constexpr size_t TRK_FAULT_TEXT_MIN = 32;

// SLAC commands (a read is the write command + 1).
constexpr uint8_t TRK_CMD_RESET = 0x04, TRK_CMD_CLOSE = 0x06, TRK_CMD_ACTIVATE = 0x0E, TRK_CMD_TX_TS = 0x40,
                  TRK_CMD_RX_TS = 0x42, TRK_CMD_REG44 = 0x44, TRK_CMD_DEV_CFG = 0x46, TRK_CMD_CHAN_SEL = 0x4A,
                  TRK_CMD_IO = 0x52, TRK_CMD_STATUS = 0x54, TRK_CMD_OP_FUNC = 0x60, TRK_CMD_REG70 = 0x70;
constexpr uint8_t TRK_IO_LOOP_OPEN = 0xFF, TRK_IO_LOOP_CLOSED = 0xFB, TRK_IO_BRING_UP = 0x0F;

enum TrkCoefTableId { TRK_COEF_NONE = -1, TRK_COEF_KOR_USA = 0, TRK_COEF_AUS, TRK_COEF_OTHER };
extern const char* const trkCoefFileNames[3];

// The working table every load uses, and which table it holds.
extern uint8_t trkCoefTable[TRK_COEF_TABLE_SIZE];
extern int trkCoefInUse;  // TrkCoefTableId; TRK_COEF_NONE: no table
// The companding choice of the last bring-up.
extern uint8_t trkPcmLaw;
// How the bring-up waits (tests count instead of sleeping).
using TrkSleepFn = void (*)(uint32_t ms);
extern TrkSleepFn trkSleepMs;

uint16_t trkPortCount();
void trkChanWrite(uint8_t slot, uint8_t channel, uint8_t command, uint8_t value);
void trkRelayOn(uint8_t slot, uint8_t channel);   // loop open
void trkRelayOff(uint8_t slot, uint8_t channel);  // loop closed
int trkReadStatusBit3(uint8_t slot, uint8_t channel);
int trkReadStatusBit1(uint8_t slot, uint8_t channel);  // 1 while loop current flows
int trkGetStatusBit(uint8_t slot, uint8_t port);
void trkSlacReset(uint8_t slot);

// Each writes, reads back and returns the number of mismatches.
int trkSetupReg70(uint8_t slot);
int trkSetupOpFunc(uint8_t slot, uint8_t pcmLaw);
int trkSetupReg44(uint8_t slot);
int trkSetupTimeSlots(uint8_t slot, uint8_t channel, uint8_t base);
int trkSetupDevCfg(uint8_t slot);

// The set index of a gain selection.
int trkCoefIndex(uint8_t gainA, uint8_t gainB, uint8_t gainC);
int Init_trkSLAC(uint8_t slot, uint8_t gainA, uint8_t gainB, uint8_t gainC);
void set_trk_gain_level_4trk(uint8_t slot, uint8_t port, uint8_t gainA, uint8_t gainB, uint8_t gainC);
// 1 success, 2 failure.
int init_4trk(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam);
int recovery_4trk(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam);
// 1 with the first faulty port's text (cap at least TRK_FAULT_TEXT_MIN), else 0.
int trkGetCfCiStatus(uint8_t slot, char* text, size_t cap);

void TrkChipEtcvalInit4trk();
void trkSelectCoefTable(uint16_t countryCode);
// A set given by the caller into one channel; 1 when written and read back
// alike, 0 otherwise (a set that fails its check is not written).
int trkCoefSet(uint8_t slot, uint8_t channel, const uint8_t* set);
void trkNop();

// 1 when the set's entries carry at most 15 data bytes and an end entry
// comes within its 12 entries; else 0 with the reason.
int trkCoefSetCheck(const uint8_t* set, std::string* why);
// The same for every set of a table image of TRK_COEF_TABLE_SIZE bytes.
int trkCoefTableCheck(const uint8_t* data, size_t len, std::string* why);
