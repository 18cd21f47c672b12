// The key text of encrypted configuration values.
//
// Built in while the environment variable KVR_CFG_KEY_FILE is unset; set,
// it names a key file (set but empty is refused like a missing file).  That
// file must be a regular file owned by the effective user,
// without group or other access (mode 0600 or stricter); its first line, with the line end stripped, is
// the key text and must hold 16 to 32 characters.  A file that breaks a
// rule is refused with a log line and no key is given, so a decryption
// under it fails instead of silently using another key.
#pragma once

#include <cstddef>

constexpr const char* SEC_CFG_KEY_ENV = "KVR_CFG_KEY_FILE";
constexpr size_t SEC_CFG_KEY_SIZE = 33;  // 32 characters and the terminator

// Writes the key text into `key` (capacity `cap`, at least
// SEC_CFG_KEY_SIZE) and returns 1; returns 0 with `key` emptied when the
// key file is refused or the buffer is too small.  The key file is read
// anew on every call.  Callers wipe `key` after use.
int secCfgKeyText(char* key, size_t cap);

// The longest first line a key file may hold.
constexpr size_t SEC_KEY_LINE_MAX = 64;

// Reads the first line of an owner-only key file, its line end stripped,
// into `buf` (capacity `cap`, at most SEC_KEY_LINE_MAX + 1, terminator
// included) and returns its length.  The file must be a regular file owned
// by the effective user without group or other access, named by its own
// path, not by a symbolic link (whose last component is refused); a file that breaks a
// rule, a read failure, a line that does not fit or holds a zero byte gives
// -1 with a log line prefixed by `who`.  The bytes read are wiped; callers
// wipe `buf` after use.
int secReadKeyFile(const char* path, char* buf, size_t cap, const char* who);
