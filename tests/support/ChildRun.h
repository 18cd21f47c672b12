// Child processes of tests: their output collected through a pipe.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Reads what a child writes into fd until every writer has closed it, then
// reaps the child; returns its wait status.
int testDrainAndReap(pid_t pid, int fd, std::string* text);

// Runs argv[0] (a path) with argv, standard output and error collected into
// out and standard input from /dev/null.  prepare, when given, runs in the
// child before the exec; false ends the child with status 126.  Returns
// the exit status, 128 + the signal number when a signal ended it, -1 when
// no child could be made.
int testRunCapture(const std::vector<std::string>& argv, std::string* out,
                   const std::function<bool()>& prepare = nullptr);

// For a child about to exec (a prepare of testRunCapture): drops to uid and
// gid 65534 (nobody) with no supplementary groups and CI unset, as a user
// without root runs the tree's commands.  False when the drop failed.
bool testBecomeNobody();

// Runs the program at path with args in the directory cwd, its standard
// output (only) collected into out; returns its wait status, -1 when no
// child could be made.
int testRunStdout(const std::string& path, const std::vector<std::string>& args, const std::string& cwd,
                  std::string* out);

// The live (not zombie) processes whose parent is this process.
std::vector<pid_t> testChildPids();
// The same for another parent (the processes a supervisor started).
std::vector<pid_t> testChildPidsOf(pid_t parent);

// A process's program name ("" when it is gone).
std::string testCommOf(pid_t pid);

// SIGKILL to the process group `group` (none when 0) and to every live
// child, each child reaped: what a unit test started ends with it.
void testKillChildren(pid_t group);
