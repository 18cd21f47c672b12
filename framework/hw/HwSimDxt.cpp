/*
 * Models two line chips on an SPI bus, with their registers, mailboxes, firmware boot and events.
 * SPI frames enter through spiWrite and spiRead; inbox bytes go to the firmware, the table or the
 * command parser, depending on the mode last set through the boot register. Parsed commands leave
 * answers and events in queues held by the chip, which later reads drain. The SPI side, the CPLD
 * registers and the control lines all work on the same chip array, which hwSimDxtReset has to set
 * up first.
 */
#include "hw/HwSimDxt.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "hw/HwSimPriv.h"
#include "hw/HwSimSpi.h"

namespace {

HwSimDxtChip hwDxt[HW_SIM_DXT_CHIPS];
bool hwDxtActive = false;
uint8_t hwDxtResetLast = 0xFF;

constexpr uint8_t FRAME_READ = 0xBE, FRAME_WRITE = 0x7E;
constexpr uint16_t CMD1_RW = 0x8000;
constexpr uint16_t BOOT_READY = 0x0010, BOOT_RUNNING = 0x0040;
constexpr uint16_t ANSWER_FILL = 0xA5A5;
constexpr uint16_t INBOX_FREE_WORDS = 0x40;

// Drops the read flag and the length but keeps the channel, so a read finds what a write stored:
// 0x8601, 0x6203 and 0x0601, 0x6204 both give 0x06016200.
uint32_t key(uint16_t cmd1, uint16_t cmd2) { return uint32_t(cmd1 & ~CMD1_RW & 0x1F0F) << 16 | (cmd2 & 0xFF00); }
uint32_t kind(uint16_t cmd, uint16_t mod, uint16_t ecmd) { return uint32_t(cmd) << 24 | uint32_t(mod << 13 | ecmd << 8); }
uint32_t kindOf(uint16_t cmd1, uint16_t cmd2) { return key(cmd1, cmd2) & 0x1F00FF00u; }

void pushWords(std::deque<uint8_t>& q, const std::vector<uint16_t>& words) {
  for (uint16_t w : words) {
    q.push_back(uint8_t(w >> 8));
    q.push_back(uint8_t(w));
  }
}

// Takes the payload from one source by precedence, then fits it to the requested length: LENGTH 5
// asks for (5 + 1) / 2 = 3 words, so longer payloads are cut and shorter ones padded. A scripted
// answer is used up whatever command asked.
void answer(HwSimDxtChip& c, uint16_t cmd1, uint16_t cmd2) {
  size_t words = ((cmd2 & 0xFFu) + 1) / 2;
  std::vector<uint16_t> payload;
  auto it = c.written.find(key(cmd1, cmd2));
  if (!c.scripted.empty()) {
    payload = c.scripted.front();
    c.scripted.pop_front();
  } else if (kindOf(cmd1, cmd2) == kind(1, 0, 0)) {
    payload = {uint16_t(c.revision << 10), 0, uint16_t(c.capability ? 0x0008 : 0)};
  } else if (it != c.written.end()) {
    payload = it->second;
  }
  payload.resize(words, ANSWER_FILL);
  // Added after the resize, so the answer is longer than the LENGTH in its header.
  if (c.extraWords > 0) {
    --c.extraWords;
    payload.push_back(0xEEEE);
  }
  payload.insert(payload.begin(), {uint16_t(cmd1 & ~CMD1_RW), cmd2});
  pushWords(c.cmdOut, payload);
}

// Collects one chunk of a caller-ID message. Bit 0 of the third word marks an odd byte count:
// LENGTH 6, less the 2 bytes of that word, less 1, leaves 3 bytes, the last one from a high byte.
void cidChunk(HwSimDxtChip& c, uint16_t chan, const std::vector<uint16_t>& cmd) {
  if (!c.autoCid || cmd.size() < 3) return;
  size_t len = cmd[1] & 0xFF;
  size_t count = len >= 2 ? len - 2 - (cmd[2] & 1) : 0;
  std::vector<uint8_t>& got = c.cidBytes[chan & 1];
  for (size_t i = 0; i < count && 3 + i / 2 < cmd.size(); ++i)
    got.push_back(i % 2 == 0 ? uint8_t(cmd[3 + i / 2] >> 8) : uint8_t(cmd[3 + i / 2]));
  // got[1] is the message's own length byte; with 4 there, the message is complete at 4 + 3 = 7
  // bytes.
  bool drained = got.size() >= 2 && got.size() >= size_t(got[1]) + 3;
  // The chip number is worked out from the address, so c has to be an element of hwDxt and not a
  // copy.
  hwSimDxtEvent(int(&c - hwDxt), {uint16_t(0x0700 | (chan & 1)), 0x0404, 0, uint16_t(drained ? 0x0001 : 0x0002)});
}

// Reacts to the change from off to on; a repeated on command would otherwise throw away the bytes
// collected so far.
void cidSwitch(HwSimDxtChip& c, uint16_t chan, const std::vector<uint16_t>& cmd, bool wasOn) {
  bool on = cmd.size() > 2 && (cmd[2] & 0x8000);
  if (!c.autoCid || !on || wasOn) return;
  c.cidBytes[chan & 1].clear();
  hwSimDxtEvent(int(&c - hwDxt), {uint16_t(0x0700 | (chan & 1)), 0x0404, 0, 0x0002});
}

void command(HwSimDxtChip& c, const std::vector<uint16_t>& cmd) {
  c.cmdLog.push_back(cmd);
  uint16_t cmd1 = cmd[0], cmd2 = cmd[1], chan = cmd1 & 0xF;
  if (cmd1 & CMD1_RW) {
    answer(c, cmd1, cmd2);
    return;
  }
  auto& last = c.written[key(cmd1, cmd2)];
  // Has to be read before assign replaces the previous payload of this command and channel.
  bool wasOn = last.size() > 0 && (last[0] & 0x8000);
  last.assign(cmd.begin() + 2, cmd.end());
  uint32_t k = kindOf(cmd1, cmd2);
  if (k == kind(6, 3, 2)) cidSwitch(c, chan, cmd, wasOn);
  if (k == kind(6, 3, 9)) cidChunk(c, chan, cmd);
}

void parseInbox(HwSimDxtChip& c) {
  while (c.inbox.size() >= 4) {
    uint16_t cmd1 = uint16_t(c.inbox[0] << 8 | c.inbox[1]), cmd2 = uint16_t(c.inbox[2] << 8 | c.inbox[3]);
    // A write's payload is rounded up to whole words: LENGTH 3 takes 4 + 4 = 8 bytes, as LENGTH 4
    // does. An unfinished command waits in the inbox for the next write.
    size_t len = (cmd1 & CMD1_RW) ? 4 : 4 + (((cmd2 & 0xFFu) + 1) & ~1u);
    if (c.inbox.size() < len) return;
    std::vector<uint16_t> cmd;
    for (size_t i = 0; i < len; i += 2) cmd.push_back(uint16_t(c.inbox[i] << 8 | c.inbox[i + 1]));
    c.inbox.erase(c.inbox.begin(), c.inbox.begin() + long(len));
    command(c, cmd);
  }
}

// A group of four may be split over several writes, so fwWire carries the open group from call to
// call. The size is tested once per call, after its bytes are in.
void firmwareBytes(HwSimDxtChip& c, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    c.fwWire.push_back(p[i]);
    if (c.fwWire.size() < 4) continue;
    c.fw.insert(c.fw.end(), {c.fwWire[2], c.fwWire[3], c.fwWire[0], c.fwWire[1]});
    c.fwWire.clear();
  }
  if (c.fw.size() != HW_SIM_DXT_FW_A && c.fw.size() != HW_SIM_DXT_FW_B) return;
  unsigned int len = 0;
  EVP_Digest(c.fw.data(), c.fw.size(), c.fwHash, &len, EVP_sha256(), nullptr);
  ++c.fwLoads;
}

