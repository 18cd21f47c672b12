// Keeps what a test program starts from outliving it.  A unit test starts
// its supervisor detached, as on a board, so it is no child of the test and
// ctest's time-out (SIGKILL of the program it started) would leave it
// running.  At start the program splits in three:
//
//   started process (waits, passes the status on)
//     -> keeper (child subreaper: every orphan below it comes to it)
//          -> the tests
//
// When the started process dies, however it dies, the keeper hears it (its
// parent-death signal) and kills the tests and every process that was
// re-parented to it; when the tests end, it kills what they left behind.
// The keeper and the started process run nothing else of the program.
#pragma once

// Returns in the tests' process.  Does nothing (returns at once) where the
// environment says a keeper is already above this process (a child run of a
// test), or when no process could be made.
void testKeeperAtStart();

// The variable that marks a process as kept: a test that must run a test
// program under its own keeper removes it from that program's environment.
extern const char* const TEST_KEEPER_ENV;
