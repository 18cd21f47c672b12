// The scripts a user runs answer --help and -h with their usage and do
// nothing else, and refuse an option they do not know before anything is
// built, installed or started.  Each runs as a copy in a sandbox checkout,
// with stubs first in PATH for every program a script would go on to run:
// a stub that is called records it and stops the script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

class ScriptOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    checkout_ = sb_.root() + "/checkout";
    stubs_ = sb_.root() + "/stubs";
    record_ = sb_.root() + "/calls";
    testMakeDirs(checkout_);
    testMakeDirs(stubs_);
    testCopyTree(KVR_SCRIPTS_DIR, checkout_ + "/scripts");
  }

  // script: its path in the checkout ("scripts/test.sh"), or a name in scripts/.
  TestScriptRun run(const std::string& script, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> argv = {checkout_ + "/" + (script.find('/') == std::string::npos ? "scripts/" : "") + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return testRunScript(argv, checkout_, stubs_, env, false);
  }

  TestSandbox sb_;
  std::string checkout_, stubs_, record_;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) all.push_back(l);
  return all;
}

// Whether a line of the text, its indentation left out, begins with the
// name (a subcommand or an option in the usage's list).
bool listed(const std::string& text, const std::string& name) {
  for (const std::string& l : lines(text)) {
    const size_t at = l.find_first_not_of(' ');
    if (at != std::string::npos && l.compare(at, name.size(), name) == 0 &&
        (l.size() == at + name.size() || l[at + name.size()] == ' ' || l[at + name.size()] == ','))
      return true;
  }
  return false;
}

