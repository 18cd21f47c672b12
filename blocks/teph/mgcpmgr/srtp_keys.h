// The SRTP keys of the running calls: per channel the suites and the master
// keys and salts that the call task handed over in its connection records,
// so that a modify can tell whether they changed and a fax end can give the
// recreated voice channel the call's keys again.  The table is the only
// place the block keeps key bytes; each entry is wiped when its call ends,
// and no key byte is ever logged.
//
// Each entry is used only by its channel's media thread.
#pragma once

#include <cstdint>

constexpr int SRTP_KEY_FIELD = 40;  // key and salt: 30 or 38 bytes used
constexpr int SRTP_KEY_USED_SHORT = 30;
constexpr int SRTP_KEY_USED_LONG = 38;

// state: 0 no SRTP, 1 an SRTP call with the stored keys.
struct SrtpKeyInfo {
  uint8_t state;
  uint8_t localSuite;
  uint8_t remoteSuite;
  uint8_t localKey[SRTP_KEY_FIELD];
  uint8_t remoteKey[SRTP_KEY_FIELD];
};

// Key and salt bytes a suite uses: 38 for suite 3, else 30.
int srtpKeyUsed(uint8_t suite);

// The table for `channels` channels (1..64), every entry cleared; 0, or -1
// with its line for another number.
int QevInitSrtpData(int channels);
// Wipes the entry of channel ch; 0, or -1 for a channel outside the table.
int QevClearSrtpKeyInfo(uint16_t ch);
// Stores a call's state, suites and keys: 1 when the entry changed, 0 when
// it already held them, -1 (entry unchanged) for a channel outside the
// table, a missing key or a suite other than 1..3.  State 2 only marks the
// entry.
int QevUpdateSrtpKeyInfo(uint16_t ch, uint8_t state, uint8_t localSuite, const uint8_t* localKey,
                         uint8_t remoteSuite, const uint8_t* remoteKey);
// The entry of channel ch (read on the channel's thread), null outside the
// table.
const SrtpKeyInfo* QevSrtpKeyInfo(uint16_t ch);

// Runs for every mailbox record before it is handled: a record whose media
// type is not an SRTP suite (1..3) gets both key fields wiped, so no stray
// bytes reach the DSP code.  Logs the media type and the key lengths only.
void QevDecryptSrtpKey(uint8_t* rec);
