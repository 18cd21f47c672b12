// Failed handshakes slow down the party that sent them, never anyone else.
//
// A party is who stands behind a connection: for a peer on this machine
// the user owning its socket, for a remote peer of the unit's system
// tables its address, and for every other remote address one party
// together, the strangers.  A process of another user then never delays
// the unit's blocks, and strangers never delay a configured peer; only
// root (who can end the blocks anyway) shares a party with blocks that run
// as root.
//
// Design, as an attacker would try it.  Every handshake is checked, and a
// right code is taken as soon as it is checked: nothing is refused
// unchecked.  What is bounded is how often the handshakes of one party are
// checked.  After a wrong code its party waits, the wait doubling with
// every failure in a row up to a ceiling; a handshake of the party that
// arrives during the wait is held unanswered, and checked when the wait is
// over.  A searcher gets one checked try per wait whatever it sends, more
// sockets only queue behind each other (the pending sockets of one party
// are bounded), and a right code that waits is taken at its turn.  More
// source addresses buy nothing: unknown ones are all the strangers, and a
// waiting party is never dropped from the table to make room; the table
// holds at most the users of the machine, the configured peers and the
// strangers (past CE_AUTH_PARTIES a new party shares one overflow entry,
// which only root can reach, by making sockets of many users).
//
// A party is forgotten once it has been quiet for a while after its wait.
// Times are milliseconds of a monotonic clock, so setting the date back
// lengthens no wait.  Not locked: one owner, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

constexpr int64_t CE_AUTH_WAIT_FIRST_MS = 1000;
constexpr int64_t CE_AUTH_WAIT_MAX_MS = 60000;
constexpr int64_t CE_AUTH_WAIT_FORGET_MS = 600000;
constexpr size_t CE_AUTH_PARTIES = 4096;
constexpr const char* CE_AUTH_PARTIES_OTHER = "(other parties)";

class CeAuthThrottle {
 public:
  CeAuthThrottle(int64_t firstMs, int64_t maxMs);

  // The milliseconds the party must still wait before a handshake of its is
  // checked; 0 when it may be checked now.
  int64_t waitLeft(const std::string& party, int64_t nowMs);
  // Records a wrong code of the party; returns its new wait.
  int64_t failed(const std::string& party, int64_t nowMs);
  // Failures in a row of the party (0 for one not in the table).
  uint32_t failures(const std::string& party) const;
  size_t parties() const { return mParties.size(); }

  // The first wait and the ceiling; a ceiling of 0 throttles nothing.
  int64_t firstMs;
  int64_t maxMs;

 private:
  struct Party {
    uint32_t failures;
    int64_t until;  // its next handshake is checked from then on
  };
  void forgetQuiet(int64_t nowMs);
  const std::string& keyOf(const std::string& party) const;
  std::map<std::string, Party> mParties;
};
