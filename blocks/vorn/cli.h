// The one printer of the block's traces to the connected debug client.
// Without a client the lines go nowhere; a sink takes them (the debug
// command line when it runs, or a test that looks at them).
#pragma once

#include <cstdint>

using CliSinkFn = void (*)(void* user, const char* line);

void cliPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Sets the sink (null: none).
void cliSetSink(CliSinkFn fn, void* user);

// A monitor's report: the line printed for the debug client and logged at
// level with the caller's place (CLI_REPORT), as the board monitors tell an
// operator at the console what they found.
void cliReport(uint32_t level, const char* file, int line, const char* text);
#define CLI_REPORT(level, text) cliReport((level), __FILE__, __LINE__, (text))
