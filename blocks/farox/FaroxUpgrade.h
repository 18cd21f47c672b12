// Package upgrade over the network: the package and its SHA-512 checksum
// file are fetched from the private server, else the public one, the
// digest is computed here and compared, and only a package that matched
// goes to the board's install command.  Once the unit's processes were
// stopped the procedure ends in the reboot, whatever its result.
#pragma once

#include <cstdint>
#include <string>

#include "FaroxCheck.h"
#include "FaroxMsg.h"

void procUpgradeMessage(const GwUpgradeRequest* rq);

// The block's private work directory (mode 0700) under the board's /tmp;
// empty when it cannot be made.
std::string faroxWorkDir();

// Fetches remotePath from the server into /tmp/<localName>.  0 when the
// tool exited 0 and left a non-empty file, else 1 (no file of that name is
// left).  An unusable server fails at once.
int GwDownload(const FaroxServer& server, const std::string& remotePath, const std::string& localName);
// 0 when the package's digest equals the first 128 characters of its
// checksum file (/tmp/<name> with "sha" for its last three characters);
// 5 on a difference, and when either cannot be read.
int GwCheck(const std::string& packageName);
// The same for any package and checksum file; the shown names go to the log.
int faroxCheckDigest(const std::string& pkgPath, const std::string& shaPath, const std::string& pkgShown,
                     const std::string& shaShown);
// The checksum file's name for a package: "sha" for its last three characters.
std::string faroxShaName(const std::string& name);
// The board's install command on /tmp/<name>: 0 or 2.
int GwUpgrade(const std::string& packageName);
// The same on any path (shown in the log as `shown`).
int faroxInstall(const std::string& path, const std::string& shown);
// sync, sync, reboot: 0 or 3.
int GWReboot();
// After a change of the major version from 2 to 1 the newer version's log
// settings and logs go; 1 when files were removed.
int faroxVersionCleanup(const char* runningVersion, const std::string& packageName);
