// The block's messages and the records they carry.  Integers are signed
// 32-bit words in host byte order (the framework converts only its own
// header); texts are NUL-terminated within their field when they are
// shorter than it, and read as at most the field's length in any case.
#pragma once

#include <cstdint>

constexpr uint32_t OAMS_rqGwUpgrade = 0x01000015;
constexpr uint32_t OAMS_nfGwUpgrade = 0x03000015;
constexpr uint32_t OAMS_rqSbUpgrade = 0x01000016;
constexpr uint32_t OAMS_rsSbUpgrade = 0x02000016;
constexpr uint32_t OAMS_rsTempSensorInfo = 0x02000018;
constexpr uint32_t OAMS_rqLogBackup = 0x01000019;
constexpr uint32_t OAMS_rsLogBackup = 0x02000019;

// Server protocols of both records.
constexpr int32_t FAROX_PROTO_TFTP = 0;
constexpr int32_t FAROX_PROTO_HTTP = 1;
constexpr int32_t FAROX_PROTO_HTTPS = 2;
constexpr int32_t FAROX_PROTO_FTP = 3;
constexpr int32_t FAROX_PROTO_SFTP = 4;

constexpr int FAROX_HOST_SIZE = 20;
constexpr int FAROX_CRED_SIZE = 64;
constexpr int FAROX_PATH_SIZE = 128;

// OAMS_rqGwUpgrade and the relayed OAMS_rqSbUpgrade.
struct GwUpgradeRequest {
  int32_t boardType;  // of the target; logged only
  char priHost[FAROX_HOST_SIZE];
  int32_t priPort;
  int32_t priProto;
  char pubHost[FAROX_HOST_SIZE];
  int32_t pubPort;
  int32_t pubProto;
  char httpUser[FAROX_CRED_SIZE];
  char httpPass[FAROX_CRED_SIZE];
  char ftpUser[FAROX_CRED_SIZE];
  char ftpPass[FAROX_CRED_SIZE];
  char path[FAROX_PATH_SIZE];  // the part after its last "/" is the package
};
static_assert(sizeof(GwUpgradeRequest) == 444, "the upgrade request is 444 bytes on the wire");

// OAMS_rqLogBackup, direct or relayed.
struct LogBackupRequest {
  char priHost[FAROX_HOST_SIZE];
  int32_t priPort;
  int32_t priProto;
  char pubHost[FAROX_HOST_SIZE];
  int32_t pubPort;
  int32_t pubProto;
  char user[FAROX_CRED_SIZE];
  char pass[FAROX_CRED_SIZE];
  char path[FAROX_PATH_SIZE];  // remote directory up to its last "/", then the archive name prefix
};
static_assert(sizeof(LogBackupRequest) == 312, "the backup request is 312 bytes on the wire");

// Result codes of the upgrade and the backup (errType).
constexpr int32_t FAROX_ERR_NONE = 0;
constexpr int32_t FAROX_ERR_TRANSFER = 1;  // download or upload failed
constexpr int32_t FAROX_ERR_INSTALL = 2;   // install failed; for a backup: archive failed
constexpr int32_t FAROX_ERR_REBOOT = 3;
constexpr int32_t FAROX_ERR_UNPACK = 4;
constexpr int32_t FAROX_ERR_CHECKSUM = 5;
constexpr int32_t FAROX_ERR_PROTOCOL = 6;  // no usable server
constexpr int32_t FAROX_ERR_PATH = 7;

constexpr uint8_t FAROX_RESULT_FAIL = 0;
constexpr uint8_t FAROX_RESULT_OK = 1;
constexpr uint8_t FAROX_RESULT_UNDERWAY = 2;

// OAMS_rsSbUpgrade and OAMS_rsLogBackup.
struct GwUpgradeResponse {
  int32_t boardType;
  int32_t position;
  int32_t errType;
  uint8_t result;
  char path[FAROX_PATH_SIZE];  // at most 127 characters; byte 140 of the record is always NUL
  uint8_t pad[3];
};
static_assert(sizeof(GwUpgradeResponse) == 144, "the result record is 144 bytes on the wire");