// The sum wraps at 16 bits, so 0xFFFF plus 0x0002 gives 0x0001. It starts from 0 after boot value
// 6, or from a value written to BOOT_CSUM.
void tableWords(HwSimDxtChip& c, const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) {
    uint16_t w = uint16_t(p[i] << 8 | p[i + 1]);
    c.tableWords.push_back(w);
    c.csum = uint16_t(c.csum + w);
  }
}

// A download also empties the inbox, or a half-received command would be joined to the first
// command bytes after it. The other values leave running as it was, so a table load does not stop
// started firmware.
void bootWrite(HwSimDxtChip& c, uint16_t v) {
  c.reg[HW_DXT_BOOT] = v;
  if (v == 3) {
    c.mode = HW_DXT_DOWNLOAD;
    c.running = false;
    c.bootStateReads = 0;
    c.fw.clear();
    c.fwWire.clear();
    c.inbox.clear();
  } else if (v == 6) {
    c.mode = HW_DXT_TABLE;
    c.tableWords.clear();
    c.csum = 0;
  } else {
    c.mode = HW_DXT_RUN;
  }
}

void regWrite(HwSimDxtChip& c, uint8_t reg, const uint8_t* p, size_t n) {
  if (reg == HW_DXT_CMD_BOX) {
    if (c.mode == HW_DXT_DOWNLOAD) {
      firmwareBytes(c, p, n);
    } else if (c.mode == HW_DXT_TABLE) {
      tableWords(c, p, n);
    } else {
      c.inbox.insert(c.inbox.end(), p, p + n);
      parseInbox(c);
    }
    return;
  }
  if (n < 2) return;
  uint16_t v = uint16_t(p[0] << 8 | p[1]);
  switch (reg) {
    case HW_DXT_BOOT:
      bootWrite(c, v);
      break;
    case HW_DXT_MBX_ERR:
      // Writing a 1 clears that error bit: 0x0005 becomes 0x0004 after a write of 0x0001.
      c.reg[reg] = uint16_t(c.reg[reg] & ~v);
      break;
    case HW_DXT_MBX_CTRL:
      if (v & 1) {
        c.inbox.clear();
        ++c.mbxResets;
      }
      c.reg[reg] = c.mbxStuck ? 1 : 0;  // the reset is done at once
      break;
    case HW_DXT_BOOT_CSUM:
      c.csum = v;
      break;
    default:
      c.reg[reg] = v;
  }
}

