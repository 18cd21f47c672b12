// Another host for a test, without leaving the machine: a network
// namespace of its own joined to the test's by a veth pair, HERE on this
// side and THERE on the other.  The test process must already be in a
// private network namespace (support/PrivateNet.h, so only in a child run:
// support/ChildTest.h): the pair's names and addresses then meet nobody
// else's, and the kernel removes the pair and both namespaces with that
// process, however its test ends.
#pragma once

#include <string>

class TestOtherHost {
 public:
  static constexpr const char* HERE = "10.99.0.1";
  static constexpr const char* THERE = "10.99.0.2";

  TestOtherHost() = default;
  ~TestOtherHost();
  TestOtherHost(const TestOtherHost&) = delete;
  TestOtherHost& operator=(const TestOtherHost&) = delete;

  // Makes the other host and its link (with iproute2's ip); false with the
  // reason in why (the test should skip).  Needs root.
  bool start(std::string* why);
  // A socket of the other host (SOCK_STREAM, ...): made there, used here
  // as any descriptor; -1 on failure.
  int socketThere(int type) const;

 private:
  int here_ = -1;
  int there_ = -1;
};
