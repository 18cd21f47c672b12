// DES and triple DES (encrypt-decrypt-encrypt with three key schedules),
// written in full: key utilities, single blocks and CBC over a buffer.
// Nothing here calls the crypto library.
//
// The buffer functions log their failures (MIN, APP); the key utilities
// and block functions log nothing.  No state: any thread may call these,
// provided concurrent calls share no buffer, IV or schedule that one of
// them writes.
#pragma once

#include <cstdint>

constexpr int SEC_DES_BLOCK = 8;

// The 16 round keys of one DES key, two words each, round key 1 first, in
// the arrangement the round function reads.
struct SecDESKeySchedule {
  uint32_t k[32];
};

// Modes of secDES and sec3DES.  Both are CBC; the chaining modes write the
// last chaining block back to the IV so that a following call continues
// the chain, the keeping modes leave the IV as the caller gave it.
constexpr int SEC_DES_CBC_CHAIN = 1;
constexpr int SEC_DES_CBC_KEEP = 4;
constexpr int SEC_3DES_CBC_CHAIN = 5;
constexpr int SEC_3DES_CBC_KEEP = 6;

// Sets the low bit of each key byte so that every byte has odd parity.
void secDESSetOddParity(unsigned char key[8]);
// 1 when every key byte already has odd parity, else 0.
int secDESCheckParity(const unsigned char key[8]);
// 1 when the key is one of the 4 weak or 12 semi-weak keys in their
// odd-parity form (parity bits included), else 0.
int secDESIsWeakKey(const unsigned char key[8]);

// Makes the schedule of a key (its parity bits are ignored).  With `check`
// non-zero a key with a byte of even parity gives -1 and a weak or
// semi-weak key -2, the schedule untouched; else 0.
int secDESSetKey(const unsigned char key[8], SecDESKeySchedule* schedule, int check);

// One block as two words: word 0 holds block bytes 0 to 3 little-endian,
// word 1 bytes 4 to 7.  `enc` non-zero encrypts, 0 decrypts.
void secDESEncrypt1(uint32_t data[2], SecDESKeySchedule schedule, int enc);
// The 16 rounds and the final exchange of the halves, on a block that has
// passed the initial permutation (the layout in between is this module's
// own); secDESEncrypt3 chains three of them.
void secDESEncrypt2(uint32_t data[2], SecDESKeySchedule schedule, int enc);
// One triple-DES block: E(k3, D(k2, E(k1, P))) to encrypt, its inverse to
// decrypt.  Three equal schedules give single DES.
void secDESEncrypt3(uint32_t data[2], SecDESKeySchedule s1, SecDESKeySchedule s2,
                    SecDESKeySchedule s3, int enc);

// CBC over `inLen` bytes into `out`, the caller's buffer, or null to have
// one of inLen rounded up to 8 bytes allocated with malloc (the caller
// frees it).  Encryption completes a partial last block with zero bytes
// and writes inLen rounded up to 8; `out` holds that much.  Decryption
// requires the input to hold the whole 8-byte block of a partial tail (a
// ciphertext always does), writes exactly inLen bytes, and `out` must not
// overlap `in`.  Returns the output, or null with a log line for a null
// input or ivec, a bad length or mode, or a failed allocation (an
// allocated buffer is released).  secDES takes modes 1 and 4 and inLen 0
// or more; sec3DES takes modes 5 and 6 and inLen 1 or more.
unsigned char* secDES(const unsigned char* in, int inLen, SecDESKeySchedule schedule, int enc,
                      unsigned char* ivec, unsigned char* out, int mode);
unsigned char* sec3DES(const unsigned char* in, int inLen, SecDESKeySchedule s1,
                       SecDESKeySchedule s2, SecDESKeySchedule s3, int enc, unsigned char* ivec,
                       unsigned char* out, int mode);
