// The 4-trunk card's SLAC: channel access, relay and status bits, the
// checked register set-up, bring-up, recovery, gain loads and the fault
// check.
#include <unistd.h>

#include <cstdio>

#include "cli.h"
#include "spi.h"
#include "trk.h"
#include "trk_priv.h"
#include "ulog/ULog.h"
#include "va_mem.h"

// Drives the card's SLAC over the byte-wide SPI channel, where a command byte is followed by its
// value or, for a read, by a received byte. Most registers belong to the channel picked by
// trkChanSelect, so each access selects its channel first, and the trkSetup helpers rely on their
// caller having done so. init_4trk and recovery_4trk run channelSetUp over all ports and add up
// the read-back mismatches; any mismatch makes the result 2. The chip's selected channel is shared
// state, so a select and the accesses that follow it must not be interleaved with other accesses
// to that slot.
uint8_t trkPcmLaw = 0;

namespace {

void trkSleepReal(uint32_t ms) { usleep(ms * 1000); }

constexpr uint32_t TRK_STEP_WAIT_MS = 100;
constexpr uint8_t STATUS_WRITTEN = 0x04, STATUS_LOW_BITS = 0x1F, STATUS_CF = 0x20, STATUS_CI_OK = 0x40;
constexpr uint8_t IO_NO_LOOP_CURRENT = 0x02, IO_POLARITY = 0x08;

// One select bit per channel: channel 0 gives 0x01, channel 3 gives 0x08. From 8 on the mask is 0
// and names no channel.
uint8_t chanBit(uint8_t channel) { return channel < 8 ? uint8_t(1u << channel) : 0; }

void cmdWrite(uint8_t slot, uint8_t command, uint8_t value) {
  Trk4SpiWrite(slot, command);
  Trk4SpiWrite(slot, value);
}

uint8_t cmdRead(uint8_t slot, uint8_t command) {
  // The read command is the write command plus 1, so 0x52 writes the I/O register and 0x53 fetches
  // it.
  Trk4SpiWrite(slot, uint8_t(command + 1));
  return trkSpiReadByte(slot);
}

// Writes a register and counts 1 when it reads back otherwise.
int writeChecked(uint8_t slot, uint8_t command, uint8_t value) {
  cmdWrite(slot, command, value);
  return cmdRead(slot, command) != value ? 1 : 0;
}

uint8_t ioRead(uint8_t slot, uint8_t channel) {
  trkChanSelect(slot, channel);
  uint8_t v = cmdRead(slot, TRK_CMD_IO);
  Trk4SpiWrite(slot, TRK_CMD_CLOSE);
  return v;
}

// Power, reset and the SLAC reset of a bring-up.  Only the board's slot 0
// has power and reset lines.
void slotPowerUp(uint8_t slot) {
  if (slot == 0) {
    // The waits separate power, reset and first command. Slot 0 spends 300 ms here and the other
    // slots 100 ms, and the calling thread is blocked meanwhile.
    vaMemWrite(VA_REG_POWER_SLOT0, 0);
    trkSleepMs(TRK_STEP_WAIT_MS);
    vaMemWrite(VA_REG_RESET_SLOT0, 0);
    trkSleepMs(TRK_STEP_WAIT_MS);
    vaMemWrite(VA_REG_RESET_SLOT0, 0xFF);
  }
  trkSlacReset(slot);
  trkSleepMs(TRK_STEP_WAIT_MS);
}

// One channel's set-up; the mismatches.
int channelSetUp(uint8_t slot, uint8_t channel, uint8_t pcmLaw, uint8_t slotPcmParam, bool bringUp) {
  trkChanSelect(slot, channel);
  int bad = cmdRead(slot, TRK_CMD_CHAN_SEL) != chanBit(channel) ? 1 : 0;
  cmdWrite(slot, TRK_CMD_STATUS, STATUS_WRITTEN);
  // Only the low five bits hold what was written; the upper ones report the line. A read of 0x44
  // therefore passes as 0x04.
  if ((cmdRead(slot, TRK_CMD_STATUS) & STATUS_LOW_BITS) != STATUS_WRITTEN) ++bad;
  // Recovery leaves the I/O register out, so this step does not move the loop relay of a port in
  // use.
  if (bringUp) cmdWrite(slot, TRK_CMD_IO, TRK_IO_BRING_UP);
  int set = bringUp ? TRK_SET_BRING_UP : TRK_SET_RECOVERY;
  // Splits the set number into its gain parts, which Init_trkSLAC joins again: 202 gives 2, 4 and
  // 4, and 2 * 81 + 4 * 9 + 4 is 202.
  bad += Init_trkSLAC(slot, uint8_t(set / 81), uint8_t(set / 9 % 9), uint8_t(set % 9));
  bad += trkSetupTimeSlots(slot, channel, slotPcmParam);
  bad += trkSetupReg44(slot);
  bad += trkSetupOpFunc(slot, pcmLaw);
  bad += trkSetupReg70(slot);
  Trk4SpiWrite(slot, TRK_CMD_ACTIVATE);
  return bad;
}

// The lock of the card's chip access: the driver runs on the event-loop
// thread only, so there is nothing to create.
int trkChipLockCreate() { return 1; }

}  // namespace

