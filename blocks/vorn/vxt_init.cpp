/*
 * Brings up the chips of one line card in small steps, returning to the caller between them.
 * vxtSlotInitStep loads the images for a chip, then has vornChipStep work through CHIP_PHASES,
 * whose entries pair a count of units with the function that does one unit. Progress lives in the
 * file-wide run and at, so only one card can be in progress at a time. vxtBuildCommandSets fills
 * the cached commands that the later phases edit and send. Whole-chip functions such as
 * vxtLineInit do the work of a phase in a single call.
 */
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

// With a 1 ms sleep in each round, a flag wait lasts at least 100 ms before it fails the chip.
constexpr int FLAG_ROUNDS = 100;
constexpr size_t FW_PIECE = 64;
constexpr uint16_t HOST_CFG_READY = 0x0002, HOST_CFG_RESET = 0x0082;
constexpr uint16_t IEN1_VALUE = 0x801F, IEN2_VALUE = 0x0003;
constexpr uint32_t BIT31 = 1u << 31, BIT30 = 1u << 30;

void sleepMs(uint32_t ms) { vxtSleepUs(ms * 1000); }

// Payload words follow the header from w[1]; words not given stay 0.
VxtCmd cmd(uint32_t hdr, std::initializer_list<uint32_t> payload = {}) {
  VxtCmd c = {};
  c.w[0] = hdr;
  size_t i = 1;
  for (uint32_t w : payload) c.w[i++] = w;
  return c;
}

int send(int chip, VxtCmd& c) { return vxtCmdExec(chip, &c, vxtHdrLen(c.w[0]), nullptr, 0); }

// The last piece may be short: 100 bytes go out as 64 and 36. The piece must start inside the
// image, or len - off would wrap around.
int fwPiece(int chip, const uint8_t* image, size_t len, size_t piece) {
  size_t off = piece * FW_PIECE;
  size_t n = len - off < FW_PIECE ? len - off : FW_PIECE;
  return vxtInboxWrite(chip, image + off, n) != 0 ? VXT_ERR_FW : 0;
}

// The card being brought up: its settings, the chip in progress with its
// images, and where that chip stands.
struct VxtRun {
  // Copied when a bring-up starts, so later steps do not depend on the caller's structure.
  VxtSlotParams p;
  int chip;
  // Says whether the images for the current chip are loaded; cleared after each chip so that the
  // next one loads them again.
  bool chipLoaded;
  std::vector<uint8_t> fw, bbd;
  std::vector<BbdBlockRef> blocks;
  // Result of the latest PCM command sent, carried from bbdDone to the last pcmChan unit, which
  // judges it.
  int pcmResult;
};
VxtRun run;
ChipProgress at;
bool running = false;

using Unit = ChipUnitResult;

// The format must take exactly one integer, the chip number.
Unit fail(const char* fmt, int chip) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, fmt, chip);
  return CHIP_UNIT_FAIL;
}

// The functions from here that take a const VxtRun& and return int give the number of units in a
// phase.
int once(const VxtRun&) { return 1; }
int flagRounds(const VxtRun&) { return FLAG_ROUNDS; }
int chans(const VxtRun& r) { return vxtChanCount(r.p.cardType, r.chip); }

// A round of a flag wait: sleep 1 ms, serve the chips' events; the flag
// ends the wait, the last round without it fails the chip (no message).
Unit flagRound(const VxtRun& r, uint32_t flag, int round) {
  sleepMs(1);
  vxtPollChips();
  if (vxtChips[r.chip].flags & flag) return CHIP_UNIT_PHASE_DONE;
  return round + 1 < FLAG_ROUNDS ? CHIP_UNIT_NEXT : CHIP_UNIT_FAIL;
}
Unit waitStarted(VxtRun& r, int round) { return flagRound(r, VXT_FLAG_FW_STARTED, round); }
Unit waitReset(VxtRun& r, int round) { return flagRound(r, VXT_FLAG_RESET, round); }

