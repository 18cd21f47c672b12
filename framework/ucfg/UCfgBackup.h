// A second copy of a configuration file beside it, made before a rewrite
// replaces the file.
#pragma once

#include <string>

// Makes a copy of `path` under a fresh name "<path>.XXXXXX" in the same
// directory: a second hard link of the file, or, where the file system
// does not allow one (EPERM, ENOTSUP, EXDEV), a byte copy with the same
// permissions.  1 and the name in *name, or 0 with a log line and nothing
// left behind.
int uCfgBackupMake(const char* path, std::string* name);

// The byte copy alone, as uCfgBackupMake makes it when links are refused.
int uCfgBackupCopy(const char* path, std::string* name);
