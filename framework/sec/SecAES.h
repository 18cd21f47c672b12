// AES ciphers of the security utilities.
#pragma once

#include <cstdint>

// ---- AES-128 ECB with PKCS#7 padding, on the crypto library ----
//
// The key is the first 16 characters of `keyText`, a NUL-terminated text
// of 16 to 32 characters; later characters have no effect.  A key text of
// another length is refused.  Neither function logs anything: the buffers
// may hold secrets.

// Output capacity that secAESEcbEncrypt needs for `inLen` plain bytes.
constexpr int secAESEcbCipherLen(int inLen) { return 16 * (inLen / 16 + 1); }

// Decrypts `inLen` bytes (a positive multiple of 16) into `out`, which has
// room for inLen bytes; at most inLen - 1 are written.  The padding must be
// whole: a last byte p of 1 to 16 and p bytes of value p.  Returns the
// number of plain bytes, also stored in *outLen; -1 on failure, with
// *outLen untouched and no plain text left in `out`.
int secAESEcbDecrypt(const unsigned char* in, int inLen, const char* keyText, unsigned char* out,
                     int* outLen);

// Encrypts `inLen` bytes (0 or more) into `out`, which has room for
// secAESEcbCipherLen(inLen) bytes; the output always ends in a padding
// block, so an empty input gives one block of sixteen 16s.  Returns the
// number of cipher bytes, also stored in *outLen; -1 for a bad argument or
// a failure of the crypto library.
int secAESEcbEncrypt(const unsigned char* in, int inLen, const char* keyText, unsigned char* out,
                     int* outLen);

// ---- The framework's own AES (128-, 192- and 256-bit keys, CBC) ----
//
// Written in full on the shared table-driven core (SecAESTab); it never
// calls the crypto library.  Failures of secAESetKey and secAES are logged
// (MIN, APP); the block functions log nothing.  No state: any thread may
// call these, provided concurrent calls share no buffer, IV or schedule
// that one of them writes.

// An encryption schedule (secAESetKey) or a decryption schedule (the same
// record after secAESInvertKey); nothing in the record tells them apart.
struct SecAESKey {
  uint32_t roundKey[60];  // 4 words per round key, round key 0 first
  int32_t rounds;         // 10, 12 or 14
};

constexpr int SEC_AES_KEY_128 = 0;  // 16 key bytes, 10 rounds
constexpr int SEC_AES_KEY_192 = 1;  // 24 key bytes, 12 rounds
constexpr int SEC_AES_KEY_256 = 2;  // 32 key bytes, 14 rounds

// Chaining modes of secAES.
constexpr int SEC_AES_CBC_CHAIN = 0;  // the last chaining block is written back to ivec
constexpr int SEC_AES_CBC_KEEP = 1;   // ivec is left as the caller gave it

// Fills *schedule from the key bytes of `keyType`.  1, or 0 for a null
// pointer or an unknown key type, with the record untouched.
int secAESetKey(const unsigned char* key, SecAESKey* schedule, int keyType);

// Turns an encryption schedule made by secAESetKey into the decryption
// schedule of the equivalent inverse cipher, in place.  1, or 0 for null
// or a round count other than 10, 12 and 14.
int secAESInvertKey(SecAESKey* schedule);

// One 16-byte block; in and out may be the same.  0 with nothing written
// when a pointer is null or `rounds` is not 10, 12 or 14; else 1.
int secAESEncryptBlock(const unsigned char* in, SecAESKey schedule, unsigned char* out);
int secAESDecryptBlock(const unsigned char* in, SecAESKey schedule, unsigned char* out);

// CBC over `inLen` bytes: an encryption schedule when `enc` is non-zero, a
// decryption schedule when it is 0.  `out` is the caller's buffer of at
// least inLen rounded up to 16 bytes, or null to have one allocated with
// malloc (the caller frees it).  Encryption completes a last partial block
// with zero bytes and may run in place.  Decryption requires the input to
// hold the whole 16-byte block of a partial tail (a ciphertext always
// does) and writes exactly inLen bytes; out must not overlap in.  Returns
// the output, or null for a null input or ivec, a negative length, a
// failed allocation, a mode other than the two above or a schedule with a
// bad round count (an allocated buffer is released).
unsigned char* secAES(const unsigned char* in, int inLen, SecAESKey schedule, int enc,
                      unsigned char* ivec, unsigned char* out, int mode);