// Reading this register moves the boot forward: the read that meets the start condition also
// switches to run mode, and inbox bytes are parsed as commands from then on. With startAfterReads
// at 3, two reads give 0 and the third 0x40, however much was loaded.
uint16_t bootState(HwSimDxtChip& c) {
  if (c.mode == HW_DXT_DOWNLOAD) {
    ++c.bootStateReads;
    if (c.noStart) return 0;
    bool complete = c.fw.size() == HW_SIM_DXT_FW_A || c.fw.size() == HW_SIM_DXT_FW_B;
    if (c.startAfterReads > 0 ? c.bootStateReads >= c.startAfterReads : complete) {
      c.running = true;
      c.mode = HW_DXT_RUN;
    }
  }
  return c.running ? BOOT_RUNNING : 0;
}

uint16_t regValue(HwSimDxtChip& c, uint8_t reg) {
  switch (reg) {
    case HW_DXT_BOOT:
      return c.bootFault ? 0xFFFF : c.notReady ? 0 : BOOT_READY;
    case HW_DXT_BOOT_STATE:
      return bootState(c);
    case HW_DXT_BOOT_CSUM:
      return uint16_t(c.csum + (c.badCsum ? 1 : 0));
    case HW_DXT_INT:
      return uint16_t((c.evtOut.empty() ? 0 : 0x4000) | (c.reg[HW_DXT_MBX_ERR] != 0 ? 1 : 0));
    case HW_DXT_CMD_STAT: {
      if (c.statValue >= 0) return uint16_t(c.statValue);
      size_t words = c.cmdOut.size() / 2;
      // The word count is capped at 255 to stay inside the high byte; the low byte is the free
      // inbox space. An answer of 3 words reads 0x0340.
      return uint16_t((words > 0xFF ? 0xFF : words) << 8 | (c.inboxFull ? 1 : INBOX_FREE_WORDS));
    }
    case HW_DXT_EVT_STAT: {
      size_t words = c.evtOut.size() / 2;
      return uint16_t((words > 0xFF ? 0xFF : words) << 8);
    }
    default:
      return c.reg[reg];
  }
}

