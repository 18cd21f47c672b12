// The main of every test program: GoogleTest's, plus the guard that makes
// a skip fail under CI.
#include <gtest/gtest.h>

#include "support/CiSkips.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (testUnderCi()) testing::UnitTest::GetInstance()->listeners().Append(testNewCiSkipGuard());
  return RUN_ALL_TESTS();
}