// The slot register belongs to the whole card, so chips after the first have no unit here.
int slotRegister(const VxtRun& r) { return r.chip == 0 ? 1 : 0; }
Unit slotRegisterWrite(VxtRun& r, int) {
  vaMemWrite(VXT_SLOT_REG + r.p.slot, 0x00);
  sleepMs(100);
  return CHIP_UNIT_NEXT;
}

int resetPulse(const VxtRun&) { return 2; }
// Half 0 writes 0x00 and half 1 writes 0xFF, each followed by 100 ms.
Unit resetPulseHalf(VxtRun& r, int half) {
  vaMemWrite(VXT_RESET_REG + uint32_t(r.chip), half == 0 ? 0x00 : 0xFF);
  sleepMs(100);
  // The chip has lost its state, so its flags and cached commands are wiped too. Without this,
  // flags left from an earlier bring-up could end the waits below too soon.
  if (half == 1) memset(&vxtChips[r.chip], 0, sizeof vxtChips[r.chip]);
  return CHIP_UNIT_NEXT;
}

Unit hostReady(VxtRun& r, int) {
  int chip = r.chip;
  uint16_t v = 0;
  if (vxtRegWrite16(chip, VXT_HOST_CFG, HOST_CFG_READY) != 0) return fail("[SP] VXT CHIP 0x%02X RegWrite Error.", chip);
  if (vxtRegRead16(chip, VXT_HOST_CFG, &v) != 0) return fail("[SP] VXT CHIP 0x%02X RegRead Error.", chip);
  // Reading the value back shows that the chip answers on the bus; only then are the two IEN
  // registers written.
  if (v != HOST_CFG_READY) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP:0x%02X HOST is not Ready. HOST_CFG Read:0x%02X", chip, v);
    return CHIP_UNIT_FAIL;
  }
  if (vxtRegWrite16(chip, VXT_IEN1, IEN1_VALUE) != 0) return fail("[SP] VXT CHIP 0x%02X IEN1 Set Error.", chip);
  if (vxtRegWrite16(chip, VXT_IEN2, IEN2_VALUE) != 0) return fail("[SP] VXT CHIP 0x%02X IEN2 Set Error.", chip);
  return CHIP_UNIT_NEXT;
}

Unit hostReset(VxtRun& r, int) {
  // The reset value is the ready value plus bit 0x80, so the ready bit stays set through the
  // reset.
  if (vxtRegWrite16(r.chip, VXT_HOST_CFG, HOST_CFG_RESET) != 0)
    return fail("[SP] VXT CHIP 0x%02X CFG Set Error.", r.chip);
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP:0x%02X Reset for FW triggered.", r.chip);
  cliPrint("[VXT] CHIP:0x%02X Reset for FW triggered.", r.chip);
  return CHIP_UNIT_NEXT;
}

// Rounds up, so a partial last piece counts: 130 bytes make 3 pieces. An empty image makes none.
int fwPieces(const VxtRun& r) { return int((r.fw.size() + FW_PIECE - 1) / FW_PIECE); }
Unit fwPieceWrite(VxtRun& r, int piece) {
  if (fwPiece(r.chip, r.fw.data(), r.fw.size(), size_t(piece)) != 0)
    return fail("[SP] VXT CHIP 0x%02X Firmware Download Error.", r.chip);
  if (piece + 1 == fwPieces(r))
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[SP] VXT CHIP 0x%02X Firmware Download Complete.", r.chip);
  return CHIP_UNIT_NEXT;
}

Unit versionRead(VxtRun& r, int) {
  if (vxtFwVersionRead(r.chip) != 0) return fail("[SP] VXT CHIP 0x%02X FW Version Read Error.", r.chip);
  sleepMs(1);
  return CHIP_UNIT_NEXT;
}

