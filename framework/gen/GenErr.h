// Process-wide failure reason of the framework, and the buffer hex dump.
//
// A method that fails writes a readable reason into genErrText and returns
// 0 (or null); callers append the text to their own log lines.  The text is
// not cleared on success, so it is meaningful only right after a failure.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t GEN_ERR_TEXT_SIZE = 1024;
constexpr size_t GEN_HEX_DUMP_SIZE = 2048;

extern char genErrText[GEN_ERR_TEXT_SIZE];

// Replaces the reason with a formatted text (cut to the buffer).  When an
// argument is genErrText itself, the earlier reason is quoted whole.
void genErrSet(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Appends to the reason while the total stays within `limit` characters;
// returns 1 when the item fit, 0 when it was left out.  Dump methods build
// their listings this way.
int genErrAppend(size_t limit, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Hex text of a byte buffer in a process-wide buffer that the next call
// overwrites: 20 bytes a line in groups of four, cut at 2043 characters.
const char* genHexDump(const void* data, unsigned int len, int withHeader);

// One-line slot operations used by the element code of the containers.
void* genValSet(void* slot, uint32_t value);
void* genValClear(void* slot);
void genStrClear(char* text);
char* genStrCopy255(char* field, const char* text);  // field holds 256 bytes
void* genNoop(void* object);
