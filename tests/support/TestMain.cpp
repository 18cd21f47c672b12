// The main of every test program: GoogleTest's, plus the guard that makes
// a skip fail under CI, in an IPC namespace of the program's own.
#include <gtest/gtest.h>

#include "support/CiSkips.h"
#include "support/PrivateIpc.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testPrivateIpcAtStart();
  if (testUnderCi()) testing::UnitTest::GetInstance()->listeners().Append(testNewCiSkipGuard());
  return RUN_ALL_TESTS();
}
