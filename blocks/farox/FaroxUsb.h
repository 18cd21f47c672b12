// The upgrade from a USB stick: a package "ozt-sys*.tgz" in the stick's
// directory /media/usb (the last by name) is verified against its SHA-512
// checksum file beside it, unpacked into a fresh private directory, its
// image "ozt-sysn*.img" installed with the board's install command, the
// result sent to the configuration block WIRL through the relay, and the
// unit rebooted after a successful install.
//
// The memo /GW/config/usb_upgrade_pkg (the package's MD5 digest and name,
// one line each) is written after a successful install only, so a stick
// that stays plugged in is installed once.  A package that failed is tried
// again at later checks, at most three times per digest.
#pragma once

#include <cstdint>
#include <string>

#include "sk/SkPTm.h"

constexpr uint32_t OAMS_rsGwUpgrade = 0x02000015;
constexpr int FAROX_USB_MAX_TRIES = 3;

// One check of the stick; returns 1.
int32_t cbCheckUSB(SkPTmCbInfo* info);
// The upgrade from the package of that name on the stick.
void UsbUpgradeNpu(const std::string& packageName);
// 1 when the package's MD5 digest (all 32 digits, in *digest) equals the
// memo's; the memo is not changed.
int IsPrevPkgName(const std::string& packageName, std::string* digest);
// The last name (byte order) of a regular file matching pattern
// ("<dir>/<shell pattern>") in *name, at most 256 characters: 1, else 0.
int GetFileNameByPattern(const std::string& pattern, std::string* name);
// Unpacks the package into dir (which must be empty) after checking its
// members (plain files and directories inside dir only) and finds the
// image there: 0 with its name in *image, or 4.
int GwDecompress(const std::string& packageName, const std::string& dir, std::string* image);
// Forgets the failure counts (tests).
void faroxUsbReset();
