/*
 * Formats each trace line and hands it to the one registered sink, skipping the formatting when
 * there is none.
 */
#include "cli.h"

#include <cstdarg>
#include <cstdio>

#include "ulog/ULog.h"

namespace {

CliSinkFn cliSink = nullptr;
void* cliSinkUser = nullptr;

}  // namespace

void cliSetSink(CliSinkFn fn, void* user) {
  cliSink = fn;
  cliSinkUser = user;
}

void cliPrint(const char* fmt, ...) {
  if (cliSink == nullptr) return;
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  // Text past 1023 characters is cut, and the line stays terminated.
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  cliSink(cliSinkUser, line);
}

void cliReport(uint32_t level, const char* file, int line, const char* text) {
  cliPrint("%s", text);
  if (ULOG_ON(level, ULOG_CAT_APP)) uLogGen(level, file, line, "%s", text);
}
