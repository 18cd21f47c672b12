// Log backup: the unit's "*.log" files of /tmp packed into an archive
// named after the unit and uploaded by ftp or sftp to the private server,
// else the public one.  The archive is removed only after an upload that
// succeeded.
#pragma once

#include <cstdint>
#include <string>

#include "FaroxCheck.h"
#include "FaroxMsg.h"

void procLogBackupMessage(const LogBackupRequest* rq);

// The archive name for the unit: prefix and the unit's suffix; empty for
// board types outside the name table.
std::string faroxArchiveName(const std::string& prefix, int32_t boardType, int32_t position);
// tar and gzip of /tmp/*.log into /tmp/<name>: 0 or 2.
int GwCompress(const std::string& archiveName);
// 0 when the upload tool exited 0 (the archive is then removed), else 1.
int GwUpload(const FaroxServer& server, const std::string& directory, const std::string& archiveName);
