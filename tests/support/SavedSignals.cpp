/*
 * Copies each signal's action into a table indexed by signal number and writes it back on
 * destruction; slot 0 stays unused.
 */
#include "support/SavedSignals.h"

TestSavedSignals::TestSavedSignals() {
  for (int sigNo = 1; sigNo < NSIG; ++sigNo) sigaction(sigNo, nullptr, &saved_[sigNo]);
}

TestSavedSignals::~TestSavedSignals() {
  for (int sigNo = 1; sigNo < NSIG; ++sigNo)
    if (sigNo != SIGKILL && sigNo != SIGSTOP) sigaction(sigNo, &saved_[sigNo], nullptr);
}
