// Lines of the transport that anyone who can reach a listener repeats at
// will (one per connection or per frame: a socket option read back, a reset
// connection, a frame of a wrong length) go out once per key and hour, then
// only count; the count goes out with the key's next line.  The messaging
// layer above keeps its own table of such lines (ceLineOnce); this one is
// the transport's, which sits below it.  Safe for concurrent callers.
#pragma once

#include <cstddef>
#include <cstdint>

// 1 when the line of that level, category, kind and sender (a peer address,
// a value) is to be written now, with tail ending it (repeats held back, or
// that it was counted with other keys); 0 when the line is off or only
// counted.
int skLineOnce(uint32_t lev, uint32_t cat, const char* kind, const char* who, char* tail, size_t tailCap);

// Writes the counts of the keys whose hour is over and forgets those keys;
// 1 while other counts are still held back.
int skLineOnceSweep();
// 1 once when a repeat was counted since the last call.
int skLineOnceTakeCounted();

// Forgets every key and count (a test's fresh start).
void skLineOnceReset();

// The peer address of an accepted or connected socket as text, for a key.
const char* skPeerText(int fd, char* buf, size_t cap);
