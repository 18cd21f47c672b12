#include "vxt_init.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "chip_deadline.h"
#include "cli.h"
#include "fwfile.h"
#include "ulog/ULog.h"
#include "va_mem.h"
#include "vxt.h"
#include "vxt_bbd.h"
#include "vxt_event.h"
#include "vxt_feature.h"

namespace {

constexpr int FLAG_ROUNDS = 100;
constexpr size_t FW_PIECE = 64;
constexpr uint16_t HOST_CFG_READY = 0x0002, HOST_CFG_RESET = 0x0082;
constexpr uint16_t IEN1_VALUE = 0x801F, IEN2_VALUE = 0x0003;
constexpr uint32_t BIT31 = 1u << 31, BIT30 = 1u << 30;

void sleepMs(uint32_t ms) { vxtSleepUs(ms * 1000); }

// Waits for flag bits of the chip while serving the chips' events; false
// after the rounds or past the deadline.
bool waitFlag(int chip, uint32_t flag) {
  for (int i = 0; i < FLAG_ROUNDS; ++i) {
    sleepMs(1);
    vxtPollChips();
    if (vxtChips[chip].flags & flag) return true;
    if (vornChipPastDeadline()) break;
  }
  return false;
}

int fail(const char* fmt, int chip) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, fmt, chip);
  return 2;
}

VxtCmd cmd(uint32_t hdr, std::initializer_list<uint32_t> payload = {}) {
  VxtCmd c = {};
  c.w[0] = hdr;
  size_t i = 1;
  for (uint32_t w : payload) c.w[i++] = w;
  return c;
}

int send(int chip, VxtCmd& c) { return vxtCmdExec(chip, &c, vxtHdrLen(c.w[0]), nullptr, 0); }

// Steps 3.3 to 3.18 of one chip; 1 or 2.
int chipBringUp(int chip, uint8_t cardType, uint8_t pcmLaw, uint8_t firstTs, const uint32_t times[4],
                const std::vector<uint8_t>& fw, const std::vector<uint8_t>& bbd) {
  uint16_t v = 0;
  if (vxtRegWrite16(chip, VXT_HOST_CFG, HOST_CFG_READY) != 0) return fail("[SP] VXT CHIP 0x%02X RegWrite Error.", chip);
  if (vxtRegRead16(chip, VXT_HOST_CFG, &v) != 0) return fail("[SP] VXT CHIP 0x%02X RegRead Error.", chip);
  if (v != HOST_CFG_READY) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP:0x%02X HOST is not Ready. HOST_CFG Read:0x%02X", chip, v);
    return 2;
  }
  if (vxtRegWrite16(chip, VXT_IEN1, IEN1_VALUE) != 0) return fail("[SP] VXT CHIP 0x%02X IEN1 Set Error.", chip);
  if (vxtRegWrite16(chip, VXT_IEN2, IEN2_VALUE) != 0) return fail("[SP] VXT CHIP 0x%02X IEN2 Set Error.", chip);
  if (!waitFlag(chip, VXT_FLAG_FW_STARTED)) return 2;
  if (vxtRegWrite16(chip, VXT_HOST_CFG, HOST_CFG_RESET) != 0) return fail("[SP] VXT CHIP 0x%02X CFG Set Error.", chip);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP:0x%02X Reset for FW triggered.", chip);
  cliPrint("[VXT] CHIP:0x%02X Reset for FW triggered.", chip);
  if (!waitFlag(chip, VXT_FLAG_RESET)) return 2;
  if (vxtFwDownload(chip, fw.data(), fw.size()) != 0 || vornChipPastDeadline())
    return fail("[SP] VXT CHIP 0x%02X Firmware Download Error.", chip);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[SP] VXT CHIP 0x%02X Firmware Download Complete.", chip);
  if (!waitFlag(chip, VXT_FLAG_FW_STARTED)) return 2;
  if (vxtFwVersionRead(chip) != 0) return fail("[SP] VXT CHIP 0x%02X FW Version Read Error.", chip);
  sleepMs(1);
  if (vxtBbdDownload(chip, cardType, bbd.data(), bbd.size()) != 0 || vornChipPastDeadline())
    return fail("[SP] VXT CHIP 0x%02X BBD Download Error.", chip);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[SP] VXT CHIP 0x%02X BBD Download Complete.", chip);
  sleepMs(1);
  vxtBuildCommandSets(chip, cardType, pcmLaw);
  if (vxtPcmInit(chip, cardType, firstTs) != 0) return fail("CHIP 0x%02X PCM Configuration Error.", chip);
  if (vxtLineInit(chip, cardType, times[0], times[1], times[2], times[3]) != 0)
    return fail("CHIP 0x%02X Line Init error", chip);
  if (vxtSigInit(chip, cardType) != 0) return fail("CHIP 0x%02X SIG Init error", chip);
  if (vxtErrEventEnable(chip, cardType) != 0) return fail("CHIP 0x%02X Error Event Enable Set Error.", chip);
  if (vornChipPastDeadline()) return fail("[VXT] CHIP 0x%02X bring-up past its deadline", chip);
  vxtChips[chip].flags |= VXT_FLAG_CONFIGURED;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[SP] VXT CHIP 0x%02X Channel Configuration Complete.", chip);
  cliPrint("[SP] VXT CHIP 0x%02X Channel Configuration Complete.", chip);
  sleepMs(1);
  sleepMs(200);
  return 1;
}

