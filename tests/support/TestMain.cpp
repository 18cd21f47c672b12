// The main of every test program: GoogleTest's with none of the caller's
// settings of the unit (a child run keeps what its parent test set), under
// a keeper that ends whatever the tests started when the program ends,
// plus the guard that makes a skip fail under CI and the one that fails a
// suite that leaves the process changed (not in a child run, which ends
// with its test), in an IPC namespace of the program's own, and the port
// claims given back after each test.
#include <gtest/gtest.h>

#include "support/CallerSettings.h"
#include "support/ChildTest.h"
#include "support/CiSkips.h"
#include "support/LoopTest.h"
#include "support/ProcessGuard.h"
#include "support/PrivateIpc.h"
#include "support/TestKeeper.h"

int main(int argc, char** argv) {
  if (!testIsChildRun()) testClearCallerSettings();
  testKeeperAtStart();
  testing::InitGoogleTest(&argc, argv);
  testPrivateIpcAtStart();
  testing::UnitTest::GetInstance()->listeners().Append(testNewPortClaimRelease());
  if (!testIsChildRun()) testing::UnitTest::GetInstance()->listeners().Append(testNewProcessGuard());
  if (testUnderCi()) testing::UnitTest::GetInstance()->listeners().Append(testNewCiSkipGuard());
  return RUN_ALL_TESTS();
}