TEST_F(ScriptOptions, HelpPrintsTheUsageAndRunsNothingAndAnUnknownOptionIsRefused) {
  testCopyTree(std::string(KVR_SCRIPTS_DIR) + "/../.ci", checkout_ + "/.ci");
  for (const char* prog : {"cmake", "ctest", "ninja", "make", "apt-get", "sudo", "dpkg-query", "clang", "clang++",
                           "taskset", "git", "mktemp", "setpriv", "psql", "pg_ctl"})
    testWriteStub(stubs_, prog, record_);
  // python3 runs the checkout's own python scripts (after its options),
  // and nothing else.
  const char* path = getenv("PATH");
  testWriteProgram(stubs_ + "/python3", "#!/bin/sh\nfor a; do case $a in -?*) ;; *) break ;; esac; done\n"
                                        "case $a in '" + checkout_ + "'/scripts/*.py) PATH='" +
                                            (path != nullptr ? path : "/usr/bin:/bin") +
                                            "' exec python3 \"$@\" ;; esac\necho \"python3 $*\" >> '" + record_ +
                                            "'\nexit 1\n");
  struct Case {
    const char* script;
    std::vector<std::string> args;
    int status;
    // What the usage lists, each at the start of a line: the subcommands
    // and options.
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"test.sh", {"--help"}, 0, {"--sanitize", "--tsan", "--build-only", "-h, --help"}},
      {"test.sh", {"-h"}, 0, {}},
      {"test.sh", {"--bogus"}, 2, {}},
      {"test.sh", {"--sanitize", "--tsan"}, 2, {}},
      {"test.sh", {"--build-only", "--bogus"}, 2, {}},
      {"configure-build.sh", {"--help"}, 0, {"-h, --help"}},
      {"configure-build.sh", {"-h"}, 0, {}},
      {"configure-build.sh", {"build", "--help"}, 0, {}},
      {"configure-build.sh", {}, 2, {}},
      {"configure-build.sh", {"--bogus"}, 2, {}},
      {"fuzz.sh", {"--help"}, 0, {"--build-only", "-h, --help"}},
      {"fuzz.sh", {"-h"}, 0, {}},
      {"fuzz.sh", {"--bogus"}, 2, {}},
      {"fuzz.sh", {"10s"}, 2, {}},
      {"setup-deps.sh", {"--help"}, 0, {"--bench", "-h, --help"}},
      {"setup-deps.sh", {"-h"}, 0, {}},
      {"setup-deps.sh", {"--bogus"}, 2, {}},
      {"bench.sh", {"--help"}, 0, {"--runs", "--cpus", "--smoke", "-h, --help"}},
      {"bench.sh", {"-h"}, 0, {}},
      {"bench.sh", {"--bogus"}, 2, {}},
      {"bench.sh", {"--runs"}, 2, {}},
      {"seizure-db.sh", {"--help"}, 0, {"start", "stop", "psql", "-h, --help"}},
      {"seizure-db.sh", {"-h"}, 0, {}},
      {"seizure-db.sh", {"--bogus"}, 2, {}},
      {"seizure-db.sh", {"start"}, 2, {}},
      {"seizure-db.sh", {"psql"}, 2, {}},
      {"run-two-units.sh", {"--help"}, 0, {"-h, --help"}},
      {"run-two-units.sh", {"-h"}, 0, {}},
      {"run-two-units.sh", {"--bogus"}, 2, {}},
      {"run-unit.sh", {"--help"}, 0, {"scripts/run-unit.sh --stop", "scripts/run-unit.sh --exec", "scripts/run-unit.sh --help"}},
      {"run-unit.sh", {"--bogus"}, 2, {}},
      {"bench_table.py", {"--help"}, 0, {"-h, --help"}},
      {"bench_table.py", {"-h"}, 0, {}},
      {"bench_table.py", {"--bogus"}, 2, {}},
      {"bench_table.py", {}, 2, {}},
      {"run-unit-ports.py", {"--help"}, 0, {"-h, --help"}},
      {"run-unit-ports.py", {"-h"}, 0, {}},
      {"run-unit-ports.py", {"--bogus"}, 2, {}},
      {"acl-writers.py", {"--help"}, 0, {"--default", "-h, --help"}},
      {"acl-writers.py", {"-h"}, 0, {}},
      {"acl-writers.py", {"--bogus"}, 2, {}},
      {"acl-writers.py", {}, 2, {}},
      {".ci/run", {"--help"}, 0, {"-h, --help"}},
      {".ci/run", {"-h"}, 0, {}},
      {".ci/run", {"--bogus"}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + joined(c.args));
    TestScriptRun r = run(c.script, c.args, {{"CI", ""}, {"KVR_BENCH_BUILD", ""}});
    EXPECT_EQ(c.status, r.status) << r.out << r.err;
    const std::string usage = "usage: " + std::string(has(c.script, "/") ? "" : "scripts/") + c.script;
    if (c.status == 0) {
      EXPECT_EQ(0u, r.out.find(usage)) << r.out;
      EXPECT_EQ("", r.err);
      // Beside its usage line and options, what the script does.
      EXPECT_LE(4u, lines(r.out).size()) << r.out;
      for (const std::string& name : c.names) EXPECT_TRUE(listed(r.out, name)) << name << " not listed in\n" << r.out;
    } else {
      EXPECT_EQ("", r.out);
      EXPECT_TRUE(has(r.err, usage)) << r.err;
    }
    EXPECT_FALSE(testFileExists(record_)) << "ran: " << testReadFile(record_);
    EXPECT_EQ((std::vector<std::string>{".ci", "scripts"}), testDirNames(checkout_)) << "made something in the checkout";
    testRemoveTree(record_);
  }
}

// A script that runs units as root sources its own files from where it
// really is.  Run by a path relative to the checkout, as from a terminal
// there, it looks for its directory, and a dirname or realpath first in
// PATH moves the checkout away meanwhile, with a link in its place to a
// tree whose files of the same names only leave a mark: the shell's path
// of its working directory now leads there.  Each still prints its usage,
// nothing of the link's tree sourced.
TEST_F(ScriptOptions, AScriptSourcesItsOwnFilesNotWhereTheShellsPathOfItsWorkingDirectoryNowLeads) {
  const std::string bait = sb_.root() + "/bait", mark = sb_.root() + "/sourced", moved = checkout_ + ".was";
  testMakeDirs(bait + "/scripts");
  for (const char* sourced : {"run-unit-proc.sh", "trusted-path.sh", "shown-text.sh", "whole-output.sh", "root-max.sh",
                              "unit-stop.sh", "unit-view.sh", "unit-env.sh", "unit-layout.sh", "unit-lock.sh"})
    testWriteProgram(bait + "/scripts/" + sourced, "echo \"$BASH_SOURCE\" >> '" + mark + "'\nexit 9\n");
  // Whichever of the two a script runs first to find its directory moves it.
  for (const char* finder : {"dirname", "realpath"})
    testWriteProgram(stubs_ + "/" + finder, "#!/bin/sh\n[ -L '" + checkout_ + "' ] || { mv '" + checkout_ + "' '" + moved +
                                                "' && ln -s '" + bait + "' '" + checkout_ + "'; }\nexec /usr/bin/" +
                                                finder + " \"$@\"\n");
  for (const char* script : {"run-unit.sh", "run-two-units.sh", "seizure-db.sh"}) {
    SCOPED_TRACE(script);
    const TestScriptRun r = testRunScript({"scripts/" + std::string(script), "--help"}, checkout_, stubs_, {}, false);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ(0u, r.out.find("usage: scripts/" + std::string(script))) << r.out << r.err;
    EXPECT_FALSE(testFileExists(mark)) << testReadFile(mark);
    ASSERT_TRUE(testFileExists(moved)) << "the checkout was not moved";
    ASSERT_EQ(0, unlink(checkout_.c_str()));
    ASSERT_EQ(0, rename(moved.c_str(), checkout_.c_str()));
    testRemoveTree(mark);
  }
}

