// A test that must change something the whole process shares (its network
// namespace, its signal mask) runs its body in a child process: this
// program again, with only the child's test selected and its name in the
// environment.  In every other run the child's test does nothing, so the
// change never reaches the tests that follow it.
#pragma once

#include <string>

struct TestChildRun {
  int status;        // as testRunCapture gives it
  std::string out;   // the child's standard output and error
  bool skipped;      // the child's test skipped (allowed outside CI only)
};

// Runs the test named test ("Suite.Name") of this program in a child.
TestChildRun testRunChildTest(const std::string& test);

// True in the child that testRunChildTest started for the current test.
bool testInChild();

// True in a program that testRunChildTest started: the process ends with
// its one test, so what the test changes in it goes with it.
bool testIsChildRun();
