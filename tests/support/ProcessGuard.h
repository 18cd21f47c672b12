// Every test leaves the process as it found it: the guard takes what the
// whole process shares (environment, working directory, umask, signal
// dispositions and mask, descriptor and other limits, namespaces) before
// each test suite and fails the suite that ends with any of it changed,
// naming what changed.  A suite rather than a test, because a suite may
// set something up once for its tests and give it back at its end.
#pragma once

#include <string>

namespace testing {
class TestEventListener;
}

// What the process shares now, one line per item, in a fixed order.
std::string testProcessState();

// The lines of before that after lacks or changed, and the new ones, as
// "-line" and "+line"; empty when nothing changed.
std::string testProcessStateDiff(const std::string& before, const std::string& after);

// The listener; append it after the default printer.
testing::TestEventListener* testNewProcessGuard();
