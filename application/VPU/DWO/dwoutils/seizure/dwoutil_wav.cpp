// Repair of the two length fields of a canonical 44-byte WAV header after
// samples were appended to the file.
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "dwoutil.h"

namespace {

const off_t kHeaderSize = 44;
const off_t kRiffSizeAt = 4;
// In the 44-byte layout this field fills the last four header bytes, 40 to 43, so the samples
// start right behind it.
const off_t kDataSizeAt = 40;

bool readLe32(int fd, off_t at, uint32_t& value) {
  unsigned char b[4];
  // A short read counts as a failure, so value is set only from four whole bytes.
  if (pread(fd, b, 4, at) != 4) return false;
  // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  value = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
          static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool writeLe32(int fd, off_t at, uint32_t value) {
  unsigned char b[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return pwrite(fd, b, 4, at) == 4;
}

// The minimum of five characters keeps name + n - 4 inside the text and rules out a bare ".wav";
// upper and lower case both match.
bool isWavName(const char* name, size_t n) { return n >= 5 && strcasecmp(name + n - 4, ".wav") == 0; }

// 0 when the field already held the value or was rewritten, else -1.
int syncField(int fd, off_t at, uint32_t want, bool riff) {
  uint32_t stored = 0;
  if (!readLe32(fd, at, stored)) {
    DWO_LOG(1, riff ? "Unable to read file size" : "Unable to set write datalen");
    return -1;
  }
  // One log call serves both formats, so they must take the same four arguments in the same order.
  const char* fmt = riff ? "if( filelen=%d == r_filelen=%d ) -> %s; %s rewrite header "
                         : "if( datalen=%d == r_datalen=%d ) -> %s; %s rewrite header ";
  bool same = stored == want;
  DWO_LOG(1, fmt, static_cast<int>(want), static_cast<int>(stored), same ? "true" : "false", same ? "skip" : "");
  if (same) return 0;
  if (!writeLe32(fd, at, want)) {
    DWO_LOG(1, riff ? "Unable to write file size" : "Unable to set write datalen");
    return -1;
  }
  return 0;
}

int repairOpenFile(int fd) {
  DWO_LOG(1, "check and update header(fd=%d); ", fd);
  off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) {
    DWO_LOG(1, "Unable to set our position");
    return -1;
  }
  DWO_LOG(1, "pos_last=%lld", static_cast<long long>(end));
  // The lengths are worked out in 64 bits: a file the 32-bit fields cannot
  // describe, or one without a whole header, is left as it is.
  int64_t data = static_cast<int64_t>(end) - kHeaderSize;
  // The RIFF length leaves out the file's first 8 bytes, so it is the samples plus 44 - 8 = 36. A
  // file of 1044 bytes gives data 1000 and riff 1036.
  int64_t riff = data + 36;
  // riff is the larger of the two, so its upper bound covers data as well. A file of exactly 44
  // bytes passes, with data 0 and riff 36.
  if (data < 0 || riff > static_cast<int64_t>(UINT32_MAX)) {
    DWO_LOG(1, "file length %lld does not fit a wav header, left unchanged", static_cast<long long>(end));
    return -1;
  }
  // A failure here leaves the data length untouched; a failure in the next call leaves the RIFF
  // length already updated.
  if (syncField(fd, kRiffSizeAt, static_cast<uint32_t>(riff), true) != 0) return -1;
  return syncField(fd, kDataSizeAt, static_cast<uint32_t>(data), false);
}

}  // namespace

// Returns -1 only when the repair of an opened file fails. A null path, another extension and a
// failed open all give 0, just as a repaired or already correct header does.
int updateWavHeader(const char* path) {
  if (path == nullptr) return 0;
  size_t n = strlen(path);
  DWO_LOG(1, "szFilename+nLen-4 =%s", path + (n >= 4 ? n - 4 : 0));
  if (!isWavName(path, n)) {
    DWO_LOG(1, "Extension(%s) is not .wav, return 0;", path + (n >= 4 ? n - 4 : 0));
    return 0;
  }
  DWO_LOG(1, "open File(=%s) for updateheader.", path);
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    DWO_LOG(1, "Error: reopen File(=%s) fail !!!", path);
    return 0;
  }
  int rc = repairOpenFile(fd);
  DWO_LOG(1, "call close(fd=%d); ", fd);
  close(fd);
  return rc;
}
