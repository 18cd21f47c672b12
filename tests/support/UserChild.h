// A child process of the test that runs as another user of the machine
// (nobody by default), playing a local stranger until the test ends: it
// reports what it saw on a pipe the test reads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>

class TestUserChild {
 public:
  static constexpr uid_t NOBODY = 65534;

  // Forks; the child closes every descriptor but its two pipe ends and
  // standard input, output and error, takes the user and group `uid` for
  // good and runs body,
  // which writes its reports on `report` and ends once `over` turns
  // readable (the test is over).  Needs root.  The child ends with status
  // 1 when it cannot take the user.
  TestUserChild(uid_t uid, const std::function<void(int report, int over)>& body);
  ~TestUserChild();
  TestUserChild(const TestUserChild&) = delete;
  TestUserChild& operator=(const TestUserChild&) = delete;

  // What the child reported since the last call: waits up to maxMs (real
  // time) for at least atLeast bytes.
  std::string read(size_t atLeast, int maxMs);
  // Ends the child and reaps it: whatever it held is closed on return.
  void stop();

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  int over_ = -1;
};
