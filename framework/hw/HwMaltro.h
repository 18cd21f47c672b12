// The sensor simulation file /tmp/MALTRO.ini, which feeds the board
// monitors of the line-card and maintenance blocks in place of their
// sensors.
//
// The file counts only as a regular file (not a symlink) owned by the
// process's user or root and writable by nobody else; anything else is
// treated as missing, so another local user cannot feed the monitors.
// Rewrites go through a temporary file and rename (ucfg).
#pragma once

#include <cstdint>

// Whether the file is there and usable now.
bool hwMaltroUsable();
// A value of the file ("uCfgGetInt", separators " \t"); 1, or 0 when the
// file is unusable or has no such key.
int hwMaltroGetInt(const char* section, const char* key, int32_t* value);
// Rewrites a value; 1/0.
int hwMaltroSetInt(const char* section, const char* key, int32_t value);
