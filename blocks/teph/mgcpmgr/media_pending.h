// Operations of the media threads that other modules of the block
// provide: SRTP key handling, and the
// re-send of a channel's selected diagnostics after its recovery.  Until
// a module lands its stand-in in media_pending.cpp logs and does nothing.
#pragma once

#include <cstdint>

// Decrypts the record's SRTP keys in place (clears them when its media
// type is not an SRTP suite).
void QevDecryptSrtpKey(uint8_t* rec);
// CRCX or MDCX of an SRTP call; negative on failure.
int QevProcessMgcpSrtpMsg(const uint8_t* rec);
// Forgets a channel's SRTP keys; negative on failure.
int QevClearSrtpKeyInfo(uint16_t ch);
