// A diagnostics report as an engineer reads it on the console: the
// report's header fields, then its 32-bit counters under the names of the
// codecs they count (the first twelve have names; any further counter gets
// a numbered column).
#pragma once

#include <cstdint>
#include <cstdio>

struct DiagReportHeader {
  uint8_t dataType;
  uint8_t revision;
  uint16_t sequence;
  uint16_t stampHigh;  // the DSP sends the 32-bit time stamp high half first
  uint16_t stampLow;
  uint8_t formatRevision;
};

// The five header lines and the counter table (none for count 0) on
// standard output, or on out.  0, or -1 (nothing printed) for a missing
// header, or missing or negative counters.
int diagReportPrint(const DiagReportHeader* h, const uint32_t* counters, int count);
int diagReportPrintTo(FILE* out, const DiagReportHeader* h, const uint32_t* counters, int count);
