// Under CI (CI=true) a skipped test is a failure: a green CI run must mean
// that every test ran, not that a server, program, privilege or kernel
// feature it needs was missing and it stepped aside.  The few skips that
// are part of a test's design are allowed by name in CiSkips.cpp (the
// README lists them with their reasons).  Outside CI a skip stays a skip.
#pragma once

namespace testing {
class TestEventListener;
}

// True when the environment says this is a CI run.
bool testUnderCi();

// A listener that fails every skipped test that is not allowed to skip,
// naming the skip's message (what is missing).  It must be appended after
// the default printer, so that its end-of-test event comes first.
testing::TestEventListener* testNewCiSkipGuard();
