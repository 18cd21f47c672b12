// Runs a piece of a test in a forked child that has a private mount
// namespace, so it can mount a tmpfs or bind files over system files
// (/etc/hosts ...) without the host seeing any of it.  Needs root.
#pragma once

#include <functional>
#include <string>

// Runs body in the child; body returns its failures as text (empty when
// all went well).  Returns true with body's text in failures, or false with
// the reason in why when no private mount namespace could be made (the test
// should skip).
bool testInPrivateMounts(const std::function<std::string()>& body, std::string* failures, std::string* why);

// Inside the child: a fresh tmpfs at dir, and file bound over target.
bool testMountTmpfs(const std::string& dir);
bool testBindFile(const std::string& file, const std::string& target);
