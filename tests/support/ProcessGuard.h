// Every test leaves the process as it found it: the guard takes what the
// whole process shares (environment, working directory, umask, signal
// dispositions and mask, descriptor and other limits, namespaces) before
// each test suite and fails the suite that ends with any of it changed,
// naming what changed.  A suite rather than a test, because a suite may
// set something up once for its tests and give it back at its end.
#pragma once

namespace testing {
class TestEventListener;
}

// The listener; append it after the default printer.
testing::TestEventListener* testNewProcessGuard();

// The test world moved the process into a namespace of its own for good
// (as testEnterPrivateIpc does from the first test that needs it, when the
// program could not at its start): the running suite is judged against
// the namespaces its tests run in from now on, not those it started in.
void testProcessGuardNamespacesMoved();
