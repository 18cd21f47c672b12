// Prime utilities that give the id tables their prime bucket counts.
#pragma once

#include <cstdint>

// 1 when n is prime, else 0 (0 and 1 are not prime).
int genIsPrime(uint32_t n);

// The first prime at or above start, searched within 100000000 candidates.
// Above the largest 32-bit prime (4294967291) no prime at or above start
// exists; the largest 32-bit prime is returned there, so the result is
// always prime.
uint32_t genNextPrime(uint32_t start);
