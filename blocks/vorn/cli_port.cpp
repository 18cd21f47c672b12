// SLI and TRK port commands and UPDATEBBD of the debug command line.  Every
// slot, port, DSP channel and tone is checked before a line operation or a
// file is touched; a file that does not pass its check changes nothing.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "card_api.h"
#include "cli.h"
#include "cli_check.h"
#include "cli_cmd.h"
#include "cli_file.h"
#include "cli_trkcoef.h"
#include "sli_port.h"
#include "trk.h"
#include "trk_priv.h"
#include "ulog/ULog.h"
#include "vxt_bbd.h"
#include "vxt_feature.h"

namespace {

constexpr const char* BBD_FILE = "/mnt/nand0/GW/vxt_bbd";
constexpr const char* TRK_COEF_FILE = "/mnt/nand1/GW/trk_coef";
// A file of exactly 10240 bytes is still read; from 10241 on cliFileRead answers CLI_FILE_TOO_BIG.
constexpr size_t BBD_FILE_MAX = 10240;

bool is(const char* token, const char* word) { return strcmp(token, word) == 0; }

// The words are SLI OPMODE, the mode, the slot and the port. A mode that is none of the five below
// changes no line and prints nothing here, yet cliCmdSli still answers 1.
void sliOpMode(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 3), port = cliTokByte(t, 4);
  // The slot goes first: || stops at a slot that fails, so the port check only ever sees a slot
  // that has passed.
  if (!cliSlotCheck(slot) || !cliLinePortCheck(slot, port)) return;
  const char* mode = cliTok(t, 2);
  if (is(mode, "RING")) {
    cliPrint("Slot %d Port %d OPMODE is set to Ringburst.", slot, port);
    cardApiLineModeRingBurst(slot, port);
  } else if (is(mode, "STANDBY")) {
    cliPrint("Slot %d Port %d OPMODE is set to Standby", slot, port);
    cardApiLineModeStandby(slot, port);
  } else if (is(mode, "ACTIVE")) {
    cliPrint("Slot %d Port %d OPMODE is set to Active", slot, port);
    cardApiLineModeActive(slot, port);
  } else if (is(mode, "DISABLED")) {
    cliPrint("Slot %d Port %d OPMODE is set to Disabled", slot, port);
    cardApiLineModeDisabled(slot, port);
  } else if (is(mode, "PRS")) {
    cliPrint("Slot %d Port %d OPMODE is set to PRS", slot, port);
    cardApiLineModePrs(slot, port);
  }
}

void sliCidTestCmd(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 2), port = cliTokByte(t, 3);
  if (!cliSlotCheck(slot) || !cliLinePortCheck(slot, port)) return;
  cliPrint("SLI CID Test Start.");
  sliCidTest(slot, port);
}

// Makes no card call of its own: it only sets or clears mwRequested in the port's record, so the
// effect depends on the code that reads this flag.
void sliMwTest(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 3), port = cliTokByte(t, 4);
  SliPortRec* r = sliPortOf(slot, port);
  if (r == nullptr || port >= cardApiPortCount(slot)) return;
  r->mwRequested = cliTokenIsOn(cliTok(t, 2)) ? 1 : 0;
  cliPrint("%s", r->mwRequested ? "SLI MW Start." : "SLI MW Stop.");
}

void sliPcm(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 3), port = cliTokByte(t, 4);
  if (!cliSlotCheck(slot) || !cliLinePortCheck(slot, port)) return;
  if (cliTokenIsOn(cliTok(t, 2))) {
    cliPrint("S:%d P:%d PCM Enabled", slot, port);
    cardApiPcmModeOn(slot, port);
  } else {
    cliPrint("S:%d P:%d PCM Disabled", slot, port);
    cardApiPcmModeOff(slot, port);
  }
}