// One chip of the card: its images, the slot register before chip 0, the
// reset pulse and the chip's steps; 1 or 2.  The images are checked again
// for every chip: a file changed between two chips fails the card rather
// than loading a mix.
int slotChip(uint8_t slot, uint8_t cardType, uint8_t pcmLaw, uint8_t firstTs, const uint32_t times[4], int chip) {
  std::vector<uint8_t> fw, bbd;
  auto fwCheck = [](const uint8_t*, size_t, std::string*) { return 1; };
  if (!fwImageLoad(VXT_FW_FILE, VXT_FW_SIZE, fwCheck, &fw) || !vxtBbdLoadInUse(&bbd)) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "SLOT:0x%02X VXT images not usable: card left untouched", slot);
    return 2;
  }
  if (chip == 0) {
    vaMemWrite(VXT_SLOT_REG + slot, 0x00);
    sleepMs(100);
  }
  vaMemWrite(VXT_RESET_REG + uint32_t(chip), 0x00);
  sleepMs(100);
  vaMemWrite(VXT_RESET_REG + uint32_t(chip), 0xFF);
  sleepMs(100);
  memset(&vxtChips[chip], 0, sizeof vxtChips[chip]);
  return chipBringUp(chip, cardType, pcmLaw, firstTs, times, fw, bbd);
}

}  // namespace

void vxtBuildCommandSets(int chip, uint8_t cardType, uint8_t pcmLaw) {
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    uint32_t c = uint32_t(ch);
    VxtChanCmds& k = vxtChips[chip].ch[ch];
    VxtCmd cadence = k.ringCadence;  // filled by the BBD download
    k.lineMode = cmd(VXT_RW | vxtHdr(1, 0, 7, c, 4), {0});
    k.hookDisc = cmd(vxtHdr(6, 1, 5, c, 20));
    k.gain = cmd(vxtHdr(1, 0, 14, c, 4), {0});
    k.evtNotif = cmd(vxtHdr(6, 1, 7, c, 4), {0});
    k.lineCoefA = cmd(vxtHdr(1, 0, 5, c, 20));
    k.lineCoefB = cmd(vxtHdr(1, 0, 4, c, 24));
    k.ringCadence = cmd(vxtHdr(1, 0, 6, c, 8), {cadence.w[1], cadence.w[2]});
    k.dtmfGen = cmd(vxtHdr(6, 2, 3, c, 4), {0});
    k.dtmfAtgData = cmd(vxtHdr(6, 6, 11, c, 20));
    k.dtmfAtgCoef = cmd(vxtHdr(6, 6, 10, c, 8), {0x0D0D0000u, 0});
    k.dtmfCntl = cmd(vxtHdr(6, 2, 4, c, 4), {0x18000000u});
    k.dtmfrCoeff = cmd(vxtHdr(6, 6, 12, c, 4), {0xD81C2000u});
    k.cidsCtrl = cmd(vxtHdr(6, 2, 2, c, 4), {0x30000000u});
    k.cidsCoef = cmd(vxtHdr(6, 6, 8, c, 8), {0x25A5012Cu, 0x00B40014u});
    k.cidsmCtrl = cmd(vxtHdr(6, 7, 23, c, 4), {0});
    k.cidsmCfg = cmd(vxtHdr(6, 7, 24, c, 12), {0x06020000u, 0x03020000u, 0x0C000000u});
    k.cidsmBuf = cmd(vxtHdr(6, 7, 25, c, 0));
    k.pcmChan = cmd(vxtHdr(6, 0, 1, c, 12), {BIT31 | (pcmLaw == 0 ? 2u : 3u) << 28, 0, 0});
  }
}

