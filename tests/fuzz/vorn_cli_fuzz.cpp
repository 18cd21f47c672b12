// VORN's debug command line.  First input byte even: the rest is the trunk
// coefficient text of TRK COEFSET for the parser, which must either take
// every value at its place and leave every other byte of the set, or leave
// the whole set.  Odd: the rest is a command line after one of the port,
// fake-message or trace words (chosen by the byte), through the tokenizer
// and the interpreter with a line or trunk card in the slot; no board is
// mapped and no peer connected, so what a command sends goes nowhere.
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "vorn/cli.h"
#include "vorn/cli_srv.h"
#include "vorn/cli_trkcoef.h"
#include "vorn/slot.h"
#include "vorn/trk.h"

namespace {

// The bytes the parser may change: the values of its eight fields.
bool isValueByte(size_t i) {
  static const size_t FIELDS[][2] = {{3, 2}, {21, 2}, {39, 15}, {57, 12}, {75, 14}, {93, 14}, {111, 2}, {147, 1}};
  for (const auto& f : FIELDS)
    if (i >= f[0] && i < f[0] + f[1]) return true;
  return false;
}

void coefText(const uint8_t* data, size_t size) {
  uint8_t set[TRK_COEF_SET_SIZE], before[TRK_COEF_SET_SIZE];
  for (size_t i = 0; i < sizeof set; ++i) set[i] = uint8_t(i * 7 + 1);
  memcpy(before, set, sizeof set);
  std::string why;
  int ok = cliTrkCoefParse(reinterpret_cast<const char*>(data), size, set, &why);
  for (size_t i = 0; i < sizeof set; ++i)
    if (set[i] != before[i] && (!ok || !isValueByte(i))) abort();
  if (!ok && why.empty()) abort();
}

void commandLine(uint8_t pick, const uint8_t* data, size_t size) {
  static const char* const WORDS[] = {"SLI ", "TRK ", "FAKEMSG ", "UPDATEBBD ", "HOOKDSCT ", "SPITRACE ", "HELP ",
                                      "TSWT "};
  static const uint8_t CARDS[] = {CARD_TYPE_40SLI, CARD_TYPE_20SLI, CARD_TYPE_4SLI, CARD_TYPE_4TRK};
  slotRec[0].cardType = CARDS[(pick >> 1) % 4];
  std::string line = WORDS[(pick >> 3) % 8] + fuzz::text(data, size);
  cliCmdProc(&line[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  static bool sink = [] {
    cliSetSink([](void*, const char* line) {
      if (strlen(line) > 2048) abort();
    }, nullptr);
    return true;
  }();
  (void)sink;
  if (size == 0) return 0;
  if (data[0] & 1)
    commandLine(data[0], data + 1, size - 1);
  else
    coefText(data + 1, size - 1);
  return 0;
}
