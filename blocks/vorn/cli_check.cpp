/*
 * Reads command arguments and tests them against the card in the slot and the DSP limits. Slot and
 * port reach the DSP and tone checks only to be named in the refusal.
 */
#include "cli_check.h"

#include "card_api.h"
#include "cli.h"
#include "dsp_service.h"
#include "slot.h"
#include "tsw.h"

namespace {

bool cliPortError(uint8_t slot, uint8_t port) {
  cliPrint("Slot %d Port %d Input error.", slot, port);
  return false;
}

}  // namespace

const char* cliTok(const CliTokens& tokens, uint32_t i) { return i < tokens.n ? tokens.text[i] : ""; }

uint8_t cliTokByte(const CliTokens& tokens, uint32_t i) { return uint8_t(cliTokenInt(cliTok(tokens, i))); }

uint16_t cliSlotPorts(uint8_t slot) {
  // The 0 makes cliCardPortCheck refuse every port of a slot out of range, with no slot test of
  // its own.
  if (slot >= VORN_SLOT_COUNT) return 0;
  return cardApiIsTrunkCard(slot) ? cardApiTrkPortCount(slot) : cardApiPortCount(slot);
}

bool cliSlotCheck(uint8_t slot) {
  if (slot < VORN_SLOT_COUNT) return true;
  cliPrint("SLOT No Error.");
  return false;
}

bool cliLinePortCheck(uint8_t slot, uint8_t port) {
  // The slot range is tested first, so the card functions are never asked about a slot outside the
  // board.
  if (slot < VORN_SLOT_COUNT && cardApiIsSliCard(slot) && port < cardApiPortCount(slot)) return true;
  return cliPortError(slot, port);
}

bool cliTrunkPortCheck(uint8_t slot, uint8_t port) {
  if (slot < VORN_SLOT_COUNT && cardApiIsTrunkCard(slot) && port < cardApiTrkPortCount(slot)) return true;
  return cliPortError(slot, port);
}

bool cliCardPortCheck(uint8_t slot, uint8_t port) {
  if (port < cliSlotPorts(slot)) return true;
  return cliPortError(slot, port);
}

bool cliDspCheck(uint8_t slot, uint8_t port, uint8_t dsp) {
  if (dsp < TSW_DSP_CHANNELS) return true;
  return cliPortError(slot, port);
}

bool cliToneCheck(uint8_t slot, uint8_t port, uint8_t tone) {
  if (tone < DSP_TONE_COUNT) return true;
  return cliPortError(slot, port);
}
