// The chip images of the line-card drivers: files under /GW/firmware,
// listed in /GW/firmware/MANIFEST with one "name size sha256" line each.
// An image is taken only when it is a regular file (no symbolic link) of
// exactly the size its driver expects, the manifest names it with that
// size and its SHA-256, and the driver's format check accepts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* FW_DIR = "/GW/firmware";
constexpr const char* FW_MANIFEST = "MANIFEST";

// A driver's check of an image's content: 1, or 0 with the reason in *why.
using FwCheckFn = int (*)(const uint8_t* data, size_t len, std::string* why);

// 1 with the image in *out, or 0 after a CRIT line naming the file and the
// reason.  check may be null.
int fwImageLoad(const char* name, size_t size, FwCheckFn check, std::vector<uint8_t>* out);
