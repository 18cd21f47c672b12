// A test program starts with none of its caller's settings of the unit.
// The unit, its scripts and its blocks read their settings from the
// environment (every KVR_* and QK_* variable: a unit on the machine's
// network, a root, a build directory, TEPH's waits, key files, ...); a
// test that starts a unit, runs a script or reads a board path sets what
// it means and must not take what a developer exported for a unit of
// their own (KVR_UNIT_NETNS=host, say, which takes away a refusal a test
// looks for).  The harness's own variables, which a test program passes
// to a run of itself or to a probe program, stay: KVR_TEST_* and
// KVR_PROBE_*.
#pragma once

// Removes the caller's settings of the unit from this process's
// environment.  Not for a child run of a test (testIsChildRun()): its
// environment is what the parent test set for it.
void testClearCallerSettings();