// A checkout whose name ends in a newline, beside a directory of the name
// without it (which anyone may make beside a checkout under /tmp) whose
// scripts of the same names only leave a mark: each script finds its own
// checkout, sources and runs its own files and builds there.  Stubs stand
// for the build tools: one that is run stops the script and records where
// it ran and what it was given.
TEST_F(ScriptOptions, AScriptInACheckoutWhoseNameEndsInANewlineRunsItsOwnFilesNotItsNeighbours) {
  const std::string checkout = sb_.root() + "/co/main\n", neighbour = sb_.root() + "/co/main";
  const std::string mark = sb_.root() + "/marks";
  testMakeDirs(neighbour + "/scripts");
  testMakeDirs(neighbour + "/.ci");
  testCopyTree(checkout_, checkout);
  testCopyTree(std::string(KVR_SCRIPTS_DIR) + "/../.ci", checkout + "/.ci");
  const std::string shMark = "#!/bin/sh\necho \"$0 ${BASH_SOURCE:-}\" >> '" + mark + "'\nexit 9\n";
  for (const std::string& name : testDirNames(KVR_SCRIPTS_DIR)) {
    const bool py = name.size() > 3 && name.compare(name.size() - 3, 3, ".py") == 0;
    testWriteProgram(neighbour + "/scripts/" + name,
                     py ? "#!/usr/bin/env python3\nopen('" + mark + "', 'a').write(__file__ + '\\n')\nraise SystemExit(9)\n"
                        : shMark);
  }
  testWriteProgram(neighbour + "/.ci/run", shMark);
  testWriteStub(stubs_, "dpkg-query", record_,
                "for p in \"$@\"; do case $p in -*) ;; *) echo \"install ok installed $p\" ;; esac; done");
  for (const char* prog : {"cmake", "ctest"})
    testWriteProgram(stubs_ + "/" + prog, std::string("#!/bin/sh\n{ echo '") + prog +
                                              " in'; env pwd -P; for a; do echo \"$a\"; done; } >> '" + record_ +
                                              "'\nexit 1\n");
  for (const char* prog : {"ninja", "clang", "clang++", "apt-get", "sudo", "git"}) testWriteStub(stubs_, prog, record_);
  struct Case {
    const char* script;
    std::vector<std::string> args;
    int status;
    std::string ran;  // in the stubs' record; "" for nothing run
  };
  const Case cases[] = {
      {"scripts/test.sh", {}, 1, "cmake in\n" + checkout + "\n-S\n" + checkout + "\n"},
      {"scripts/configure-build.sh", {"b"}, 1, "\n-S\n" + checkout + "\n-B\nb\n"},
      {"scripts/fuzz.sh", {"1"}, 1, "cmake in\n" + checkout + "\n-S\n.\n-B\nbuild-fuzz\n"},
      {"scripts/bench.sh", {"--smoke"}, 1, "cmake in\n" + checkout + "\n-S\n.\n-B\n" + checkout + "/build-bench\n"},
      {"scripts/bench.sh", {"--help"}, 0, ""},
      {"scripts/seizure-db.sh", {"--help"}, 0, ""},
      {"scripts/run-unit.sh", {"--help"}, 0, ""},
      {"scripts/run-two-units.sh", {"--help"}, 0, ""},
      {".ci/run", {}, 1, "\n-S\n" + checkout + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + joined(c.args));
    // Run by a path relative to the checkout, from there, and from elsewhere.
    for (const std::string& cwd : {checkout, sb_.root()}) {
      std::vector<std::string> argv = {(cwd == checkout ? "" : checkout + "/") + c.script};
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const TestScriptRun r = testRunScript(argv, cwd, stubs_, {{"CI", ""}, {"KVR_BENCH_BUILD", ""}}, false);
      EXPECT_EQ(c.status, r.status) << r.out << r.err;
      EXPECT_FALSE(testFileExists(mark)) << "ran the neighbour's " << testReadFile(mark);
      if (c.ran.empty()) {
        EXPECT_FALSE(testFileExists(record_)) << "ran: " << testReadFile(record_);
      } else {
        EXPECT_TRUE(has(testReadFile(record_), c.ran)) << testReadFile(record_) << r.err;
      }
      testRemoveTree(mark);
      testRemoveTree(record_);
    }
  }
}