Unit bbdBegin(VxtRun& r, int) {
  // The block list is built once per chip; bbdUnits takes its count from it.
  if (vxtBbdSlstRead(r.chip) != 0 || vxtBbdBlocks(r.bbd.data(), r.bbd.size(), &r.blocks) != 0)
    return fail("[SP] VXT CHIP 0x%02X BBD Download Error.", r.chip);
  return CHIP_UNIT_NEXT;
}
// One block of the image on one channel.
int bbdUnits(const VxtRun& r) { return int(r.blocks.size()) * chans(r); }
Unit bbdUnit(VxtRun& r, int index) {
  // Channels run fastest: with 4 channels, unit 6 is block 1 on channel 2. A block therefore
  // reaches all present channels before the next one starts.
  int chan = index % chans(r);
  const BbdBlockRef& b = r.blocks[size_t(index / chans(r))];
  if (vxtChanPresent(r.chip, chan) && vxtBbdBlockDispatch(r.chip, chan, b.tag, b.data, b.length) != 0)
    return fail("[SP] VXT CHIP 0x%02X BBD Download Error.", r.chip);
  return CHIP_UNIT_NEXT;
}

Unit bbdDone(VxtRun& r, int) {
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[SP] VXT CHIP 0x%02X BBD Download Complete.", r.chip);
  sleepMs(1);
  // Has to follow the download, because it carries over the ring cadence that the BBD blocks left
  // in the cache.
  vxtBuildCommandSets(r.chip, r.p.cardType, r.p.pcmLaw);
  // A failure does not end the chip here; the result is kept for pcmChan to judge.
  r.pcmResult = vxtPcmCfg(r.chip);
  return CHIP_UNIT_NEXT;
}

Unit pcmChan(VxtRun& r, int chan) {
  int res = vxtPcmChanInit(r.chip, r.p.cardType, r.p.slotPcmParam, chan);
  // A negative result means an absent channel where nothing was sent, so the earlier result
  // stands.
  if (res >= 0) r.pcmResult = res;
  // The verdict comes only with the last channel, as in vxtPcmInit.
  if (chan + 1 == chans(r) && r.pcmResult != 0) return fail("CHIP 0x%02X PCM Configuration Error.", r.chip);
  return CHIP_UNIT_NEXT;
}

Unit lineChan(VxtRun& r, int chan) {
  const VxtSlotParams& p = r.p;
  if (vxtLineChanInit(r.chip, chan, p.hookOnMs, p.hookOffMs, p.flashMinMs, p.flashMaxMs) != 0)
    return fail("CHIP 0x%02X Line Init error", r.chip);
  return CHIP_UNIT_NEXT;
}

Unit sigChan(VxtRun& r, int chan) {
  return vxtSigChanInit(r.chip, chan) != 0 ? fail("CHIP 0x%02X SIG Init error", r.chip) : CHIP_UNIT_NEXT;
}

Unit errEventChan(VxtRun& r, int chan) {
  return vxtErrEventChanEnable(r.chip, chan) != 0 ? fail("CHIP 0x%02X Error Event Enable Set Error.", r.chip)
                                                  : CHIP_UNIT_NEXT;
}

Unit configured(VxtRun& r, int) {
  // Set only here, after every earlier phase has succeeded.
  vxtChips[r.chip].flags |= VXT_FLAG_CONFIGURED;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[SP] VXT CHIP 0x%02X Channel Configuration Complete.", r.chip);
  cliPrint("[SP] VXT CHIP 0x%02X Channel Configuration Complete.", r.chip);
  sleepMs(1);
  sleepMs(200);
  return CHIP_UNIT_NEXT;
}

// One chip: the slot register before chip 0, the reset pulse, the boot
// handshake, the firmware a piece a unit, the BBD a block and channel a
// unit, then each channel's set-up.
const ChipPhase<VxtRun> CHIP_PHASES[] = {
    {slotRegister, slotRegisterWrite}, {resetPulse, resetPulseHalf}, {once, hostReady},
    {flagRounds, waitStarted},         {once, hostReset},            {flagRounds, waitReset},
    {fwPieces, fwPieceWrite},          {flagRounds, waitStarted},    {once, versionRead},
    {once, bbdBegin},                  {bbdUnits, bbdUnit},          {once, bbdDone},
    {chans, pcmChan},                  {chans, lineChan},            {chans, sigChan},
    {chans, errEventChan},             {once, configured},
};
// Taken from the table, so adding a phase needs no second change.
constexpr int CHIP_PHASE_COUNT = sizeof CHIP_PHASES / sizeof CHIP_PHASES[0];

