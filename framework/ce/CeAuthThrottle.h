// Failed handshakes make their peer host wait: after each wrong access code
// the host's next handshake is checked only once a wait is over, and the
// wait doubles with every failure in a row up to a ceiling.  A search of
// the access codes of an id, which may need 65,536 tries, then takes weeks
// instead of seconds, while hosts that fail nothing are never slowed.
//
// A host is forgotten once it has been quiet for a while after its wait.
// The table holds a bounded number of hosts; when it is full, the host
// whose wait ends first gives its place up.  Times are milliseconds of the
// caller's clock.  Not locked: one owner, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

constexpr int64_t CE_AUTH_WAIT_FIRST_MS = 1000;
constexpr int64_t CE_AUTH_WAIT_MAX_MS = 60000;
constexpr int64_t CE_AUTH_WAIT_FORGET_MS = 600000;
constexpr size_t CE_AUTH_WAIT_HOSTS = 256;

class CeAuthThrottle {
 public:
  CeAuthThrottle(int64_t firstMs, int64_t maxMs);

  // The milliseconds the host must still wait before a handshake of its is
  // checked; 0 when it may try now.
  int64_t waitLeft(const std::string& host, int64_t nowMs);
  // Records a failed handshake of the host; returns its new wait.
  int64_t failed(const std::string& host, int64_t nowMs);
  // Failures in a row of the host (0 for one not in the table).
  uint32_t failures(const std::string& host) const;

  // The first wait and the ceiling; a ceiling of 0 throttles nothing.
  int64_t firstMs;
  int64_t maxMs;

 private:
  struct Host {
    uint32_t failures;
    int64_t until;  // its next handshake is checked from then on
  };
  void forgetQuiet(int64_t nowMs);
  void makeRoom();
  std::map<std::string, Host> mHosts;
};
