// The rule every escaper of a name for the terminal follows (shown-text.sh's
// escape, run-unit-ports.py's shown(), netBenchShown): one table of texts and
// how each is to be shown, which each escaper's test runs through, so that the
// three cannot drift apart.
#pragma once

#include <string>
#include <vector>

struct TestShownCase {
  const char* what;
  std::string raw;
  std::string shows;  // written out by hand: \x.. as four characters
};

const std::vector<TestShownCase>& testShownCases();