// Tells how far the card got when the images of this chip cannot be loaded: 0 gives "card left
// untouched", 1 gives "chip 0 up" and 2 gives "chips 0-1 up", each of the last two with the rest
// untouched.
std::string chipsUpText(int chip) {
  if (chip == 0) return "card left untouched";
  std::string up = chip == 1 ? "chip 0 up" : "chips 0-" + std::to_string(chip - 1) + " up";
  return up + ", the rest left untouched";
}

// The chip's images are checked again before each chip: a file changed
// between two chips fails the card rather than loading a mix.
bool chipImagesLoad(VxtRun& r) {
  auto fwCheck = [](const uint8_t*, size_t, std::string*) { return 1; };
  if (fwImageLoad(VXT_FW_FILE, VXT_FW_SIZE, fwCheck, &r.fw) && vxtBbdLoadInUse(&r.bbd)) return true;
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "SLOT:0x%02X VXT images not usable: %s", r.p.slot, chipsUpText(r.chip).c_str());
  return false;
}

// Every end of a bring-up, good or bad, passes through here: it drops the images and clears
// running, so the next vxtSlotInitStep call starts a new card. The result is 1 for success and 2
// for failure.
int cardEnd(int result) {
  running = false;
  run.fw.clear();
  run.bbd.clear();
  run.blocks.clear();
  return result;
}

}  // namespace

// Replaces the cached commands of each channel with their start values; nothing is sent. The last
// argument of vxtHdr is the payload length in bytes, which send() later reads back from the
// header, so it must match the words used.
void vxtBuildCommandSets(int chip, uint8_t cardType, uint8_t pcmLaw) {
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    uint32_t c = uint32_t(ch);
    VxtChanCmds& k = vxtChips[chip].ch[ch];
    // Saved before its entry is overwritten; only the two payload words are put back under a fresh
    // header.
    VxtCmd cadence = k.ringCadence;  // filled by the BBD download
    // Mode 0 is disabled; vxtLineChanInit moves the line to standby.
    k.lineMode = cmd(VXT_RW | vxtHdr(1, 0, 7, c, 4), {0});
    k.hookDisc = cmd(vxtHdr(6, 1, 5, c, 20));
    k.gain = cmd(vxtHdr(1, 0, 14, c, 4), {0});
    k.evtNotif = cmd(vxtHdr(6, 1, 7, c, 4), {0});
    // The coefficients start out as zeros here; vxtMwStart fetches the real ones before it first
    // uses them.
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
    // Length 0, because a caller-ID message varies in size and vxtCidSend passes the length
    // itself.
    k.cidsmBuf = cmd(vxtHdr(6, 7, 25, c, 0));
    // The first word becomes 0xA0000000 for law 0 and 0xB0000000 for any other. The time slots are
    // added by vxtPcmChanInit, and bit 28 of the third word stays clear until vxtPcmChanOn.
    k.pcmChan = cmd(vxtHdr(6, 0, 1, c, 12), {BIT31 | (pcmLaw == 0 ? 2u : 3u) << 28, 0, 0});
  }
}

// Sends the same pieces as the fwPieceWrite phase, but in one call; the first failed piece ends
// it.
int vxtFwDownload(int chip, const uint8_t* image, size_t len) {
  for (size_t piece = 0; piece * FW_PIECE < len; ++piece)
    if (fwPiece(chip, image, len, piece) != 0) return VXT_ERR_FW;
  return 0;
}

