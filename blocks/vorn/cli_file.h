// Files the debug command line loads: read-only, whole, and only up to a
// limit, so a large or endless file cannot grow the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum CliFileResult { CLI_FILE_OK, CLI_FILE_MISSING, CLI_FILE_TOO_BIG };

// Reads the board path's file into *data; CLI_FILE_TOO_BIG when it holds
// more than max bytes (then *data is cleared).
CliFileResult cliFileRead(const char* boardPath, size_t max, std::vector<uint8_t>* data);
