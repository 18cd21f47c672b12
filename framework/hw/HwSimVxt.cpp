/*
 * Simulates line chips that are driven through SPI frames, with a command inbox, two outboxes and
 * a firmware download. vxtSpiWrite and vxtSpiRead unpack a frame into a register access; inbox
 * bytes go to vxtParseInbox, which logs whole commands and lets vxtAnswer fill the command outbox,
 * or to vxtFirmwareBytes while the chip is in download mode. The hwSimVxt functions work on the
 * same chip array from the other side: they pulse resets, show the interrupt lines and turn
 * control words into events or faults. hwSimVxtReset attaches the chips to the SPI controller, so
 * it must run after hwSimSpiReset.
 */
#include "hw/HwSimVxt.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "hw/HwSimPriv.h"
#include "hw/HwSimSpi.h"

namespace {

HwSimVxtChip hwVxt[HW_SIM_VXT_CHIPS];

constexpr uint8_t VXT_FRAME_READ = 0xBE, VXT_FRAME_WRITE = 0x7E;
constexpr uint32_t VXT_RW = 0x80000000u;
constexpr uint32_t VXT_START_EVENT = 0x0900E804u;  // system module, firmware started, 4 bytes
constexpr uint16_t VXT_HOST_CFG_RESET = 0x0082;

// Drops the read bit, the channel and the length, so one table entry answers a command on all
// channels: 0x8905EE04 and 0x8900EE04 both give 0x0900EE00.
uint32_t vxtKey(uint32_t header) { return header & 0x1F00FF00u; }

void vxtPushWords(std::deque<uint8_t>& q, const std::vector<uint32_t>& words) {
  for (uint32_t w : words)
    for (int s = 24; s >= 0; s -= 8) q.push_back(uint8_t(w >> s));
}

void vxtStartEvent(HwSimVxtChip& c) {
  if (!c.noStart) vxtPushWords(c.evtOut, {VXT_START_EVENT, 0});
}

void vxtAnswer(HwSimVxtChip& c, uint32_t header) {
  size_t words = (header & 0xFFu) / 4;
  std::vector<uint32_t> payload;
  // A scripted answer is used up by the next read request, whichever command that carries. A table
  // entry in turn goes before slst and fwVersion.
  if (!c.scripted.empty()) {
    payload = c.scripted.front();
    c.scripted.pop_front();
  } else {
    uint32_t mod = (header >> 13) & 7, ecmd = (header >> 8) & 0x1F;
    auto it = c.table.find(vxtKey(header));
    if (it != c.table.end())
      payload = it->second;
    else if (mod == 7 && ecmd == 14)
      payload = {c.slst};
    else if (mod == 7 && ecmd == 6)
      payload = {c.fwVersion};
  }
  payload.resize(words, 0);
  // Added after the resize while the header keeps its LENGTH, so the outbox holds one word more
  // than the header tells.
  if (c.extraWords > 0) {
    --c.extraWords;
    payload.push_back(0xEEEEEEEEu);
  }
  payload.insert(payload.begin(), header & ~VXT_RW);
  vxtPushWords(c.cmdOut, payload);
}

void vxtParseInbox(HwSimVxtChip& c) {
  while (c.inbox.size() >= 4) {
    uint32_t header = uint32_t(c.inbox[0]) << 24 | uint32_t(c.inbox[1]) << 16 | uint32_t(c.inbox[2]) << 8 | c.inbox[3];
    // LENGTH is rounded up to whole words: 5 payload bytes make 4 + 8 = 12. In a read request it
    // is the size of the wanted answer, so no payload follows.
    size_t len = (header & VXT_RW) ? 4 : 4 + (((header & 0xFFu) + 3) & ~3u);
    // An incomplete command stays in the inbox until later frames bring the rest.
    if (c.inbox.size() < len) return;
    std::vector<uint32_t> cmd;
    for (size_t i = 0; i < len; i += 4)
      cmd.push_back(uint32_t(c.inbox[i]) << 24 | uint32_t(c.inbox[i + 1]) << 16 | uint32_t(c.inbox[i + 2]) << 8 |
                    c.inbox[i + 3]);
    c.inbox.erase(c.inbox.begin(), c.inbox.begin() + long(len));
    c.cmdLog.push_back(cmd);
    if (header & VXT_RW) vxtAnswer(c, header);
  }
}

void vxtFirmwareBytes(HwSimVxtChip& c, const uint8_t* p, size_t n) {
  c.fw.insert(c.fw.end(), p, p + n);
  // A frame carries at most 126 bytes behind its 2-byte header, so the image builds up over many
  // writes. In pieces of 126 the default 81364 bytes take 646 writes, the last with 94 image bytes
  // and 32 beyond.
  if (c.fw.size() < c.fwSize) return;
  unsigned int len = 0;
  EVP_Digest(c.fw.data(), c.fwSize, c.fwHash, &len, EVP_sha256(), nullptr);
  // Bytes past the image are taken as the first command of the new firmware.
  std::vector<uint8_t> rest(c.fw.begin() + long(c.fwSize), c.fw.end());
  c.fw.resize(c.fwSize);
  ++c.fwLoads;
  c.mode = HW_VXT_RUN;
  vxtStartEvent(c);
  c.inbox.insert(c.inbox.end(), rest.begin(), rest.end());
  vxtParseInbox(c);
}

void vxtRegWrite(HwSimVxtChip& c, uint8_t reg, const uint8_t* p, size_t n) {
  if (reg == HW_VXT_CMD_BOX) {
    if (c.mode == HW_VXT_DOWNLOAD) {
      vxtFirmwareBytes(c, p, n);
      return;
    }
    c.inbox.insert(c.inbox.end(), p, p + n);
    vxtParseInbox(c);
    return;
  }
  if (n < 2) return;
  uint16_t v = uint16_t(p[0] << 8 | p[1]);
  if (reg == HW_VXT_HOST_INT2) {
    // Writing a 1 clears that bit: with 0x0006 stored, writing 0x0002 leaves 0x0004.
    c.reg[reg] = uint16_t(c.reg[reg] & ~v);
    return;
  }
  c.reg[reg] = v;
  // Inbox writes count as image bytes from here on, so an older image and any half command have to
  // go first. Both outboxes keep their content.
  if (reg == HW_VXT_HOST_CFG && v == VXT_HOST_CFG_RESET) {
    c.mode = HW_VXT_DOWNLOAD;
    c.fw.clear();
    c.inbox.clear();
    c.resetPending = true;
  }
}

uint16_t vxtRegValue(HwSimVxtChip& c, uint8_t reg) {
  switch (reg) {
    case HW_VXT_HOST_CFG:
      return c.badHostCfg ? 3 : c.reg[reg];
    case HW_VXT_HOST_INT1: {
      uint16_t v = uint16_t((c.evtOut.empty() ? 0 : 1) | (c.resetPending ? 8 : 0));
      // Reading clears the reset bit, whereas the event bit stays until the event outbox is empty.
      c.resetPending = false;
      return v;
    }
    case HW_VXT_HOST_INT2:
      // The overflow fault is added on the read and not stored, so writing a 1 to its bit does not
      // clear it.
      return uint16_t(c.reg[reg] | (c.overflow ? 2 : 0));
    case HW_VXT_CMD_STAT: {
      // Counts 16-bit words, capped at 255 to fit the high byte. A one-word answer is header plus
      // payload, 8 bytes, and shows as 0x0440.
      size_t words = c.cmdOut.size() / 2;
      return uint16_t((words > 0xFF ? 0xFF : words) << 8 | (c.inboxFull ? 0 : 0x40));
    }
    case HW_VXT_EVT_STAT: {
      size_t words = c.evtOut.size() / 2;
      return uint16_t((words > 0xFF ? 0xFF : words) << 8);
    }
    default:
      return c.reg[reg];
  }
}

void vxtRead(HwSimVxtChip& c, uint8_t reg, uint8_t* out, size_t n) {
  // Counts whole reads of any length and returns before the outboxes and HOST_INT1 are touched, so
  // nothing is popped or cleared.
  if (c.ffffReads > 0) {
    --c.ffffReads;
    for (size_t i = 0; i < n; ++i) out[i] = 0xFF;
    return;
  }
  if (reg == HW_VXT_CMD_BOX || reg == HW_VXT_EVT_BOX) {
    std::deque<uint8_t>& q = reg == HW_VXT_CMD_BOX ? c.cmdOut : c.evtOut;
    for (size_t i = 0; i < n; ++i) {
      out[i] = q.empty() ? 0 : q.front();
      if (!q.empty()) q.pop_front();
    }
    return;
  }
  uint16_t v = vxtRegValue(c, reg);
  for (size_t i = 0; i < n; ++i) out[i] = i % 2 == 0 ? uint8_t(v >> 8) : uint8_t(v);
}

void vxtSpiWrite(void* user, const uint8_t* frame, size_t len) {
  HwSimVxtChip& c = *static_cast<HwSimVxtChip*>(user);
  ++c.spiWrites;
  if (!c.present || c.mode == HW_VXT_OFF || len < 3 || frame[0] != VXT_FRAME_WRITE) return;
  vxtRegWrite(c, frame[1], frame + 2, len - 2);
}

void vxtSpiRead(void* user, const uint8_t* header, uint8_t* out, size_t len) {
  HwSimVxtChip& c = *static_cast<HwSimVxtChip*>(user);
  ++c.spiReads;
  if (!c.present || c.mode == HW_VXT_OFF || header[0] != VXT_FRAME_READ) return;  // the bus floats: 0xFF
  vxtRead(c, header[1], out, len);
}

// Restarts the chip but keeps the command log, firmware hash, load count, prepared answers and
// faults. The start event has to come after evtOut is cleared, or it would be lost.
void vxtBoot(HwSimVxtChip& c) {
  c.mode = HW_VXT_RUN;
  for (uint16_t& r : c.reg) r = 0;
  c.inbox.clear();
  c.cmdOut.clear();
  c.evtOut.clear();
  c.fw.clear();
  c.resetPending = false;
  vxtStartEvent(c);
}

uint32_t vxtNum(const std::string& s) { return uint32_t(strtoul(s.c_str(), nullptr, 0)); }

}  // namespace

