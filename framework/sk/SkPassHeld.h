// Output held back within a loop pass.
//
// A layer that sends many messages on one connection in a pass (a flood, a
// fan-out, a relay's read-ahead) collects them in the connection's own
// buffer and writes them with one call when the dispatch is over.  This is
// the list of the connections holding such output: a connection joins it
// with its layer's write, leaves it when it writes or goes, and the world's
// pass-end call writes every one still on it, in the order they joined.
//
// A child forked in a pass never writes what its parent held: the list
// belongs to the process that filled it.  A child that joins (its own send
// in the pass) first drops what it inherited and takes the list over, so
// its own output is written at its pass end; a drain in a child that did
// not join drops what each connection holds instead.
#pragma once

// One layer's part.  mWrite writes what item holds (item has left the list
// by then; it may leave others, or close connections that do).  mDrop
// forgets what item holds without writing it.
struct SkPassHeldOps {
  void (*mWrite)(void* item);
  void (*mDrop)(void* item);
};

// Puts item on the list behind the others; 1, or 0 when the world has no
// place for the pass-end call (the item is not on the list: its output goes
// at once).  An item already on the list keeps its place.
int skPassHeldJoin(void* item, const SkPassHeldOps* ops);
// Takes item off the list (it writes now, or it is going); 1 if it was on.
int skPassHeldLeave(void* item);
// Whether the running process is the one that last filled the list (not a
// child forked since): what an item holds may be written here.
int skPassHeldHere();
// Writes what every item on the list holds (the world's pass-end call).
void skPassHeldDrain();