void regRead(HwSimDxtChip& c, uint8_t reg, uint8_t* out, size_t n) {
  if (reg == HW_DXT_CMD_BOX || reg == HW_DXT_EVT_BOX) {
    std::deque<uint8_t>& q = reg == HW_DXT_CMD_BOX ? c.cmdOut : c.evtOut;
    for (size_t i = 0; i < n; ++i) {
      out[i] = q.empty() ? 0 : q.front();
      if (!q.empty()) q.pop_front();
    }
    return;
  }
  // Fetched once per transfer, so a longer read repeats the same value and counts as one read of
  // BOOT_STATE.
  uint16_t v = regValue(c, reg);
  for (size_t i = 0; i < n; ++i) out[i] = i % 2 == 0 ? uint8_t(v >> 8) : uint8_t(v);
}

void spiWrite(void* user, const uint8_t* frame, size_t len) {
  HwSimDxtChip& c = *static_cast<HwSimDxtChip*>(user);
  ++c.spiWrites;
  if (!c.present || c.mode == HW_DXT_OFF || len < 3 || frame[0] != FRAME_WRITE) return;
  regWrite(c, uint8_t(frame[1] & 0xFE), frame + 2, len - 2);
}

void spiRead(void* user, const uint8_t* header, uint8_t* out, size_t len) {
  HwSimDxtChip& c = *static_cast<HwSimDxtChip*>(user);
  ++c.spiReads;
  if (!c.present || c.mode == HW_DXT_OFF || header[0] != FRAME_READ) return;  // the bus floats: 0xFF
  regRead(c, uint8_t(header[1] & 0xFE), out, len);
}

// Power-on of the boot loader: registers, mailboxes and downloads cleared;
// the settings of the test or board.ini stay.
void boot(HwSimDxtChip& c) {
  // The command log, scripted answers and load count are left alone, so they can still be examined
  // after a reset.
  c.mode = HW_DXT_RUN;
  for (uint16_t& r : c.reg) r = 0;
  c.inbox.clear();
  c.cmdOut.clear();
  c.evtOut.clear();
  c.fw.clear();
  c.fwWire.clear();
  c.running = false;
  c.bootStateReads = 0;
  c.written.clear();
}

bool chipIrq(const HwSimDxtChip& c) { return c.present && (!c.evtOut.empty() || c.reg[HW_DXT_MBX_ERR] != 0); }

uint32_t num(const std::string& s) { return uint32_t(strtoul(s.c_str(), nullptr, 0)); }

// Flag faults are switched off by 0, while stat and extra use n itself; a negative stat brings
// back the computed CMD_BOX_STAT.
void fault(HwSimDxtChip& c, const std::string& f, int n) {
  if (f == "notready") c.notReady = n != 0;
  if (f == "nostart") c.noStart = n != 0;
  if (f == "inboxfull") c.inboxFull = n != 0;
  if (f == "stat") c.statValue = n;
  if (f == "extra") c.extraWords = n;
  if (f == "csum") c.badCsum = n != 0;
  if (f == "boot") c.bootFault = n != 0;
}

}  // namespace

HwSimDxtChip* hwSimDxt(int chip) { return chip >= 0 && chip < HW_SIM_DXT_CHIPS ? &hwDxt[chip] : nullptr; }

bool hwSimDxtActive() { return hwDxtActive; }

void hwSimDxtReset() {
  hwDxtActive = true;
  hwDxtResetLast = 0xFF;
  for (int i = 0; i < HW_SIM_DXT_CHIPS; ++i) {
    hwDxt[i] = HwSimDxtChip{};
    hwDxt[i].present = true;
    hwDxt[i].mode = HW_DXT_RUN;
    hwSimSpiAttach(0, uint8_t(i), {&hwDxt[i], spiWrite, spiRead});
  }
  hwSimSpiAttach(0, HW_SIM_DXT_CHIPS, {nullptr, nullptr, nullptr});
}

// Nothing is detached from the SPI side here; a default chip has present false, which makes
// spiWrite and spiRead ignore their frames.
void hwSimDxtRemove() {
  hwDxtActive = false;
  hwDxtResetLast = 0xFF;
  for (HwSimDxtChip& c : hwDxt) c = HwSimDxtChip{};
}

