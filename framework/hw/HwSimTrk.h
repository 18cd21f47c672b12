// The simulated 4-trunk card in slot 0: one SLAC with four channels behind
// the slot's byte-wide trunk SPI channel (HwSimSpi.h), and the four
// exchange lines it faces.
//
// The SLAC decodes the byte stream: a command byte, then as many data bytes
// as the command takes (hwSimTrkCmdLen).  A write command (even) stores its
// data in every selected channel (channel select 0x4A, bit n = channel n;
// 0x46 device configuration and 0x4A itself belong to the device); a read
// command (its write command + 1) queues the stored bytes for the next
// receptions.  0x04 resets the device, 0x06 and 0x0E take no data.  A
// command byte the SLAC does not know is counted as a protocol error.
//
// What a read shows besides the stored bytes:
//   0x53 (I/O data): bit 1 is 0 while loop current flows (relay bit 2 of
//        the stored byte clear, and the line's exchange holds the loop),
//        bit 3 is 1 while the line's polarity is reversed;
//   0x55: bit 5 set on a CF fault, bit 6 clear on a CI fault, bit 7 set.
// The card status register 0x11C00831 shows the ring signal of line n in
// bit n.
//
// Power and reset: the card answers nothing while slot 0's power register
// (0x11C00819) was last written 0xFF or its reset line (0x11C00815) 0;
// releasing the reset resets the SLAC.  Writes to both are counted.
//
// Faults: read answers replaced per command (scripted bytes), the next
// answer bytes corrupted (bits flipped), CF and CI per channel.
//
// board.ini, section [TRK]: PRESENT 0 takes the card out (default 1).
// board.ctl:
//   trk <port> ring on|off      trk <port> loop on|off (the exchange holds a closed loop)
//   trk <port> polarity normal|reversed     trk <port> fault cf|ci|none
//   trk corrupt <count>                     the next count answer bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

constexpr int HW_SIM_TRK_CHANS = 4;
constexpr uint32_t HW_SIM_TRK_STATUS_REG = 0x11C00831;  // + slot
constexpr uint8_t HW_SIM_TRK_CORRUPT_MASK = 0x01;

// One decoded write: the command, the channels selected, its data.
struct HwSimTrkCmd {
  uint8_t cmd;
  uint8_t chanMask;
  std::vector<uint8_t> data;
};

struct HwSimTrkLine {
  bool ring = false;
  bool exchange = true;  // loop current flows while the relay closes the loop
  bool reversed = false;
};

struct HwSimTrkChan {
  std::map<uint8_t, std::vector<uint8_t>> reg;  // write command -> data last written
  bool cf = false;
  bool ci = false;
  int activations = 0;  // 0x0E writes
};

struct HwSimTrk {
  bool present = true;
  bool powered = true;
  bool inReset = false;
  uint8_t devCfg = 0;
  uint8_t chanSel = 0;
  HwSimTrkChan chan[HW_SIM_TRK_CHANS];
  HwSimTrkLine line[HW_SIM_TRK_CHANS];
  // Decoder state.
  uint8_t cmd = 0;
  size_t need = 0;
  std::vector<uint8_t> data;
  std::deque<uint8_t> answer;
  // Records.
  std::vector<HwSimTrkCmd> log;  // every decoded write, resets included
  int slacResets = 0;
  int protocolErrors = 0;
  int powerWrites = 0;
  int resetWrites = 0;
  // Faults.
  std::map<uint8_t, std::deque<uint8_t>> scripted;  // read command -> answer bytes
  int corruptBytes = 0;
};

HwSimTrk* hwSimTrk();
// Data bytes of a write command, or -1 for a command the SLAC does not know.
int hwSimTrkCmdLen(uint8_t cmd);
// Power-on (card present), attached to slot 0's trunk channel.
void hwSimTrkReset();
void hwSimTrkInstall(const std::string& iniPath);
// The bytes a channel holds for a write command (empty: never written).
std::vector<uint8_t> hwSimTrkReg(int chan, uint8_t cmd);
// The register model's side: the card status register; power and reset.
int hwSimTrkRegRead(uint32_t phys, uint8_t* value);
void hwSimTrkRegWrite(uint32_t phys, uint8_t value);
// One "trk ..." line of board.ctl (without the word "trk").
void hwSimTrkCtl(const std::vector<std::string>& words);
