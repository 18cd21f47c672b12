/*
 * Keeps a growing wait for each party that sends wrong codes, in one map of failure counts and
 * wait ends. A caller asks waitLeft before it checks a handshake and reports a wrong code through
 * failed. Both first drop parties long quiet, then find the entry through keyOf, and both take the
 * time from the caller.
 */
#include "ce/CeAuthThrottle.h"

#include <iterator>

CeAuthThrottle::CeAuthThrottle(int64_t first, int64_t max) : firstMs(first), maxMs(max) {}

const std::string& CeAuthThrottle::keyOf(const std::string& party) const {
  static const std::string other = CE_AUTH_PARTIES_OTHER;
  // The + 1 keeps the last place free for the shared entry, so the table never grows past
  // CE_AUTH_PARTIES.
  if (mParties.count(party) != 0 || mParties.size() + 1 < CE_AUTH_PARTIES) return party;
  return other;
}

int64_t CeAuthThrottle::waitLeft(const std::string& party, int64_t nowMs) {
  forgetQuiet(nowMs);
  auto it = mParties.find(keyOf(party));
  if (it == mParties.end() || it->second.until <= nowMs) return 0;
  return it->second.until - nowMs;
}

int64_t CeAuthThrottle::failed(const std::string& party, int64_t nowMs) {
  if (maxMs <= 0) return 0;
  forgetQuiet(nowMs);
  auto it = mParties.emplace(keyOf(party), Party{0, nowMs}).first;
  Party& p = it->second;
  if (p.failures < UINT32_MAX) ++p.failures;
  int64_t wait = firstMs > 0 ? firstMs : 1;
  // With 1000 and 60000 the waits run 1000, 2000, 4000 up to 32000, and the seventh failure's
  // 64000 is cut to 60000. Stopping at the ceiling also bounds the loop, however high the count.
  for (uint32_t n = 1; n < p.failures && wait < maxMs; ++n) wait *= 2;
  if (wait > maxMs) wait = maxMs;
  p.until = nowMs + wait;
  return wait;
}

uint32_t CeAuthThrottle::failures(const std::string& party) const {
  auto it = mParties.find(keyOf(party));
  return it == mParties.end() ? 0 : it->second.failures;
}

void CeAuthThrottle::forgetQuiet(int64_t nowMs) {
  for (auto it = mParties.begin(); it != mParties.end();)
    it = nowMs - it->second.until >= CE_AUTH_WAIT_FORGET_MS ? mParties.erase(it) : std::next(it);
}
