#include "gen/GenPrime.h"

namespace {

constexpr uint32_t kSearchWindow = 100000000;
constexpr uint32_t kLargestPrime = 4294967291u;

}  // namespace

int genIsPrime(uint32_t n) {
  if (n < 2) return 0;
  // Trial division up to the square root gives the same answers as trying
  // every divisor below n.
  for (uint32_t d = 2; d <= n / d; ++d)
    if (n % d == 0) return 0;
  return 1;
}

uint32_t genNextPrime(uint32_t start) {
  if (start < 2) return 2;
  // The window ends at the top of the 32-bit range instead of wrapping, so
  // a start near the top is searched too rather than handed back unchanged.
  uint32_t last = start > UINT32_MAX - (kSearchWindow - 1) ? UINT32_MAX : start + (kSearchWindow - 1);
  for (uint32_t candidate = start;; ++candidate) {
    if (genIsPrime(candidate)) return candidate;
    if (candidate == last) break;
  }
  return kLargestPrime;
}
