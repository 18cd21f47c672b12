// The tree's shell scripts run by tests: copies in a sandbox checkout, stub
// programs first in PATH (what a script would run shows in the stubs'
// record instead of happening), standard output and error kept apart.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct TestScriptRun {
  int status = -1;  // exit status; 128 + the signal; -1 when none ran
  std::string out, err;
};

// Runs argv (argv[0] a path) in cwd with pathFirst put before PATH and env
// set (an empty value unsets the name); as uid 65534 when asNobody, CI
// unset unless env sets it (tests/support/ChildRun.h).  Standard input is
// /dev/null.
TestScriptRun testRunScript(const std::vector<std::string>& argv, const std::string& cwd, const std::string& pathFirst,
                            const std::vector<std::pair<std::string, std::string>>& env, bool asNobody);

// Copies the directory from (with what is in it, modes kept) to to.
void testCopyTree(const std::string& from, const std::string& to);

// Writes an executable file (mode 0755): a stub program or a script.
void testWriteProgram(const std::string& path, const std::string& text);

// A stub in dir named name: appends "name args..." to record, then runs
// body (sh; empty: exits 1, so that a script that gets this far stops).
void testWriteStub(const std::string& dir, const std::string& name, const std::string& record,
                   const std::string& body = "");

// The bytes of text a terminal could take for more than text (neither
// printable ASCII nor a new line), each as " %02x"; "" for none.
std::string testRawBytes(const std::string& text);
// A name another user could choose, with bytes a terminal acts on (an OSC
// title, BEL, a screen clear, U+202E, a C1 CSI), and how it is to be shown.
constexpr const char* TEST_ODD_NAME = "n\x1b]0;PWN\x07\x1b[2J\xe2\x80\xae\xc2\x9b\x9b";
constexpr const char* TEST_ODD_NAME_SHOWN = "n\\x1b]0;PWN\\x07\\x1b[2J\\xe2\\x80\\xae\\xc2\\x9b\\x9b";

// The names in a directory, sorted ("." and ".." left out).
std::vector<std::string> testDirNames(const std::string& dir);

// The parts of a script's output written NUL-ended (printf '%s\0'), so
// that any byte but NUL comes through.
std::vector<std::string> testSplitNul(const std::string& text);
