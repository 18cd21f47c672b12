/*
 * Builds the attribute value byte by byte, so the result does not depend on the machine's byte
 * order, and hands it to setxattr.
 */
#include "support/PosixAcl.h"

#include <sys/xattr.h>

#include <cerrno>

std::string testAclAttr(const std::vector<TestAclEntry>& entries) {
  std::string attr;
  auto put = [&](uint32_t v, int bytes) {
    // Lowest byte first: put(2, 4) appends 02 00 00 00.
    for (int i = 0; i < bytes; ++i) attr += char((v >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const TestAclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return attr;
}

int testSetAcl(const std::string& path, const char* attr, const std::vector<TestAclEntry>& entries) {
  const std::string bytes = testAclAttr(entries);
  return setxattr(path.c_str(), attr, bytes.data(), bytes.size(), 0) == 0 ? 0 : errno;
}
