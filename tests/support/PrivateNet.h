// Moves the calling test process into a network namespace of its own with
// only its loopback interface up, so a server of the test can take a
// well-known port (sftp on 22) without meeting the host's.  Needs root.
// Call it before the process opens sockets or starts threads: sockets
// made before stay in the host's namespace.  There is no way back, so only
// a child process may call it (support/ChildTest.h).
#pragma once

#include <gtest/gtest.h>

#include <string>

// True when the process now has a private network namespace; else false
// with the reason in why (the test should skip).
bool testEnterPrivateNet(std::string* why);

// The fixture of a child run's test (support/ChildTest.h) in a private
// network namespace: skipped with the reason where none can be made.
class TestInPrivateNet : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!testEnterPrivateNet(&why)) GTEST_SKIP() << why;
  }
};

// Runs iproute2's ip with these arguments (split at spaces by the shell),
// found as root's PATH would find it whatever the test's PATH; false with
// what it said in *out.
bool testIp(const std::string& args, std::string* out);

// A network no interface carries that a route of the kernel's local table
// alone makes this machine's, as `ip route add local` does for a service
// address, and an address in it: call testAddLocalRoute in the private
// namespace first.
constexpr const char* TEST_LOCAL_NET = "10.98.0.0/24";
constexpr const char* TEST_LOCAL_ROUTED = "10.98.0.5";
bool testAddLocalRoute(std::string* out);