void sliDtmfReceiver(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 3), port = cliTokByte(t, 4);
  if (!cliSlotCheck(slot) || !cliLinePortCheck(slot, port)) return;
  if (cliTokenIsOn(cliTok(t, 2))) {
    cliPrint("S:%d P:%d DTMF Receiver Enabled", slot, port);
    cardApiDtmfReceiverOn(slot, port);
  } else {
    cliPrint("S:%d P:%d DTMF Receiver Disabled", slot, port);
    cardApiDtmfReceiverOff(slot, port);
  }
}

// As a call-waiting request of the call block, but whatever the port's state.
void sliCallWait(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 2), port = cliTokByte(t, 3), tone = cliTokByte(t, 4);
  if (!cliSlotCheck(slot)) return;
  SliPortRec* r = sliPortOf(slot, port);
  // The order matters: the null test, then the port limit, and the tone check last, so that it is
  // given a port within the card's count.
  if (r == nullptr || port >= cardApiPortCount(slot) || !cliToneCheck(slot, port, tone)) return;
  // These three fields are the whole request; no card call follows. cwPort takes the tone number
  // from token 4, not the number of the line's port.
  r->cwState = 1;
  r->cwActive = 1;
  r->cwPort = tone;
  cliPrint("SLI Call Waiting Tone Generated.");
}

// Reached only with six tokens, for example SLI GAIN 2 5 -3 0: slot 2, port 5 and the two gain
// values -3 and 0. With another count cliCmdSli answers 1 and skips this call.
void sliGain(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 2), port = cliTokByte(t, 3);
  if (slot >= VORN_SLOT_COUNT || !cardApiIsSliCard(slot)) {
    cliPrint("Slot input error");
    return;
  }
  if (port >= cardApiPortCount(slot)) {
    cliPrint("Port input error");
    return;
  }
  vxtSetGain(slot, port, int16_t(cliTokenInt(cliTok(t, 4))), int16_t(cliTokenInt(cliTok(t, 5))));
}

// The result says whether the second word is known, not whether the command did its work: a
// refused slot still gives 1, and only an unknown word gives 0.
int cliCmdSli(const CliTokens& t) {
  const char* sub = cliTok(t, 1);
  if (is(sub, "OPMODE"))
    sliOpMode(t);
  else if (is(sub, "CIDTEST"))
    sliCidTestCmd(t);
  else if (is(sub, "MWTEST"))
    sliMwTest(t);
  else if (is(sub, "PCM"))
    sliPcm(t);
  else if (is(sub, "DTMFR"))
    sliDtmfReceiver(t);
  else if (is(sub, "CALLWAIT"))
    sliCallWait(t);
  else if (is(sub, "GAIN") && t.n == 6)
    sliGain(t);
  else if (is(sub, "GAIN"))
    return 1;  // the word is known; without its four values it does nothing
  else
    return 0;
  return 1;
}

void trkOpMode(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 3), port = cliTokByte(t, 4);
  const char* mode = cliTok(t, 2);
  bool off = is(mode, "HOOKOFF");
  // The mode is tested before slot and port, the reverse of sliOpMode, so an unknown mode ends
  // before either check can run.
  if (!off && !is(mode, "HOOKON")) return;
  if (!cliSlotCheck(slot) || !cliTrunkPortCheck(slot, port)) return;
  cliPrint("Slot %d Port %d OPMODE is set to %s.", slot, port, mode);
  if (off)
    cardApiTrkRelayOff(slot, port);
  else
    cardApiTrkRelayOn(slot, port);
}

void printCoefSet(const uint8_t* set) {
  cliPrint("Updated Coeff Table");
  for (size_t e = 0; e < TRK_COEF_ENTRIES; ++e) {
    // Each byte takes two digits and a space, and the last place holds the ending zero. Each
    // snprintf writes four bytes, its own zero included, and the next one overwrites that zero: 0A
    // and FF give "0A FF ".
    char line[TRK_COEF_ENTRY_SIZE * 3 + 1];
    for (size_t i = 0; i < TRK_COEF_ENTRY_SIZE; ++i)
      snprintf(line + i * 3, 4, "%02X ", set[e * TRK_COEF_ENTRY_SIZE + i]);
    cliPrint("%s", line);
  }
}