int vxtFwDownload(int chip, const uint8_t* image, size_t len) {
  for (size_t off = 0; off < len; off += FW_PIECE) {
    size_t piece = len - off < FW_PIECE ? len - off : FW_PIECE;
    if (vxtInboxWrite(chip, image + off, piece) != 0 || vornChipPastDeadline()) return VXT_ERR_FW;
  }
  return 0;
}

int vxtFwVersionRead(int chip) {
  VxtCmd req = cmd(vxtHdr(6, 7, 6, 0, 4));
  VxtCmd answer = {};
  int r = vxtCmdExec(chip, &req, 0, &answer, 4);
  if (r != 0) return r;
  uint32_t w = answer.w[1];
  uint8_t* v = vxtChips[chip].fwVer;
  v[0] = uint8_t(w >> 24);
  v[1] = uint8_t(w >> 16);
  v[2] = uint8_t(w >> 12 & 0xF);
  v[3] = uint8_t(w >> 8 & 0xF);
  v[4] = uint8_t(w);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "VXT CHIP %d FW VER. %02X.%02X.%02X.%02X.%02X", chip, v[0], v[1], v[2], v[3], v[4]);
  return 0;
}

int vxtPcmInit(int chip, uint8_t cardType, uint8_t firstTs) {
  VxtCmd cfg = cmd(vxtHdr(6, 0, 0, 0, 4), {0x89010000u});
  int r = send(chip, cfg);
  if (r != 0) ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP 0x%02X PCM Cfg Error.", chip);
  int offset = 0;
  for (int lower = 0; lower < chip; ++lower) offset += vxtChanCount(cardType, lower);
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    VxtCmd& p = vxtChips[chip].ch[ch].pcmChan;
    uint32_t ts = uint8_t(firstTs + offset + ch);
    p.w[1] = (p.w[1] & 0xFFFF0000u) | ts << 8 | ts;
    if (!vxtChanPresent(chip, ch)) continue;
    r = send(chip, p);
    if (r != 0) ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP 0x%02X ch 0x%02X PCM CHAN Set Error.", chip, ch);
  }
  return r;
}

int vxtLineInit(int chip, uint8_t cardType, uint32_t hookOnMs, uint32_t hookOffMs, uint32_t flashMinMs,
                uint32_t flashMaxMs) {
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    if (!vxtChanPresent(chip, ch)) continue;
    sleepMs(5);
    VxtChanCmds& k = vxtChips[chip].ch[ch];
    k.lineMode.w[0] &= ~VXT_RW;
    k.lineMode.w[1] = (k.lineMode.w[1] & ~0x000F0000u) | 2u << 16;
    int r = send(chip, k.lineMode);
    if (r != 0) return r;
    k.evtNotif.w[1] &= ~BIT31;
    if (send(chip, k.evtNotif) != 0)
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X Event notificator Set Error.", chip, ch);
    VxtCmd& h = k.hookDisc;
    h.w[1] |= BIT30;
    h.w[2] = 30u << 16 | (flashMinMs & 0xFFFF);
    h.w[3] = 80u << 16 | (flashMaxMs & 0xFFFF);
    h.w[4] = 30u << 16 | 80u;
    h.w[5] = (hookOffMs & 0xFFFF) << 16 | (hookOnMs & 0xFFFF);
    h.w[1] |= BIT31;
    if ((r = send(chip, h)) != 0) {
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X Hook Discriminator Set Error.", chip, ch);
      return r;
    }
    vxtDtmfRecvCtrl(chip, ch, 1);
  }
  return 0;
}

