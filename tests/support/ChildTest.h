// A test that must change something the whole process shares (its network
// namespace, its signal mask) runs its body in a child process: this
// program again, with only the child's test selected and its name in the
// environment.  The child's test (TEST_CHILD_F) exists in that child run
// only: another run neither runs it nor counts it, so the change never
// reaches the tests that follow it, and no empty pass stands for it.
#pragma once

#include <gtest/gtest.h>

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

// True in the child run that testRunChildTest started for test.
bool testIsChildRunOf(const std::string& test);

// Registers Body (a Fixture whose TestBody is the child's test) as
// suite.name in the child run of that test; nothing elsewhere.
template <class Fixture, class Body>
bool testRegisterChildTest(const char* suite, const char* name, const char* file, int line) {
  if (!testIsChildRunOf(std::string(suite) + "." + name)) return false;
  testing::RegisterTest(suite, name, nullptr, nullptr, file, line, []() -> Fixture* { return new Body; });
  return true;
}

// TEST_F(Fixture, Name) whose test exists only in its child run, under the
// suite name Suite (a name of its own, so that no plain test shares it).
#define TEST_CHILD_F(Fixture, Suite, Name)                                                              \
  class Suite##_##Name##_ChildTest : public Fixture {                                                   \
    void TestBody() override;                                                                           \
  };                                                                                                    \
  static const bool Suite##_##Name##_childRegistered [[maybe_unused]] =                                 \
      testRegisterChildTest<Fixture, Suite##_##Name##_ChildTest>(#Suite, #Name, __FILE__, __LINE__);   \
  void Suite##_##Name##_ChildTest::TestBody()

// True in a program that testRunChildTest started: the process ends with
// its one test, so what the test changes in it goes with it.
bool testIsChildRun();
