/*
 * Simulates a trunk card by decoding the bytes the SPI trunk channel hands over and answering from
 * stored registers mixed with the state of the lines. trkSpiWrite gathers a command and its data;
 * applyWrite then stores them per selected channel, or queueRead fills the queue that trkSpiRead
 * empties byte by byte. Power and reset writes decide whether the card reacts at all, and
 * hwSimTrkCtl sets the lines and faults that later reads show. One global state holds everything;
 * hwSimTrkReset rebuilds it and connects it to slot 0, which has to happen after a hwSimSpiReset,
 * as that drops the connection.
 */
#include "hw/HwSimTrk.h"

#include <cstdlib>

#include "hw/HwSimBoard.h"
#include "hw/HwSimPriv.h"
#include "hw/HwSimSpi.h"

namespace {

HwSimTrk hwTrk;

constexpr uint8_t SLAC_RESET = 0x04, SLAC_DEV_CFG = 0x46, SLAC_CHAN_SEL = 0x4A, SLAC_IO = 0x52, SLAC_STATUS = 0x54,
                  SLAC_ACTIVATE = 0x0E;
constexpr uint8_t IO_RELAY_OPEN = 0x04, IO_NO_LOOP = 0x02, IO_REVERSED = 0x08;
constexpr uint8_t ST_CF = 0x20, ST_CI_OK = 0x40, ST_FIXED = 0x80, ST_WRITTEN = 0x1F;
constexpr size_t TRK_LOG_CAP = 20000;

struct CmdLen {
  uint8_t cmd;
  uint8_t len;
};
// The commands the card's driver uses: control, single-byte registers and
// the coefficient commands.
const CmdLen CMD_LENS[] = {
    {0x04, 0}, {0x06, 0}, {0x0E, 0},  {0x40, 1}, {0x42, 1},  {0x44, 1},  {0x46, 1},  {0x4A, 1},
    {0x50, 1}, {0x52, 1}, {0x54, 1},  {0x60, 1}, {0x70, 1},  {0x80, 2},  {0x82, 2},  {0x84, 10},
    {0x86, 14}, {0x88, 12}, {0x8A, 14}, {0x96, 10}, {0xC8, 15},
};

bool answering() { return hwTrk.present && hwTrk.powered && !hwTrk.inReset; }

// Clears what the device itself holds. Lines, CF and CI faults, scripted answers and the log stay,
// so they can be set up before a driver resets the card.
void slacReset() {
  for (HwSimTrkChan& c : hwTrk.chan) {
    c.reg.clear();
    c.reg[SLAC_IO] = {0xFF};
    c.activations = 0;
  }
  hwTrk.devCfg = 0;
  hwTrk.chanSel = 0;
  hwTrk.need = 0;
  hwTrk.answer.clear();
  ++hwTrk.slacResets;
}

// The byte a channel shows for a read of cmd + 1.
std::vector<uint8_t> readValue(int ch, uint8_t cmd) {
  const HwSimTrkChan& c = hwTrk.chan[ch];
  auto it = c.reg.find(cmd);
  std::vector<uint8_t> v = it != c.reg.end() ? it->second : std::vector<uint8_t>();
  // A register not yet written reads as zeros at the command's full length. The command must be in
  // CMD_LENS, as a length of -1 would become a huge size; trkSpiWrite checks this before it queues
  // a read.
  v.resize(size_t(hwSimTrkCmdLen(cmd)), 0);
  const HwSimTrkLine& l = hwTrk.line[ch];
  if (cmd == SLAC_IO && !v.empty()) {
    bool current = (v[0] & IO_RELAY_OPEN) == 0 && l.exchange;
    // After a reset the stored 0xFF has the relay bit set, so a line of normal polarity reads
    // 0xF7. With 0xFB stored and the exchange holding the loop it reads 0xF1.
    v[0] = uint8_t((v[0] & ~(IO_NO_LOOP | IO_REVERSED)) | (current ? 0 : IO_NO_LOOP) | (l.reversed ? IO_REVERSED : 0));
  }
  if (cmd == SLAC_STATUS && !v.empty())
    v[0] = uint8_t((v[0] & ST_WRITTEN) | ST_FIXED | (c.cf ? ST_CF : 0) | (c.ci ? 0 : ST_CI_OK));
  return v;
}

int firstSelected() {
  // With several channels selected the lowest one answers: mask 0x0A gives channel 1.
  for (int ch = 0; ch < HW_SIM_TRK_CHANS; ++ch)
    if (hwTrk.chanSel & (1u << ch)) return ch;
  return -1;
}

void queueRead(uint8_t readCmd) {
  uint8_t cmd = uint8_t(readCmd - 1);
  hwTrk.answer.clear();
  auto sc = hwTrk.scripted.find(readCmd);
  if (sc != hwTrk.scripted.end() && !sc->second.empty()) {
    // One scripted byte replaces the whole answer, so a driver that reads on past it gets 0xFF
    // from trkSpiRead.
    hwTrk.answer.push_back(sc->second.front());
    sc->second.pop_front();
    return;
  }
  if (cmd == SLAC_DEV_CFG) {
    hwTrk.answer.push_back(hwTrk.devCfg);
  } else if (cmd == SLAC_CHAN_SEL) {
    hwTrk.answer.push_back(hwTrk.chanSel);
  } else {
    int ch = firstSelected();
    std::vector<uint8_t> v = ch >= 0 ? readValue(ch, cmd) : std::vector<uint8_t>(size_t(hwSimTrkCmdLen(cmd)), 0);
    hwTrk.answer.insert(hwTrk.answer.end(), v.begin(), v.end());
  }
}

void applyWrite(uint8_t cmd, const std::vector<uint8_t>& data) {
  if (hwTrk.log.size() >= TRK_LOG_CAP) hwTrk.log.erase(hwTrk.log.begin(), hwTrk.log.begin() + TRK_LOG_CAP / 2);
  // Logged before the command takes effect, so a channel select is recorded with the mask it
  // replaces.
  hwTrk.log.push_back({cmd, hwTrk.chanSel, data});
  if (cmd == SLAC_RESET) {
    slacReset();
    return;
  }
  if (cmd == SLAC_DEV_CFG) {
    hwTrk.devCfg = data[0];
    return;
  }
  if (cmd == SLAC_CHAN_SEL) {
    hwTrk.chanSel = data[0];
    return;
  }
  for (int ch = 0; ch < HW_SIM_TRK_CHANS; ++ch) {
    if (!(hwTrk.chanSel & (1u << ch))) continue;
    if (cmd == SLAC_ACTIVATE) ++hwTrk.chan[ch].activations;
    if (!data.empty()) hwTrk.chan[ch].reg[cmd] = data;
  }
}

void trkSpiWrite(void*, uint8_t value) {
  if (!answering()) return;
  // While data is still due, a byte counts as data even if its value matches a command.
  if (hwTrk.need > 0) {
    hwTrk.data.push_back(value);
    if (--hwTrk.need == 0) applyWrite(hwTrk.cmd, hwTrk.data);
    return;
  }
  // Clearing bit 0 maps a read command to its write command, so 0x53 is looked up as 0x52.
  int len = hwSimTrkCmdLen(uint8_t(value & 0xFE));
  if (len < 0) {
    ++hwTrk.protocolErrors;
    return;
  }
  if (value & 1) {
    queueRead(value);
    return;
  }
  hwTrk.cmd = value;
  hwTrk.data.clear();
  hwTrk.need = size_t(len);
  if (len == 0) applyWrite(value, hwTrk.data);
}

uint8_t trkSpiRead(void*) {
  if (!answering() || hwTrk.answer.empty()) return 0xFF;  // nobody drives the line
  uint8_t v = hwTrk.answer.front();
  hwTrk.answer.pop_front();
  // A read of the empty queue returns earlier, so the count is spent on real answer bytes alone.
  if (hwTrk.corruptBytes > 0) {
    --hwTrk.corruptBytes;
    v ^= HW_SIM_TRK_CORRUPT_MASK;
  }
  return v;
}

bool onOff(const std::string& w, bool* v) {
  if (w == "on" || w == "reversed") *v = true;
  else if (w == "off" || w == "normal") *v = false;
  else return false;
  return true;
}

}  // namespace