int vxtSigInit(int chip, uint8_t cardType) {
  struct Step {
    VxtCmd VxtChanCmds::*cmd;
    const char* fail;
  };
  static const Step STEPS[] = {
      {&VxtChanCmds::cidsCtrl, "CHIP:0x%02X Ch:0x%02X CIDS CTRL Set Error."},
      {&VxtChanCmds::cidsCoef, "CHIP:0x%02X Ch:0x%02X CIDS Coef Set Error."},
      {&VxtChanCmds::cidsmCfg, "CHIP:0x%02X Ch:0x%02X CIDSM Configure Error."},
      {&VxtChanCmds::dtmfGen, "CHIP:0x%02X Ch:0x%02X fw_sig_dtmfgen Set Error."},
      {&VxtChanCmds::dtmfAtgData, "CHIP:0x%02X Ch:0x%02X fw_sig_dtmfatg_data Error."},
      {&VxtChanCmds::dtmfAtgCoef, "CHIP:0x%02X Ch:0x%02X fw_sig_dtmfatg_coef Error."},
  };
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    if (!vxtChanPresent(chip, ch)) continue;
    for (const Step& s : STEPS) {
      int r = send(chip, vxtChips[chip].ch[ch].*s.cmd);
      if (r != 0) {
        ULOG(ULOG_DEB2, ULOG_CAT_APP, s.fail, chip, ch);
        return r;
      }
    }
  }
  return 0;
}

int vxtErrEventEnable(int chip, uint8_t cardType) {
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    if (!vxtChanPresent(chip, ch)) continue;
    VxtCmd c = cmd(vxtHdr(6, 7, 28, uint32_t(ch), 4), {0x00000307u});
    int r = send(chip, c);
    if (r != 0) {
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP:0x%02X Ch:0x%02X General Error Event Enable Setting Error.", chip,
           ch);
      return r;
    }
  }
  return 0;
}

int vxtSlotInitChip(uint8_t slot, uint8_t cardType, uint8_t pcmLaw, uint8_t slotPcmParam, uint32_t hookOnMs,
                    uint32_t hookOffMs, uint32_t flashMinMs, uint32_t flashMaxMs, int chip) {
  int chips = vxtChipCount(cardType);
  if (chip < 0 || (chips > 0 ? chip >= chips : chip != 0)) return 2;
  if (chip < chips) {
    vornChipDeadlineStart(vornChipLimitMs);
    const uint32_t times[4] = {hookOnMs, hookOffMs, flashMinMs, flashMaxMs};
    int r = slotChip(slot, cardType, pcmLaw, slotPcmParam, times, chip);
    vornChipDeadlineClear();
    if (r != 1) return 2;
    if (chip + 1 < chips) return VORN_INIT_NEXT_CHIP;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "SLOT:0x%02X INITIAL SUCCESS", slot);
  cliPrint("SLOT:0x%02X INITIAL SUCCESS", slot);
  return 1;
}

int vxtSlotInit(uint8_t slot, uint8_t cardType, uint8_t pcmLaw, uint8_t slotPcmParam, uint32_t hookOnMs,
                uint32_t hookOffMs, uint32_t flashMinMs, uint32_t flashMaxMs) {
  int r = VORN_INIT_NEXT_CHIP;
  for (int chip = 0; r == VORN_INIT_NEXT_CHIP; ++chip)
    r = vxtSlotInitChip(slot, cardType, pcmLaw, slotPcmParam, hookOnMs, hookOffMs, flashMinMs, flashMaxMs, chip);
  return r;
}
