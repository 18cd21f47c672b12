// The framework's self-contained AES-128 (FIPS-197), on the table-driven
// core shared with the security utilities (sec/SecAESTab.h), and the byte
// helpers of the random generator (CmUtilDrbg.h).  No state: any thread
// may call these, provided concurrent calls write no shared buffer.
#pragma once

#include <cstdint>

constexpr int CM_AES_KEY_LEN = 16;
constexpr int CM_AES_BLOCK = 16;
constexpr int CM_AES_WORDS = 44;  // 11 round keys of 4 words

// An encryption schedule, or the decryption schedule of the equivalent
// inverse cipher; the caller keeps track of which it holds.
struct CmAesKey {
  uint32_t rk[CM_AES_WORDS];
};

// A new schedule on the heap, freed with cmAesFreeKey; null when keyLen is
// not 16 or memory is short.
CmAesKey* cmAesNewEncKey(const unsigned char* key, int keyLen);
CmAesKey* cmAesNewDecKey(const unsigned char* key, int keyLen);
// Fills a schedule the caller keeps from 16 key bytes.
void cmAesSetEncKey(CmAesKey* schedule, const unsigned char* key);
void cmAesSetDecKey(CmAesKey* schedule, const unsigned char* key);
// One block; in and out may be the same buffer.
void cmAesEncryptBlock(const CmAesKey* schedule, const unsigned char* in, unsigned char* out);
void cmAesDecryptBlock(const CmAesKey* schedule, const unsigned char* in, unsigned char* out);
// Overwrites the schedule with zeros and frees it; null is ignored.
void cmAesFreeKey(CmAesKey* schedule);

// out[i] = a[i] ^ b[i] for i < n; out may be a or b.
void cmUtilXorBytes(const unsigned char* a, const unsigned char* b, unsigned char* out, int n);
// Adds 1 to a 16-byte big-endian number, modulo 2^128.
void cmUtilIncCounter128(unsigned char block[16]);
