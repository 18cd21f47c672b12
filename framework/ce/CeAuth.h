// The connection handshake: the 16-byte record a client sends first and the
// access multiplier that proves it belongs to the system.
//
// The access code is the presented entity id times the multiplier, modulo
// 2^32.  The multiplier is built in unless the environment variable
// KVR_ACCESS_KEY_FILE is set; set, it must name a key file (set but empty
// is refused like a missing file).  That file must be a regular file
// owned by the effective user without group or other access (mode 0600 or
// stricter), not reached through a symbolic link; its first line is the multiplier as a decimal or 0x-prefixed
// hexadecimal number, not 0, that fits 32 bits (a leading 0 is not octal).
// A file that breaks a rule is refused with a log line and no multiplier is
// given, so no handshake is made or accepted under a wrong one.  The setting
// is read once per process.
// Neither the multiplier nor an access code ever goes into a log line.
#pragma once

#include <cstdint>

constexpr const char* CE_ACCESS_KEY_ENV = "KVR_ACCESS_KEY_FILE";
constexpr uint32_t CE_AUTH_LEN = 16;

// The handshake record; all four words are in network order on the wire.
struct CeAuthRec {
  uint32_t entId;     // the presented entity id
  uint32_t sysId;     // system id of the connecting entity (not checked)
  uint32_t currTime;  // seconds of the loop's clock, 32 bits (not checked)
  uint32_t accessId;  // entId times the access multiplier
};
static_assert(sizeof(CeAuthRec) == CE_AUTH_LEN, "the handshake is 16 bytes on the wire");

// The multiplier in *out and 1, or 0 when the key file is refused.  The
// first call reads the setting and logs a refusal; later calls give its
// result without reading or logging again.
int ceAuthMultiplier(uint32_t* out);
// Forgets what the first call read, so the next one reads the setting anew.
void ceAuthForget();

// The access code of an entity id under the multiplier in force; 0 when
// there is none.
int ceAuthCode(uint32_t entId, uint32_t* code);

// Whether a received record (host order) carries the right access code.
int ceAuthCheck(const CeAuthRec* hostOrder);
// Why a received record (host order) is refused, null when it is accepted.
// A wrong code is refused with CE_AUTH_WRONG_CODE itself.
inline constexpr char CE_AUTH_WRONG_CODE[] = "wrong access code";
const char* ceAuthRefusal(const CeAuthRec* hostOrder);
