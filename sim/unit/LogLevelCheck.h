// The check of a log-level file before a unit starts on it: a block whose
// section is missing cannot open its log and ends at its start, and a
// value word the log library does not know is dropped without a word on
// the terminal, so the run command refuses such a file up front.
#pragma once

#include <string>
#include <vector>

// 1 when every section of `sections` ("<block>_0") is in the file and every
// key and value word of the file is one the log library knows; else 0 with
// "<file> line <n>: ..." or "<file>: ..." in *why, where what it quotes of
// the file is escaped (\xNN for a byte outside printable ASCII, \\ for a
// backslash).
int sampleCheckLogLevels(const std::string& path, const std::vector<std::string>& sections, std::string* why);
