// AES ciphers of the security utilities.
#pragma once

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
