// The one printer of the block's traces to the connected debug client.
// Without a client the lines go nowhere; a sink takes them (the debug
// command line when it runs, or a test that looks at them).
#pragma once

using CliSinkFn = void (*)(void* user, const char* line);

void cliPrint(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Sets the sink (null: none).
void cliSetSink(CliSinkFn fn, void* user);
