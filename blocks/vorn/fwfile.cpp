/*
 * Loads a firmware image into memory and hands it over only after a chain of checks, each of which
 * can refuse it with a reason. The image is read first, its length compared with the caller's,
 * then the manifest is searched for its size and digest, and the digest is computed over the bytes
 * already in memory. The caller's own format check runs last. The reason travels back through one
 * string, which ends up in a single log line.
 */
#include "fwfile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "gen/GenBoardPath.h"
#include "ulog/ULog.h"

namespace {

constexpr size_t FW_MANIFEST_MAX = 64 * 1024;
constexpr size_t FW_IMAGE_MAX = 16 * 1024 * 1024;

// Reads a regular file (not through a symbolic link) of at most max bytes.
bool readRegular(const std::string& path, size_t max, std::vector<uint8_t>* out, std::string* why) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the type check below then refuses.
  // O_NOFOLLOW concerns only the last component of the path.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *why = errno == ELOOP ? "a symbolic link" : strerror(errno);
    return false;
  }
  struct stat st;
  // Asked of the open descriptor, so the type and size belong to the file being read even if the
  // path is replaced meanwhile.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (!ok) *why = "not a regular file";
  if (ok && size_t(st.st_size) > max) {
    *why = "larger than " + std::to_string(max) + " bytes";
    ok = false;
  }
  if (ok) {
    out->resize(size_t(st.st_size));
    size_t got = 0;
    // Starts at 0 so that an empty file, for which the loop never calls read, passes the test
    // below. A file that shrinks after fstat ends the loop early and is refused.
    ssize_t n = 0;
    while (got < out->size() && (n = read(fd, out->data() + got, out->size() - got)) > 0) got += size_t(n);
    if (got != out->size() || n < 0) {
      *why = "short read";
      ok = false;
    }
  }
  close(fd);
  return ok;
}

// Gives 64 lower-case hex digits, or an empty string when the digest could not be computed.
std::string sha256Hex(const std::vector<uint8_t>& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) return "";
  std::string hex;
  char b[3];
  for (unsigned int i = 0; i < len; ++i) {
    snprintf(b, sizeof b, "%02x", md[i]);
    hex += b;
  }
  return hex;
}

// Ignores letter case, so a manifest may list its digests in upper case.
bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(tolower(uint8_t(a[i])) ^ tolower(uint8_t(b[i])));
  return diff == 0;
}

// The manifest's size and digest of name.
bool manifestEntry(const char* name, size_t* size, std::string* hash, std::string* why) {
  std::vector<uint8_t> text;
  std::string path = genBoardPathStr((std::string(FW_DIR) + "/" + FW_MANIFEST).c_str());
  if (!readRegular(path, FW_MANIFEST_MAX, &text, why)) {
    *why = std::string("manifest: ") + *why;
    return false;
  }
  std::istringstream in(std::string(text.begin(), text.end()));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string n, s, h;
    // Lines with fewer than three fields are skipped and further fields ignored. The first line
    // with the name decides; later duplicates are not looked at.
    if (!(f >> n >> s >> h) || n != name) continue;
    char* end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, 10);
    // A size with trailing characters, such as 4096k, ends the search and is reported as not in
    // the manifest.
    if (end == s.c_str() || *end != '\0') break;
    *size = size_t(v);
    *hash = h;
    return true;
  }
  *why = "not in the manifest";
  return false;
}

// Refusing a slash and a leading dot keeps the joined path directly inside FW_DIR; ".." falls
// under the second rule.
bool plainName(const char* name) {
  return name != nullptr && name[0] != '\0' && name[0] != '.' && strchr(name, '/') == nullptr;
}

bool loadChecked(const char* name, size_t size, FwCheckFn check, std::vector<uint8_t>* out, std::string* why) {
  if (!plainName(name)) {
    *why = "not a plain file name";
    return false;
  }
  std::string path = genBoardPathStr((std::string(FW_DIR) + "/" + name).c_str());
  if (!readRegular(path, FW_IMAGE_MAX, out, why)) return false;
  if (out->size() != size) {
    *why = std::to_string(out->size()) + " bytes, " + std::to_string(size) + " expected";
    return false;
  }
  size_t listed = 0;
  std::string hash;
  if (!manifestEntry(name, &listed, &hash, why)) return false;
  if (listed != size) {
    *why = "the manifest lists " + std::to_string(listed) + " bytes";
    return false;
  }
  std::string actual = sha256Hex(*out);
  if (actual.empty() || !sameText(actual, hash)) {
    *why = "SHA-256 differs from the manifest";
    return false;
  }
  // Runs last, so the driver's check sees only bytes that already match the manifest.
  if (check != nullptr && !check(out->data(), out->size(), why)) return false;
  return true;
}

}  // namespace

int fwImageLoad(const char* name, size_t size, FwCheckFn check, std::vector<uint8_t>* out) {
  std::string why;
  if (loadChecked(name, size, check, out, &why)) return 1;
  // The buffer may already hold the refused image; emptying it keeps those bytes from the caller.
  out->clear();
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "Firmware file %s/%s refused: %s", FW_DIR, name != nullptr ? name : "(null)",
       why.c_str());
  return 0;
}