int vxtFwVersionRead(int chip) {
  VxtCmd req = cmd(vxtHdr(6, 7, 6, 0, 4));
  VxtCmd answer = {};
  int r = vxtCmdExec(chip, &req, 0, &answer, 4);
  if (r != 0) return r;
  // The version is packed as 8, 8, 4, 4 and 8 bits: 0x01023405 reads as 01.02.03.04.05.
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

int vxtPcmCfg(int chip) {
  VxtCmd cfg = cmd(vxtHdr(6, 0, 0, 0, 4), {0x89010000u});
  int r = send(chip, cfg);
  if (r != 0) ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP 0x%02X PCM Cfg Error.", chip);
  return r;
}

// Returns -1 for an absent channel, which callers must tell apart from a send result.
int vxtPcmChanInit(int chip, uint8_t cardType, uint8_t firstTs, int ch) {
  int offset = 0;
  // Time slots run on across the chips of a card, so the channels of the lower chips are counted
  // first. If chip 0 had 8 channels and firstTs were 16, channel 2 of chip 1 would get slot 26.
  for (int lower = 0; lower < chip; ++lower) offset += vxtChanCount(cardType, lower);
  VxtCmd& p = vxtChips[chip].ch[ch].pcmChan;
  uint32_t ts = uint8_t(firstTs + offset + ch);
  // The same slot number goes into both low bytes, 26 giving 0x1A1A; the law bits above are kept.
  // The number is cut to 8 bits, so it wraps after 255.
  p.w[1] = (p.w[1] & 0xFFFF0000u) | ts << 8 | ts;
  if (!vxtChanPresent(chip, ch)) return -1;
  int r = send(chip, p);
  if (r != 0) ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP 0x%02X ch 0x%02X PCM CHAN Set Error.", chip, ch);
  return r;
}

// r ends up as the result of the last command sent; absent channels do not change it.
int vxtPcmInit(int chip, uint8_t cardType, uint8_t firstTs) {
  int r = vxtPcmCfg(chip);
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    int sent = vxtPcmChanInit(chip, cardType, firstTs, ch);
    if (sent >= 0) r = sent;
  }
  return r;
}

// An absent channel counts as success, so a partly fitted card can still come up.
int vxtLineChanInit(int chip, int ch, uint32_t hookOnMs, uint32_t hookOffMs, uint32_t flashMinMs,
                    uint32_t flashMaxMs) {
  if (!vxtChanPresent(chip, ch)) return 0;
  sleepMs(5);
  VxtChanCmds& k = vxtChips[chip].ch[ch];
  k.lineMode.w[0] &= ~VXT_RW;
  // Mode 2 is standby, the state from which vxtLineModeSet can reach the others.
  k.lineMode.w[1] = (k.lineMode.w[1] & ~0x000F0000u) | 2u << 16;
  int r = send(chip, k.lineMode);
  if (r != 0) return r;
  k.evtNotif.w[1] &= ~BIT31;
  // A failure here is only logged, while a failed line mode or hook discriminator ends the
  // channel's set-up.
  if (send(chip, k.evtNotif) != 0)
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X Event notificator Set Error.", chip, ch);
  VxtCmd& h = k.hookDisc;
  h.w[1] |= BIT30;
  // The upper halves, 30 here and 80 in the next word, are the floors above which
  // vxtSetHookDiscriminator keeps later flash times.
  h.w[2] = 30u << 16 | (flashMinMs & 0xFFFF);
  h.w[3] = 80u << 16 | (flashMaxMs & 0xFFFF);
  h.w[4] = 30u << 16 | 80u;
  h.w[5] = (hookOffMs & 0xFFFF) << 16 | (hookOnMs & 0xFFFF);
  // Enabled together with the finished times; with this bit cached, vxtLineModeSet need not send
  // the discriminator again.
  h.w[1] |= BIT31;
  if ((r = send(chip, h)) != 0) {
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "CHIP:0x%02X Ch:0x%02X Hook Discriminator Set Error.", chip, ch);
    return r;
  }
  // The result is not passed on: a receiver failure is logged by the callee and does not fail the
  // line.
  vxtDtmfRecvCtrl(chip, ch, 1);
  return 0;
}