HwSimTrk* hwSimTrk() { return &hwTrk; }

int hwSimTrkCmdLen(uint8_t cmd) {
  for (const CmdLen& c : CMD_LENS)
    if (c.cmd == cmd) return c.len;
  return -1;
}

void hwSimTrkReset() {
  hwTrk = HwSimTrk{};
  slacReset();
  // The reset above belongs to power-on and must not show in the count.
  hwTrk.slacResets = 0;
  hwSimSpiAttachTrunk(0, {nullptr, trkSpiWrite, trkSpiRead});
}

void hwSimTrkInstall(const std::string& iniPath) {
  hwSimTrkReset();
  hwTrk.present = hwSimIniNumber(iniPath, "TRK", "PRESENT", 1) != 0;
}

std::vector<uint8_t> hwSimTrkReg(int chan, uint8_t cmd) {
  if (chan < 0 || chan >= HW_SIM_TRK_CHANS) return {};
  auto it = hwTrk.chan[chan].reg.find(cmd);
  return it != hwTrk.chan[chan].reg.end() ? it->second : std::vector<uint8_t>();
}

int hwSimTrkRegRead(uint32_t phys, uint8_t* value) {
  if (phys < HW_SIM_TRK_STATUS_REG || phys > HW_SIM_TRK_STATUS_REG + 3) return 0;
  uint8_t v = 0;
  if (phys == HW_SIM_TRK_STATUS_REG && hwTrk.present)
    for (int p = 0; p < HW_SIM_TRK_CHANS; ++p)
      if (hwTrk.line[p].ring) v = uint8_t(v | 1u << p);
  *value = v;
  return 1;
}

void hwSimTrkRegWrite(uint32_t phys, uint8_t value) {
  if (phys == HW_SIM_SLOT_POWER) {
    ++hwTrk.powerWrites;
    hwTrk.powered = value == 0;
  } else if (phys == HW_SIM_RESET_LINE0) {
    ++hwTrk.resetWrites;
    // The step from 0 to another value resets the SLAC; a repeated 0xFF raises the write count and
    // does nothing more.
    bool release = hwTrk.inReset && value != 0;
    hwTrk.inReset = value == 0;
    if (release) slacReset();
  }
}

void hwSimTrkCtl(const std::vector<std::string>& w) {
  if (w.size() >= 2 && w[0] == "corrupt") {
    hwTrk.corruptBytes = atoi(w[1].c_str());
    return;
  }
  if (w.size() < 3) return;
  int port = atoi(w[0].c_str());
  if (port < 0 || port >= HW_SIM_TRK_CHANS) return;
  HwSimTrkLine& l = hwTrk.line[port];
  if (w[1] == "ring") onOff(w[2], &l.ring);
  else if (w[1] == "loop") onOff(w[2], &l.exchange);
  else if (w[1] == "polarity") onOff(w[2], &l.reversed);
  else if (w[1] == "fault") {
    // One word sets both flags, so cf clears ci and the reverse, and none clears both.
    hwTrk.chan[port].cf = w[2] == "cf";
    hwTrk.chan[port].ci = w[2] == "ci";
  }
}