HwSimVxtChip* hwSimVxt(int chip) { return chip >= 0 && chip < HW_SIM_VXT_CHIPS ? &hwVxt[chip] : nullptr; }

// Leaves the chips running with no start event queued; that comes with a reset pulse or a finished
// download.
void hwSimVxtReset() {
  for (int i = 0; i < HW_SIM_VXT_CHIPS; ++i) {
    hwVxt[i] = HwSimVxtChip{};
    hwVxt[i].present = true;
    hwVxt[i].mode = HW_VXT_RUN;  // powered, boot firmware running
    hwSimSpiAttach(0, uint8_t(i), {&hwVxt[i], vxtSpiWrite, vxtSpiRead});
  }
}

void hwSimVxtInstall(const std::string& iniPath) {
  hwSimVxtReset();
  long chips = hwSimIniNumber(iniPath, "VXT", "CHIPS", HW_SIM_VXT_CHIPS);
  for (int i = 0; i < HW_SIM_VXT_CHIPS; ++i) hwVxt[i].present = i < chips;
  long bad = hwSimIniNumber(iniPath, "VXT", "HOSTCFG_BAD", -1);
  long noStart = hwSimIniNumber(iniPath, "VXT", "NO_START", -1);
  long full = hwSimIniNumber(iniPath, "VXT", "INBOX_FULL", -1);
  for (int i = 0; i < HW_SIM_VXT_CHIPS; ++i) {
    hwVxt[i].badHostCfg = bad == i;
    hwVxt[i].noStart = noStart == i;
    hwVxt[i].inboxFull = full == i;
  }
}