int vxtLineInit(int chip, uint8_t cardType, uint32_t hookOnMs, uint32_t hookOffMs, uint32_t flashMinMs,
                uint32_t flashMaxMs) {
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    int r = vxtLineChanInit(chip, ch, hookOnMs, hookOffMs, flashMinMs, flashMaxMs);
    if (r != 0) return r;
  }
  return 0;
}

int vxtSigChanInit(int chip, int ch) {
  // Pairs a cached command, named by a member pointer, with its error text, so that one loop can
  // send them all.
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
  if (!vxtChanPresent(chip, ch)) return 0;
  // Sent in table order; the first failure ends the channel. Both dtmfGen and dtmfAtgData are
  // still zero at this point, so no tone is started.
  for (const Step& s : STEPS) {
    int r = send(chip, vxtChips[chip].ch[ch].*s.cmd);
    if (r != 0) {
      ULOG(ULOG_DEB2, ULOG_CAT_APP, s.fail, chip, ch);
      return r;
    }
  }
  return 0;
}

int vxtSigInit(int chip, uint8_t cardType) {
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    int r = vxtSigChanInit(chip, ch);
    if (r != 0) return r;
  }
  return 0;
}

int vxtErrEventChanEnable(int chip, int ch) {
  if (!vxtChanPresent(chip, ch)) return 0;
  // Built locally rather than cached, since no other function here changes it.
  VxtCmd c = cmd(vxtHdr(6, 7, 28, uint32_t(ch), 4), {0x00000307u});
  int r = send(chip, c);
  if (r != 0)
    ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP:0x%02X Ch:0x%02X General Error Event Enable Setting Error.", chip, ch);
  return r;
}

int vxtErrEventEnable(int chip, uint8_t cardType) {
  for (int ch = 0; ch < vxtChanCount(cardType, chip); ++ch) {
    int r = vxtErrEventChanEnable(chip, ch);
    if (r != 0) return r;
  }
  return 0;
}

// Does one step per call and returns VORN_INIT_MORE until cardEnd gives 1 or 2, so the caller must
// keep calling. p is read in full only when a bring-up starts, but its cardType is used on each
// call and has to stay the same. Passing start drops a bring-up in progress and begins again at
// chip 0.
int vxtSlotInitStep(const VxtSlotParams& p, bool start) {
  int chips = vxtChipCount(p.cardType);
  if (start || !running) {
    run.p = p;
    run.chip = 0;
    run.chipLoaded = false;
    running = true;
  }
  if (run.chip < chips) {
    if (!run.chipLoaded) {
      // Loaded before the first phase runs, so an unusable image leaves this chip as it was.
      if (!chipImagesLoad(run)) return cardEnd(2);
      run.chipLoaded = true;
      // Each chip begins again at the first phase.
      at = ChipProgress{};
    }
    switch (vornChipStep(run, at, CHIP_PHASES, CHIP_PHASE_COUNT)) {
      case CHIP_STEP_MORE:
        return VORN_INIT_MORE;
      case CHIP_STEP_FAIL:
        return cardEnd(2);
      case CHIP_STEP_PAST_GUARD:
        ULOG(ULOG_DEB2, ULOG_CAT_APP, "[VXT] CHIP 0x%02X bring-up past its hang guard", run.chip);
        return cardEnd(2);
      case CHIP_STEP_DONE:
        break;
    }
    run.chipLoaded = false;
    // With chips left, the next call loads the images for the next one; after the last chip the
    // success lines follow in this same call.
    if (++run.chip < chips) return VORN_INIT_MORE;
  }
  ULOG(ULOG_INFO, ULOG_CAT_APP, "SLOT:0x%02X INITIAL SUCCESS", run.p.slot);
  cliPrint("SLOT:0x%02X INITIAL SUCCESS", run.p.slot);
  return cardEnd(1);
}