TrkSleepFn trkSleepMs = trkSleepReal;

uint8_t trkSpiReadByte(uint8_t slot) {
  // Preset so that the result is defined even if the read stores nothing. The read's own status is
  // dropped, so callers notice a failure only through an unexpected value.
  uint8_t v = 0xFF;
  Trk4SpiRead(slot, &v);
  return v;
}

void trkChanSelect(uint8_t slot, uint8_t channel) { cmdWrite(slot, TRK_CMD_CHAN_SEL, chanBit(channel)); }

uint16_t trkPortCount() { return TRK_PORT_COUNT; }

void trkChanWrite(uint8_t slot, uint8_t channel, uint8_t command, uint8_t value) {
  trkChanSelect(slot, channel);
  cmdWrite(slot, command, value);
  Trk4SpiWrite(slot, TRK_CMD_CLOSE);
}

// The names follow the relay, not the loop: on opens the loop, off closes it. The two values
// differ only in bit 2.
void trkRelayOn(uint8_t slot, uint8_t channel) { trkChanWrite(slot, channel, TRK_CMD_IO, TRK_IO_LOOP_OPEN); }
void trkRelayOff(uint8_t slot, uint8_t channel) { trkChanWrite(slot, channel, TRK_CMD_IO, TRK_IO_LOOP_CLOSED); }

int trkReadStatusBit3(uint8_t slot, uint8_t channel) { return (ioRead(slot, channel) & IO_POLARITY) ? 1 : 0; }
// The chip's bit is set when no current flows, hence the inversion. A byte of 0xFF reads as no
// loop current.
int trkReadStatusBit1(uint8_t slot, uint8_t channel) { return (ioRead(slot, channel) & IO_NO_LOOP_CURRENT) ? 0 : 1; }

int trkGetStatusBit(uint8_t slot, uint8_t port) {
  // The status registers lie one address apart per slot, so slot 2 is read at 0x11C00833; a slot
  // or port out of range reports no signal.
  if (port >= 8 || slot > 3) return 0;
  return (vaMemRead(TRK_STATUS_REG + slot) >> port) & 1;
}

void trkSlacReset(uint8_t slot) { Trk4SpiWrite(slot, TRK_CMD_RESET); }

int trkSetupReg70(uint8_t slot) { return writeChecked(slot, TRK_CMD_REG70, 0); }
int trkSetupOpFunc(uint8_t slot, uint8_t pcmLaw) { return writeChecked(slot, TRK_CMD_OP_FUNC, pcmLaw ? 0x7F : 0x3F); }
int trkSetupReg44(uint8_t slot) { return writeChecked(slot, TRK_CMD_REG44, 0x40); }
int trkSetupDevCfg(uint8_t slot) { return writeChecked(slot, TRK_CMD_DEV_CFG, TRK_DEV_CFG_VALUE); }

int trkSetupTimeSlots(uint8_t slot, uint8_t channel, uint8_t base) {
  // Channels take every second time slot from the base, the same for both directions: base 8 gives
  // 8, 10, 12 and 14.
  uint8_t ts = uint8_t(2 * channel + base);
  return writeChecked(slot, TRK_CMD_TX_TS, ts) + writeChecked(slot, TRK_CMD_RX_TS, ts);
}

int Init_trkSLAC(uint8_t slot, uint8_t gainA, uint8_t gainB, uint8_t gainC) {
  const uint8_t* set = trkCoefSetOf(trkCoefIndex(gainA, gainB, gainC));
  if (set == nullptr) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s(%d) Error. No trunk coefficient table.", "Init_trkSLAC", 436);
    // A missing table counts as one mismatch, which is enough to make bring-up or recovery fail.
    return 1;
  }
  return trkCoefSetLoad(slot, set, "Init_trkSLAC", 436);
}

