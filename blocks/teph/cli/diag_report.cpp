/*
 * Prints a diagnostics report as text: header lines first, then one row of column names and one
 * row of counters. diagReportPrintTo checks its arguments before writing, so a refused report
 * leaves no partial output. diagReportPrint is the same on standard output.
 */
#include "diag_report.h"

namespace {

const char* const NAMED_COLUMNS[] = {"G723",  "G726", "G729", "AMR",    "EVRC",   "SMV",
                                     "QCELP", "G728", "T.38", "G729eg", "GSM-FR", "iLBC"};
constexpr int NAMED = int(sizeof NAMED_COLUMNS / sizeof NAMED_COLUMNS[0]);
constexpr int COLUMN_TEXT = 16;

void columnName(FILE* out, int i) {
  char name[COLUMN_TEXT];
  // Index 11 still prints iLBC; index 12 is the first without a name and prints CDC12.
  if (i < NAMED)
    snprintf(name, sizeof name, "%s", NAMED_COLUMNS[i]);
  else
    snprintf(name, sizeof name, "CDC%02d", i);  // numbered by the counter's place
  fprintf(out, " %10s", name);
}

}  // namespace

int diagReportPrintTo(FILE* out, const DiagReportHeader* h, const uint32_t* counters, int count) {
  if (out == nullptr || h == nullptr || count < 0 || (count > 0 && counters == nullptr)) return -1;
  fprintf(out, " [DIAG] Data type = 0x%02x;\n", unsigned(h->dataType));
  fprintf(out, " [DIAG] Diagnostics revision = 0x%02x;\n", unsigned(h->revision));
  fprintf(out, " [DIAG] Diagnostics sequence number = %d;\n", int(h->sequence));
  // The high half is widened before the shift: halves 0x0001 and 0x0002 print as 0x00010002.
  fprintf(out, " [DIAG] Diagnostics timestamp = 0x%08x;\n", unsigned(h->stampHigh) << 16 | h->stampLow);
  fprintf(out, " [DIAG] Format Revision = %d;\n", int(h->formatRevision));
  if (count == 0) return 0;
  for (int i = 0; i < count; ++i) columnName(out, i);
  fprintf(out, "\n");
  // Width 10 matches the name row and holds the largest 32-bit value, 4294967295, so the columns
  // stay aligned.
  for (int i = 0; i < count; ++i) fprintf(out, " %10u", unsigned(counters[i]));
  fprintf(out, "\n");
  return 0;
}

int diagReportPrint(const DiagReportHeader* h, const uint32_t* counters, int count) {
  int ret = diagReportPrintTo(stdout, h, counters, count);
  fflush(stdout);
  return ret;
}
