// The trunk coefficient text file of the debug command TRK COEFSET: a
// register dump in which each coefficient command appears as "(" and its
// two hexadecimal digits, its values as two-digit upper-case hexadecimal
// numbers 13 characters after the "(" and 3 apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The file read in one piece, at most this many bytes.
constexpr size_t CLI_TRK_COEF_FILE_MAX = 64 * 1024;

// Replaces the coefficient bytes of a 216-byte set with the values of the
// text.  The set changes only when every marker is there and every value
// is two upper-case hexadecimal digits inside the text: 1; else 0 with the
// reason in *why and the set as it was.
int cliTrkCoefParse(const char* text, size_t len, uint8_t* set, std::string* why);
