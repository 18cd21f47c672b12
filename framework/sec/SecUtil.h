// Base64 text to bytes and back.
//
// Both functions return 1 on success and 0 on failure, log their failures
// (category APP) and keep no state between calls, so they are reentrant.
#pragma once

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
