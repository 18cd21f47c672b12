#include "cli.h"

#include <cstdarg>
#include <cstdio>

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
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  cliSink(cliSinkUser, line);
}