void hwSimDxtInstall(const std::string& iniPath) {
  // Has to come first, because it puts revision, capability and autoCid back to their defaults.
  hwSimDxtReset();
  long rev = hwSimIniNumber(iniPath, "DXT", "REVISION", 2);
  long cap = hwSimIniNumber(iniPath, "DXT", "CAPABILITY", 1);
  long cid = hwSimIniNumber(iniPath, "DXT", "AUTO_CID", 0);
  for (HwSimDxtChip& c : hwDxt) {
    c.revision = uint16_t(rev);
    c.capability = cap != 0;
    c.autoCid = cid != 0;
  }
}

void hwSimDxtEvent(int chip, const std::vector<uint16_t>& words) {
  HwSimDxtChip* c = hwSimDxt(chip);
  if (c != nullptr && c->present) pushWords(c->evtOut, words);
}

// The low byte of 0x0104 is the length of the two words after it. Off-hook on channel 1 becomes
// 0x0701, 0x0104, 0x0000, 0x0002.
void hwSimDxtLineEvent(int chip, int chan, uint16_t bits) {
  hwSimDxtEvent(chip, {uint16_t(0x0700 | (chan & 0xF)), 0x0104, 0, bits});
}

void hwSimDxtDigitEvent(int chip, int chan, uint8_t code) {
  hwSimDxtEvent(chip, {uint16_t(0x0700 | (chan & 0xF)), 0x0504, 0, code});
}

void hwSimDxtSysEvent(int chip, uint16_t bits) { hwSimDxtEvent(chip, {0x0700, 0x0204, 0, bits}); }

int hwSimDxtRegRead(uint32_t phys, uint8_t* value) {
  if (!hwDxtActive) return 0;
  if (phys == HW_SIM_DXT_CARD_REG) {
    *value = HW_SIM_DXT_CARD;
    return 1;
  }
  if (phys != HW_SIM_DXT_SUMMARY_REG && phys != HW_SIM_DXT_CHIP_REG) return 0;
  // Bits are active low: with chip 1 waiting, the chip register reads 0xFD and the summary 0xFE;
  // with none waiting, both read 0xFF.
  uint8_t chips = 0xFF;
  for (int i = 0; i < HW_SIM_DXT_CHIPS; ++i)
    if (chipIrq(hwDxt[i])) chips = uint8_t(chips & ~(1u << i));
  *value = phys == HW_SIM_DXT_CHIP_REG ? chips : chips == 0xFF ? 0xFF : 0xFE;
  return 1;
}

// Writing 0 turns the chips off, and the next nonzero value boots them; a change between nonzero
// values does nothing. The old value is replaced after the loop, so both chips see the same
// change.
void hwSimDxtRegWrite(uint32_t phys, uint8_t value) {
  if (!hwDxtActive || phys != HW_SIM_DXT_RESET_REG) return;
  for (HwSimDxtChip& c : hwDxt) {
    if (!c.present) continue;
    if (hwDxtResetLast == 0 && value != 0) boot(c);
    if (value == 0) c.mode = HW_DXT_OFF;
  }
  hwDxtResetLast = value;
}

void hwSimDxtCtl(const std::vector<std::string>& w) {
  if (w.size() < 2) return;
  HwSimDxtChip* c = hwSimDxt(int(num(w[0])));
  if (c == nullptr) return;
  int chip = int(num(w[0]));
  const std::string& what = w[1];
  // Without a third word the channel is 0. The event and fault branches read w[2] themselves, as
  // it is no channel there.
  int chan = w.size() > 2 ? int(num(w[2])) : 0;
  if (what == "event") {
    std::vector<uint16_t> words;
    for (size_t i = 2; i < w.size(); ++i) words.push_back(uint16_t(num(w[i])));
    hwSimDxtEvent(chip, words);
  } else if (what == "offhook" || what == "onhook") {
    hwSimDxtLineEvent(chip, chan, what == "offhook" ? 0x0002 : 0x0001);
  } else if (what == "digit" && w.size() > 3) {
    hwSimDxtDigitEvent(chip, chan, uint8_t(num(w[3])));
  } else if (what == "sleep") {
    hwSimDxtSysEvent(chip, 0x0004);
  } else if (what == "fault" && w.size() > 2) {
    fault(*c, w[2], w.size() > 3 ? int(num(w[3])) : 1);
  }
}