void hwSimVxtEvent(int chip, const std::vector<uint32_t>& words) {
  HwSimVxtChip* c = hwSimVxt(chip);
  if (c != nullptr && c->present) vxtPushWords(c->evtOut, words);
}

int hwSimVxtRegRead(uint32_t phys, uint8_t* value) {
  if (phys != HW_SIM_VXT_IRQ_REG) return 0;
  uint8_t v = 0xFF;
  for (int i = 0; i < HW_SIM_VXT_CHIPS; ++i)
    if (hwVxt[i].present && (!hwVxt[i].evtOut.empty() || hwVxt[i].resetPending)) v = uint8_t(v & ~(1u << i));
  *value = v;
  return 1;
}

void hwSimVxtRegWrite(uint32_t phys, uint8_t value) {
  if (phys < HW_SIM_VXT_RESET_REG || phys >= HW_SIM_VXT_RESET_REG + HW_SIM_VXT_CHIPS) return;
  HwSimVxtChip& c = hwVxt[phys - HW_SIM_VXT_RESET_REG];
  // Boots on the step from 0 to another value. Since resetLast begins at 0xFF, a first write of
  // 0xFF boots nothing.
  if (c.present && c.resetLast == 0 && value != 0) vxtBoot(c);
  if (c.present && value == 0) c.mode = HW_VXT_OFF;
  c.resetLast = value;
}

