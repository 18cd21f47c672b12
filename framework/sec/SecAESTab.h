// The table-driven AES core shared by the framework's own AES ciphers: the
// key expansion, the schedule of the equivalent inverse cipher and the
// block rounds of 128-, 192- and 256-bit keys.  The tables are constants
// computed from the field arithmetic, so nothing here has state and every
// function may run on any thread.
//
// A schedule is an array of 4 * (rounds + 1) words, four per round key,
// round key 0 first; key and data bytes form words big-endian (the first
// byte in bits 24 to 31).
#pragma once

#include <cstdint>

constexpr int SEC_AES_BLOCK = 16;
constexpr int SEC_AES_MAX_WORDS = 60;  // 15 round keys of a 256-bit key

// The number of rounds of a key of `nk` words (4, 6 or 8): 10, 12 or 14.
constexpr int secAESTabRounds(int nk) { return nk + 6; }

// Expands a key of `nk` words (4, 6 or 8) into 4 * (nk + 7) words at rk.
void secAESTabExpandKey(const unsigned char* key, int nk, uint32_t* rk);

// Turns an encryption schedule into the decryption schedule of the
// equivalent inverse cipher, in place.
void secAESTabInvertKey(uint32_t* rk, int rounds);

// One block with a schedule of `rounds` rounds (10, 12 or 14; the caller
// has checked).  The whole input is read before any output byte is written,
// so in and out may be the same block.
void secAESTabEncrypt(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out);
void secAESTabDecrypt(const uint32_t* rk, int rounds, const unsigned char* in, unsigned char* out);