// The test command's passes keep the caller's CI setting: without it a
// test that needs root skips with the reason in the whole and shuffled
// pass too, instead of failing there.
TEST_F(ScriptOptions, TheTestCommandKeepsTheCallersCiSettingInTheShuffledPass) {
  testWriteStub(stubs_, "dpkg-query", record_,
                "for p in \"$@\"; do case $p in -*) ;; *) echo \"install ok installed $p\" ;; esac; done");
  for (const char* prog : {"cmake", "ctest", "ninja"}) testWriteStub(stubs_, prog, record_, "exit 0");
  const std::string seen = sb_.root() + "/seen";
  testMakeDirs(checkout_ + "/build/tests");
  testWriteProgram(checkout_ + "/build/tests/probe_tests", "#!/bin/sh\necho \"CI=${CI-unset}\" >> '" + seen + "'\n");
  for (const char* ci : {"", "true"}) {
    SCOPED_TRACE(std::string("CI=") + ci);
    testRemoveTree(seen);
    TestScriptRun r = run("test.sh", {}, {{"CI", ci}});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "shuffled: every program passed")) << r.out;
    EXPECT_EQ(std::string("CI=") + (*ci != '\0' ? ci : "unset") + "\n", testReadFile(seen));
  }
}

// --build-only builds what that mode runs, in its own tree, and runs
// nothing of it: no ctest, no shuffled pass, no fuzz target.
TEST_F(ScriptOptions, BuildOnlyBuildsThatModesTreeAndRunsNothing) {
  testWriteStub(stubs_, "dpkg-query", record_,
                "for p in \"$@\"; do case $p in -*) ;; *) echo \"install ok installed $p\" ;; esac; done");
  for (const char* prog : {"cmake", "ctest", "ninja", "clang", "clang++"}) testWriteStub(stubs_, prog, record_, "exit 0");
  testMakeDirs(checkout_ + "/build/tests");
  testWriteStub(checkout_ + "/build/tests", "probe_tests", record_, "exit 0");
  struct Case {
    const char* script;
    std::vector<std::string> args;
    std::string build;  // the cmake --build line's start
  };
  const Case cases[] = {
      {"test.sh", {"--build-only"}, "cmake --build build -j "},
      {"test.sh", {"--sanitize", "--build-only"}, "cmake --build build-asan -j "},
      {"test.sh", {"--build-only", "--tsan"}, "cmake --build build-tsan -j "},
      {"fuzz.sh", {"--build-only"}, "cmake --build build-fuzz -j "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.script) + " " + joined(c.args));
    testRemoveTree(record_);
    const TestScriptRun r = run(c.script, c.args, {{"CI", "true"}, {"KVR_BUILD_BENCH", "OFF"}});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    const std::string calls = testReadFile(record_);
    EXPECT_TRUE(has(calls, "\n" + c.build)) << calls;
    EXPECT_FALSE(has(calls, "ctest")) << calls;
    EXPECT_FALSE(has(calls, "probe_tests")) << calls;
    EXPECT_FALSE(has(r.out, "shuffled")) << r.out;
    EXPECT_FALSE(testFileExists(checkout_ + "/build-fuzz/fuzz-summary.txt"));
  }
}