void hwSimVxtCtl(const std::vector<std::string>& w) {
  if (w.size() < 3) return;
  int chip = int(vxtNum(w[0]));
  HwSimVxtChip* c = hwSimVxt(chip);
  if (c == nullptr) return;
  const std::string& what = w[1];
  // The channel sits in bits 16 to 23 of the header: offhook on channel 3 sends 0x09032204 and 10.
  uint32_t chan = (vxtNum(w[2]) & 0xFF) << 16;
  if (what == "event") {
    std::vector<uint32_t> words;
    for (size_t i = 2; i < w.size(); ++i) words.push_back(vxtNum(w[i]));
    hwSimVxtEvent(chip, words);
  } else if (what == "offhook" || what == "onhook") {
    hwSimVxtEvent(chip, {0x09002204u | chan, what == "offhook" ? 10u : 11u});
  } else if (what == "digit" && w.size() > 3) {
    hwSimVxtEvent(chip, {0x09004004u | chan, 0x10u | (vxtNum(w[3]) & 0xF)});
  } else if (what == "error" && w.size() > 3) {
    hwSimVxtEvent(chip, {0x0900EB04u | chan, vxtNum(w[3])});
  } else if (what == "fault") {
    // For ffff and extra this is a number of reads or answers; the other faults take 0 as off and
    // anything else as on.
    int n = w.size() > 3 ? int(vxtNum(w[3])) : 1;
    const std::string& f = w[2];
    if (f == "hostcfg") c->badHostCfg = n != 0;
    if (f == "nostart") c->noStart = n != 0;
    if (f == "inboxfull") c->inboxFull = n != 0;
    if (f == "overflow") c->overflow = n != 0;
    if (f == "ffff") c->ffffReads = n;
    if (f == "extra") c->extraWords = n;
  }
}

bool hwSimVxtPortOf(uint32_t port, int* chip, uint32_t* chan) {
  // Port 20 is channel 4 of chip 1, port 39 channel 15 of chip 2. From 40 on the outputs are left
  // unset, so callers must check the result.
  if (port >= 40) return false;
  *chip = port < 16 ? 0 : port < 24 ? 1 : 2;
  *chan = port < 16 ? port : port < 24 ? port - 16 : port - 24;
  return true;
}

void hwSimVxtPortCtl(const std::vector<std::string>& w) {
  int chip;
  uint32_t chan;
  if (w.size() < 3 || !hwSimVxtPortOf(vxtNum(w[1]), &chip, &chan)) return;
  const uint32_t lineHdr = 0x09002204u | chan << 16, sigHdr = 0x09004004u | chan << 16;
  if (w[0] == "hook") {
    if (w[2] == "off") hwSimVxtEvent(chip, {lineHdr, 10});
    if (w[2] == "on") hwSimVxtEvent(chip, {lineHdr, 11});
    if (w[2] == "flash") hwSimVxtEvent(chip, {lineHdr, 12});
  } else if (w[0] == "digit") {
    // Each code becomes an event of its own: "digit 20 1 2" sends 0x09044004 with 0x11, then again
    // with 0x12.
    for (size_t i = 2; i < w.size(); ++i) hwSimVxtEvent(chip, {sigHdr, 0x10u | (vxtNum(w[i]) & 0xF)});
  }
}