// The file's values over the bring-up set of the working table; a file the
// parser refuses sends nothing to the chip.
void trkCoefSetCmd(const CliTokens& t) {
  uint8_t slot = cliTokByte(t, 2), port = cliTokByte(t, 3);
  if (!cliSlotCheck(slot) || !cliTrunkPortCheck(slot, port)) return;
  const uint8_t* base = trkCoefSetOf(TRK_SET_BRING_UP);
  if (base == nullptr) {
    cliPrint("TRK Coef table not loaded.");
    return;
  }
  std::vector<uint8_t> text;
  CliFileResult got = cliFileRead(TRK_COEF_FILE, CLI_TRK_COEF_FILE_MAX, &text);
  if (got == CLI_FILE_MISSING) {
    cliPrint("File not found. update %s file!", TRK_COEF_FILE);
    return;
  }
  if (got == CLI_FILE_TOO_BIG) {
    cliPrint("TRK Coef file over %u bytes refused.", unsigned(CLI_TRK_COEF_FILE_MAX));
    return;
  }
  cliPrint("TRK Coef Read End. Size:%d", int(text.size()));
  uint8_t set[TRK_COEF_SET_SIZE];
  // Works on a copy, so the loaded table keeps its values. The parser fills 62 of the 216 bytes;
  // the other 154 are sent as the bring-up set has them.
  memcpy(set, base, sizeof set);
  std::string why;
  if (!cliTrkCoefParse(reinterpret_cast<const char*>(text.data()), text.size(), set, &why)) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[CLI] %s refused: %s", TRK_COEF_FILE, why.c_str());
    cliPrint("TRK Coef file refused: %s", why.c_str());
    return;
  }
  printCoefSet(set);
  cliPrint("Trk Coeff Set start");
  trkCoefSet(slot, port, set);
}

// COEFSET runs only with four tokens, as in TRK COEFSET 3 1 for slot 3, port 1.
int cliCmdTrk(const CliTokens& t) {
  const char* sub = cliTok(t, 1);
  if (is(sub, "OPMODE"))
    trkOpMode(t);
  else if (is(sub, "COEFSET") && t.n == 4)
    trkCoefSetCmd(t);
  else if (is(sub, "COEFSET"))
    return 1;  // the word is known; without its arguments it does nothing
  else
    return 0;
  return 1;
}

// The image is taken only whole and with every block inside it; anything
// else leaves the image in use as it was.
void updateBbd() {
  std::vector<uint8_t> image;
  CliFileResult got = cliFileRead(BBD_FILE, BBD_FILE_MAX, &image);
  if (got == CLI_FILE_MISSING) {
    cliPrint("File not found. update %s file!", BBD_FILE);
    return;
  }
  if (got == CLI_FILE_TOO_BIG) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, "[CLI] %s over %u bytes: refused", BBD_FILE, unsigned(BBD_FILE_MAX));
    cliPrint("BBD file over %u bytes. Previous image kept.", unsigned(BBD_FILE_MAX));
    return;
  }
  // An empty file reads as CLI_FILE_OK with no bytes, so it needs its own test, made before data()
  // is handed on.
  if (image.empty() || !vxtBbdUseImage(image.data(), image.size())) {
    cliPrint("BBD image refused. Previous image kept.");
    return;
  }
  cliPrint("BBD Read End. Size:%d. Input SLOT START CMD!", int(image.size()));
}

}  // namespace

// UPDATEBBD answers 1 even when the file is missing or refused, since 1 only means the word is
// known here; 0 tells the caller that it is not.
int cliCmdPort(const CliTokens& tokens) {
  const char* word = tokens.text[0];
  if (is(word, "SLI")) return cliCmdSli(tokens);
  if (is(word, "TRK")) return cliCmdTrk(tokens);
  if (is(word, "UPDATEBBD")) {
    updateBbd();
    return 1;
  }
  return 0;
}
