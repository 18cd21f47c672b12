// Base64 text to bytes and back.
//
// Both functions return 1 on success and 0 on failure, log their failures
// (category APP) and keep no state between calls, so they are reentrant.
#pragma once

#include <cstdint>

// Decodes `len` characters of base64 `text` into `out`.  Leading blanks and
// tabs and trailing blanks, line ends and "-" markers are ignored; "=" reads
// as a zero digit.  Every group of four characters writes three bytes, the
// last group too, so `out` must hold 3 bytes per group: a text that needs
// more than `outCap` bytes is refused before anything is written.  On
// success *outLen is the number of meaningful bytes (the padding of the
// last group excluded).  A failure may leave the groups decoded before a
// bad one in `out`.
int secUtilBase64Decode(const char* text, int len, unsigned char* out, int outCap, int* outLen);
// The same for a secret (an encrypted configuration value): a bad group is
// logged by its position only, never by its digits.
int secUtilBase64DecodeSecret(const char* text, int len, unsigned char* out, int outCap, int* outLen);

// Encodes `len` bytes as base64 with "=" padding into `out`, followed by a
// terminating zero byte.  `out` must hold 4 characters per started group of
// three bytes plus the terminator; *outLen is the number of characters.
int secUtilBase64Encode(const unsigned char* in, int len, char* out, int* outLen);

// ---- PEM decoding ----
//
// Plain blocks, and blocks encrypted with a password in the traditional
// form (RFC 1421 headers, DES-EDE3-CBC, key from the password by MD5 as
// EVP_BytesToKey does, the IV as salt).  Nothing here calls the crypto
// library.  Failures are logged (category APP) and return 0.

constexpr int SEC_PEM_IV_SIZE = 8;
constexpr int SEC_PEM_PASS_SIZE = 256;    // capacity of the password area
constexpr int SEC_PEM_WORK_SIZE = 4096;   // largest decoded encrypted body

// What searchPemInfo finds; every position points into the caller's text.
struct SecPemInfo {
  const char* begin;    // "-----BEGIN "
  const char* label;    // first character after "-----BEGIN "
  const char* headers;  // header lines; null without headers
  const char* body;     // base64 body
  int32_t labelLen;     // up to the "-----" that closes the BEGIN line
  int32_t headerLen;    // headers to body, the empty line included; 0 without
  int32_t bodyLen;      // body to "-----END ", line ends included
  const char* algo;     // name after "DEK-Info: "; null when not encrypted
  int32_t algoLen;      // up to the comma
  unsigned char iv[SEC_PEM_IV_SIZE];  // from the 16 hex digits after the comma
  int32_t encrypted;    // 1 when the headers declare encryption
};

// A row of the algorithm table (one row: "DES-EDE3-CBC", id 1, a 24-byte
// key and an 8-byte IV).
struct SecPemAlgo {
  const char* name;
  int32_t nameLen;
  uint8_t algoId;
  uint8_t keyLen;
  uint8_t ivLen;
};

constexpr uint8_t SEC_PEM_ALGO_DES_EDE3_CBC = 1;

// Asks for the password of an encrypted block: stores up to `cap` bytes
// at `buf` (no terminator needed) and their number in *len, or leaves
// *len at -1 to refuse.
using SecPemPassFn = void (*)(char* buf, int cap, int* len, void* user);

// Finds the first occurrence of the pattern in the data.  On a match the
// optional outputs get its start, the position after it and the number of
// data bytes after it.  1/0.
int searchStr(const char* data, int len, const char* pat, int patLen, const char** start,
              const char** after, int* rest);

// Parses the block of a PEM text into *info.  1/0.
int searchPemInfo(const char* text, int len, SecPemInfo* info);

// The table row whose name the `len` characters of `text` begin with.  1/0.
int searchAlgo(const char* text, int len, const SecPemAlgo** row);

// Derives the row's key and IV lengths of bytes from the password with the
// info's IV as salt; a null key or iv output takes none.  1/0.
int genKey(const char* pass, int passLen, const SecPemInfo* info, const SecPemAlgo* row,
           unsigned char* key, unsigned char* iv);

// Decrypts `len` bytes (a positive multiple of 8) into `out`, which holds
// `len` bytes, and removes the padding, which must be whole (1 to 8 bytes
// of its own value); *outLen is the plain length.  Sets odd parity on the
// 24 key bytes in place; the info's IV ends as the last cipher block.  On
// a failure nothing decrypted is left in `out`.  1/0.
int pemDecrypt(const SecPemAlgo* row, SecPemInfo* info, unsigned char* key,
               const unsigned char* cipher, int len, unsigned char* out, int* outLen);

// Decodes a plain or encrypted PEM block into `out` (`size` bytes).  The
// body must be in lines of 64 characters (the last may be shorter), with
// LF or CRLF line ends; headers are only recognised with LF line ends.
// An encrypted block asks `passFn` for its password; the password and key
// are cleared before the call returns.  1/0.
int secUtilPemDecode(const char* text, int len, unsigned char* out, uint32_t size, int* outLen,
                     SecPemPassFn passFn, void* user);
