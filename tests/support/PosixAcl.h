// POSIX ACLs set on a test's files as the kernel takes them in their
// extended attributes (system.posix_acl_access and _default), without the
// acl package's tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum : uint16_t {
  TEST_ACL_USER_OBJ = 0x01,
  TEST_ACL_USER = 0x02,
  TEST_ACL_GROUP_OBJ = 0x04,
  TEST_ACL_GROUP = 0x08,
  TEST_ACL_MASK = 0x10,
  TEST_ACL_OTHER = 0x20,
};
struct TestAclEntry {
  uint16_t tag, perm;  // perm: 4 read, 2 write, 1 execute
  uint32_t id;         // of a named user or group
};

constexpr const char* TEST_ACL_ACCESS = "system.posix_acl_access";
constexpr const char* TEST_ACL_DEFAULT = "system.posix_acl_default";

// The attribute's bytes: version 2, then each entry's tag, permissions and
// id, little-endian.
std::string testAclAttr(const std::vector<TestAclEntry>& entries);
// Sets the ACL (attr: TEST_ACL_ACCESS or TEST_ACL_DEFAULT) on path; 0, or
// the errno of setxattr.
int testSetAcl(const std::string& path, const char* attr, const std::vector<TestAclEntry>& entries);