// The test command's terminal tells what ctest's leaves out: each test
// program of the shuffled pass as it ends, and at the end each skipped test
// with its reason from the JUnit file (ctest says only "Skipped"), whether
// ctest passed or not.
TEST_F(ScriptOptions, TheTestCommandNamesEachShuffledProgramAsItEndsAndEachSkipWithItsReason) {
  testWriteStub(stubs_, "dpkg-query", record_,
                "for p in \"$@\"; do case $p in -*) ;; *) echo \"install ok installed $p\" ;; esac; done");
  for (const char* prog : {"cmake", "ninja"}) testWriteStub(stubs_, prog, record_, "exit 0");
  // What ctest 3.25 writes for a GoogleTest skip, and for a test skipped
  // without a word in its output.
  const std::string junit = sb_.root() + "/results.xml";
  testWriteFile(junit,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<testsuite name=\"x\" tests=\"3\" failures=\"0\" disabled=\"0\" skipped=\"2\">\n"
                "<testcase name=\"A.Passes\" classname=\"A.Passes\" status=\"run\"><system-out>[ RUN      ] A.Passes\n"
                "[       OK ] A.Passes (0 ms)\n</system-out></testcase>\n"
                "<testcase name=\"A.Skips\" classname=\"A.Skips\" status=\"notrun\">\n"
                "<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>\n"
                "<system-out>[ RUN      ] A.Skips\na line of its own\n/src/t.cpp:4: Skipped\n"
                "needs root: &quot;x&quot; &amp; &lt;y&gt;\nand a second line\n[  SKIPPED ] A.Skips (0 ms)\n"
                "[  SKIPPED ] 1 test, listed below:\n</system-out></testcase>\n"
                "<testcase name=\"B.Quiet\" classname=\"B.Quiet\" status=\"notrun\">\n"
                "<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/><system-out></system-out></testcase>\n"
                "</testsuite>\n");
  testMakeDirs(checkout_ + "/build/tests");
  testWriteProgram(checkout_ + "/build/tests/pass_tests", "#!/bin/sh\nexit 0\n");
  testWriteProgram(checkout_ + "/build/tests/fail_tests",
                   "#!/bin/sh\nprintf '%s\\n' '[ RUN      ] X.Y' '/src/x.cpp:12: Failure' 'Expected equality of these "
                   "values:' '  4' '  seen' '    Which is: 9' '[  FAILED  ] X.Y (1 ms)'\nexit 1\n");
  const std::string skips =
      "== 2 tests skipped (from build/ctest-results.xml), each with its reason:\n"
      "  A.Skips: needs root: \"x\" & <y> and a second line\n"
      "  B.Quiet: (no reason in its output; ctest -V -R ";
  for (int ctestStatus : {0, 8}) {
    SCOPED_TRACE("ctest's status " + std::to_string(ctestStatus));
    testWriteStub(stubs_, "ctest", record_,
                  "while [ $# -gt 0 ]; do [ \"$1\" != --output-junit ] || cp '" + junit + "' \"$2\"; shift; done; exit " +
                      std::to_string(ctestStatus));
    TestScriptRun r = run("test.sh", {}, {{"CI", ""}, {"KVR_BUILD_BENCH", "OFF"}});
    EXPECT_EQ(ctestStatus == 0 ? 1 : ctestStatus, r.status) << r.out << r.err;
    const size_t listed = r.out.find(skips);
    ASSERT_NE(std::string::npos, listed) << r.out;
    if (ctestStatus == 0) {
      EXPECT_TRUE(has(r.out, "shuffled: pass_tests passed (")) << r.out;
      const size_t failed = r.out.find("shuffled: fail_tests FAILED (");
      EXPECT_NE(std::string::npos, failed) << r.out;
      EXPECT_TRUE(has(r.out, "shuffled: fail_tests FAILED with seed ")) << r.out;
      EXPECT_TRUE(has(r.out, "  [  FAILED  ] X.Y (1 ms)")) << r.out;
      // What the failed check compared, for a run seen only by its terminal.
      EXPECT_TRUE(has(r.out, "\n  /src/x.cpp:12: Failure\n  Expected equality of these values:\n    4\n    seen\n"
                             "      Which is: 9\n"))
          << r.out;
      EXPECT_GT(listed, r.out.rfind("shuffled: ")) << "the skips come last\n" << r.out;
    } else {
      EXPECT_FALSE(has(r.out, "shuffled:")) << "a shuffled pass after ctest failed\n" << r.out;
    }
  }
}

}  // namespace