void set_trk_gain_level_4trk(uint8_t slot, uint8_t port, uint8_t gainA, uint8_t gainB, uint8_t gainC) {
  trkChanSelect(slot, port);
  int bad = cmdRead(slot, TRK_CMD_CHAN_SEL) != chanBit(port) ? 1 : 0;
  const uint8_t* set = trkCoefSetOf(trkCoefIndex(gainA, gainB, gainC));
  bad += set != nullptr ? trkCoefSetLoad(slot, set, nullptr, 0) : 1;
  // Uses the law stored by init_4trk, as the caller passes none. recovery_4trk does not store its
  // own.
  bad += trkSetupOpFunc(slot, trkPcmLaw);
  // The method returns nothing, so this line is the only sign of a failed gain load.
  if (bad > 0) ULOG(ULOG_MIN, ULOG_CAT_APP, "%s(%d) Error.", "set_trk_gain_level_4trk", 521);
}

int init_4trk(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam) {
  // Kept for later gain loads, which rewrite the operating-function register. One value serves all
  // slots, so the last bring-up decides it.
  trkPcmLaw = pcmLaw;
  slotPowerUp(slot);
  int failures = trkSetupDevCfg(slot);
  for (uint8_t ch = 0; ch < TRK_PORT_COUNT; ++ch) failures += channelSetUp(slot, ch, pcmLaw, slotPcmParam, true);
  if (failures > 0) return 2;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s(%d) SLOT%d TRK4 init success.", "init_4trk", 246, slot);
  cliPrint("%s(%d) SLOT%d TRK4 init success.", "init_4trk", 247, slot);
  return 1;
}

int recovery_4trk(uint8_t slot, uint8_t pcmLaw, uint8_t slotPcmParam) {
  cliPrint("4TRK Recovery Start");
  // Recovery starts here without power cycling or a SLAC reset. This write is not read back, so it
  // cannot add to the failures.
  cmdWrite(slot, TRK_CMD_DEV_CFG, TRK_DEV_CFG_VALUE);
  int failures = 0;
  for (uint8_t ch = 0; ch < TRK_PORT_COUNT; ++ch) failures += channelSetUp(slot, ch, pcmLaw, slotPcmParam, false);
  if (failures > 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "%s(%d) SLOT%d TRK4 Recovery fail. fail count:%d", "recovery_4trk", 329, slot,
         failures);
    cliPrint("%s(%d) SLOT%d TRK4 Recovery fail. fail count:%d", "recovery_4trk", 330, slot, failures);
    return 2;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "%s(%d) SLOT%d TRK4 Recovery success.", "recovery_4trk", 323, slot);
  cliPrint("%s(%d) SLOT%d TRK4 Recovery success.", "recovery_4trk", 324, slot);
  return 1;
}

int trkGetCfCiStatus(uint8_t slot, char* text, size_t cap) {
  for (uint8_t port = 0; port < TRK_PORT_COUNT; ++port) {
    trkChanSelect(slot, port);
    uint8_t v = cmdRead(slot, TRK_CMD_STATUS);
    Trk4SpiWrite(slot, TRK_CMD_CLOSE);
    // CF wins over CI, and CI is reported when its bit is clear: 0x40 is good, 0x60 gives CF, 0x00
    // gives CI.
    const char* what = (v & STATUS_CF) ? "CF" : (v & STATUS_CI_OK) ? nullptr : "CI";
    if (what == nullptr) continue;
    ULOG(ULOG_MIN, ULOG_CAT_APP, "Slot:%d Port:%d %s", slot, port, what);
    if (text != nullptr && cap > 0) snprintf(text, cap, "Slot:%d Port:%d %s", slot, port, what);
    return 1;
  }
  return 0;
}

void TrkChipEtcvalInit4trk() {
  trkPcmLaw = 0;
  // Gives the loads a table before any country is chosen; trkSelectCoefTable can replace it later.
  trkSelectDefaultTable();
  if (!trkChipLockCreate()) ULOG(ULOG_MIN, ULOG_CAT_APP, "%s(%d) trk4 mutex creation error.", "TrkChipEtcvalInit4trk", 135);
}

void trkNop() {}
