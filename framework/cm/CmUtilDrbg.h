// The process's deterministic random bit generator: CTR_DRBG of NIST SP
// 800-90A with AES-128 and the block-cipher derivation function, seeded
// with 20 bytes from the kernel's random source (getrandom).
//
// It differs from the standard in what the callers of this framework
// expect: no nonce, personalisation string or additional input; a 16-bit
// reseed counter; the reseed interval comes with each request, and a
// request reseeds first when the counter exceeds it; no limit on the bytes
// of one request, no prediction resistance and no health test.  The first
// request instantiates the generator.  Neither the entropy nor the state
// is ever logged.
//
// One generator per process, without a lock: it serves one thread at a
// time.
#pragma once

#include <cstdint>

constexpr int CM_DRBG_ENTROPY_WORDS = 5;  // 20 bytes
constexpr int CM_DRBG_SEED_LEN = 32;

// The reseed counter: 1 after instantiation, 0 after a reseed until its
// request ends, raised by each request modulo 65536.
extern uint16_t g_DrbgReseedCtr;

// Fills the five words from the kernel's random source.  0, or -1 (with a
// log line) when it cannot be read; the words are then left as they are.
int create_entropy_input(uint32_t words[CM_DRBG_ENTROPY_WORDS]);

// BCC over iv || data with a zero chaining value: `iv` is overwritten.
void cmDrbgBcc(const unsigned char key[16], unsigned char iv[16], const unsigned char data[32],
               unsigned char out[16]);
// Block_Cipher_df of 20 input bytes into 32 bytes.
void cmDrbgDerive(const unsigned char in[20], unsigned char out[CM_DRBG_SEED_LEN]);
// The CTR_DRBG update with 32 bytes of provided data; Key and V in place.
void cmDrbgUpdate(const unsigned char provided[CM_DRBG_SEED_LEN], unsigned char key[16],
                  unsigned char v[16]);

// Instantiates from new entropy.  0, or -1 when no entropy could be had
// (the generator is then left as it was).
int drbg_initial();

// Fills `n` bytes of `out` (nothing for n of 0 or less), instantiating the
// generator first if needed and reseeding when g_DrbgReseedCtr exceeds
// `interval`.  0, or -1 when entropy was needed and could not be had: then
// `out` is filled with zeros, never with predictable bytes taken as random.
int generate_random_bits(unsigned char* out, int n, uint16_t interval);

// The entropy source: fills the five words, returns 0 or -1.  Tests put a
// fixed source here; null restores the kernel's.
using CmDrbgEntropyFn = int (*)(uint32_t words[CM_DRBG_ENTROPY_WORDS], void* user);
void cmDrbgSetEntropySource(CmDrbgEntropyFn fn, void* user);
// Wipes the state back to the uninstantiated all-zero generator.
void cmDrbgReset();
