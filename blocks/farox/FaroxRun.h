// Outside programs of the block (download and upload tools, tar, the
// install command, reboot and the board scripts): each runs as a child of
// its own from an argument vector, never through a shell, and is ended when
// it outlasts its time.
#pragma once

#include <string>
#include <vector>

// Seconds a tool may run before it is killed; a setting for tests.
extern int faroxToolTimeoutSec;

struct FaroxRunIo {
  std::vector<std::string>* lines = nullptr;  // non-null: stdout and stderr lines
  std::vector<std::string> env;               // "NAME=value" added to the child's environment
};

// Runs argv (argv[0] through PATH unless it holds a "/") with standard
// input from /dev/null and its output collected or dropped.  The exit
// status 0-255, or -1 when it could not start, ended by a signal or was
// killed at its time-out (genErrText says which).
int faroxRun(const std::vector<std::string>& argv, FaroxRunIo* io = nullptr);
