// Runs the seizure command as a child with the test's environment and
// returns its exit status; its standard output goes to out when given.
#pragma once

#include <string>
#include <vector>

int seizureRun(const std::vector<std::string>& args, std::string* out = nullptr);
