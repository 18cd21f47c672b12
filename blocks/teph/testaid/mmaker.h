// Composing a DSP command by hand at a terminal, and reading one line from
// a descriptor.  Test builds only: the block program does not contain them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// An even length of at least 8 is taken; the record's one-byte length field
// keeps its low 8 bits (300 gives 44), which also bounds the parameter
// words asked for to what the record holds.
constexpr int MMAKER_LENGTH_MIN = 8;

// Prompts on standard output for the channel, the length, the header fields
// and each parameter word, reads the answers from standard input and sends
// the record.  0 when it was sent and answered without failure, else -1.
int mmaker();
// The same on other streams.
int mmakerOn(FILE* in, FILE* out);
// The index the next channel command of mmaker carries (its low byte).
uint32_t mmakerCounterGet();
// Back to the first index, as at the block's start.
void mmakerCounterReset();

// Reads one byte at a time into buf until a line end (stored), the end of
// input, a failed read or size bytes; no terminator is added.  The number
// of bytes stored.
int read_line(int fd, char* buf, size_t size);
