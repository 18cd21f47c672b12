// DSP commands that give one direction of a voice channel its SRTP crypto
// suite and its master key and salt.  The block keeps no key of its own: the
// caller's bytes go into the record, which is wiped once it is sent, and no
// key byte is ever logged.  Each returns 0, or -1 on failure.
#pragma once

#include <cstdint>

// Crypto suites of a call's SRTP settings: 1 AES_CM_128_HMAC_SHA1_80 (also
// the default for any other value), 2 and 3 the two others a call may carry.
constexpr uint8_t SRTP_SUITE_DEFAULT = 1;
constexpr uint8_t SRTP_SUITE_LONG_KEY = 3;  // the only one with a 24-byte key
constexpr int SRTP_SALT_LEN = 14;

// Directions: 0 transmit (local key), 1 receive (remote key); the
// connection delete passes 2.
constexpr uint16_t SRTP_DIR_LOCAL = 0;
constexpr uint16_t SRTP_DIR_REMOTE = 1;

// The master key length of a suite: 24 for suite 3, 16 for every other.
int srtpKeyLen(uint8_t suite);

// flag 1 applies SRTP in that direction; any other value switches it off.
int8_t mm_cipher_srtp_opt(uint32_t ch, uint16_t drct, uint16_t flag, uint8_t alg);
// key: the master key (srtpKeyLen(suite) bytes) followed by the 14-byte
// salt; read once, never logged.
int8_t mm_cipher_srtp_key_derivation(uint32_t ch, uint32_t direction, const uint8_t* key, uint8_t suite);
