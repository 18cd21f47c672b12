// Small tools an engineer calls by hand while testing the block: version
// and message-exchange printers, one-shot DSP commands, a text-line parser
// and the setters of the call simulation.  Test builds only.
#pragma once

#include <cstdint>
#include <cstdio>

// " [QEV] This is Brandolmix QEV/YARL 1.0.0.0" and the build date and time.
void qevVersionPrint(FILE* out);

// The messages exchanged with the call task in one direction (0 to the
// block, 1 from it): title, each 32-byte record, an empty line.  The block
// keeps no such area, so the count is 0.  The count, or 255 (nothing
// printed) for another direction.
int qevMsgExchangePrint(FILE* out, int direction);
int qevMsgFromCallTaskPrint(FILE* out);
int qevMsgToCallTaskPrint(FILE* out);

// The digital gain command with fixed values (input gain 0x3D, output
// volume 0xFF73) on channel ch; the builder's result.
int qevDgainTest(FILE* out, uint16_t ch);
// The report-all diagnostics command on the supervisor channel; 0 or -1.
int qevDiagReportAllTest(FILE* out);

// A line split at commas, blanks and tabs into up to 19 fields.
struct QevTestLine {
  uint16_t word0;
  uint16_t word1;
  char text[20];
  uint16_t words[16];
};
static_assert(sizeof(QevTestLine) == 56, "the parsed line is a 56-byte record");
// Fills rec (cleared first); the number of fields found.
int qevTestLineParse(const char* line, QevTestLine* rec);

// The call simulation's settings.  The address setter takes a dotted text
// (0, or -1 with nothing changed for another text).
int qevSimDestSet(FILE* out, const char* dotted);
void qevSimDestPrint(FILE* out);
void qevSimConfigSet(FILE* out, uint8_t codec, uint16_t durationMs, uint16_t intervalMs, uint16_t mdcxDelayMs,
                     uint8_t multiFrame);
