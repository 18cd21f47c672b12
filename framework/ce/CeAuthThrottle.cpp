#include "ce/CeAuthThrottle.h"

#include <iterator>

CeAuthThrottle::CeAuthThrottle(int64_t first, int64_t max) : firstMs(first), maxMs(max) {}

int64_t CeAuthThrottle::waitLeft(const std::string& host, int64_t nowMs) {
  forgetQuiet(nowMs);
  auto it = mHosts.find(host);
  if (it == mHosts.end() || it->second.until <= nowMs) return 0;
  return it->second.until - nowMs;
}

int64_t CeAuthThrottle::failed(const std::string& host, int64_t nowMs) {
  if (maxMs <= 0) return 0;
  forgetQuiet(nowMs);
  auto it = mHosts.find(host);
  if (it == mHosts.end()) {
    makeRoom();
    it = mHosts.emplace(host, Host{0, nowMs}).first;
  }
  Host& h = it->second;
  if (h.failures < UINT32_MAX) ++h.failures;
  int64_t wait = firstMs > 0 ? firstMs : 1;
  for (uint32_t n = 1; n < h.failures && wait < maxMs; ++n) wait *= 2;
  if (wait > maxMs) wait = maxMs;
  h.until = nowMs + wait;
  return wait;
}

uint32_t CeAuthThrottle::failures(const std::string& host) const {
  auto it = mHosts.find(host);
  return it == mHosts.end() ? 0 : it->second.failures;
}

void CeAuthThrottle::forgetQuiet(int64_t nowMs) {
  for (auto it = mHosts.begin(); it != mHosts.end();)
    it = nowMs - it->second.until >= CE_AUTH_WAIT_FORGET_MS ? mHosts.erase(it) : std::next(it);
}

void CeAuthThrottle::makeRoom() {
  while (mHosts.size() >= CE_AUTH_WAIT_HOSTS) {
    auto first = mHosts.begin();
    for (auto it = mHosts.begin(); it != mHosts.end(); ++it)
      if (it->second.until < first->second.until) first = it;
    mHosts.erase(first);
  }
}
