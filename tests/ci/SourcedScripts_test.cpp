// What the scripts source to name and judge what others chose.  A name a
// terminal is shown goes through shown-text.sh (bash) or, for the port
// holders, run-unit-ports.py's shown(): the two must escape the same bytes
// the same way.  trusted-path.sh's trusted_path judges a way by more than
// its modes: the POSIX ACLs (the mode shows a named user's write only as
// group write) and who else has the caller's group.  Each runs as a
// program of its own on real directories in a sandbox; id and getent are
// stubs, so that the caller's group is private or shared as each case says.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/PosixAcl.h"
#include "support/Sandbox.h"
#include "support/ScriptRun.h"

namespace {

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::istringstream in(text);
  for (std::string p; std::getline(in, p, '\0');) parts.push_back(p);
  return parts;
}

TEST(ShownText, BothEscapersShowTheSameBytesTheSameWay) {
  struct Case {
    const char* what;
    std::string raw;
    std::string shows;  // written out by hand: \x.. as four characters
  };
  const Case cases[] = {
      {"printable ASCII", "run-unit 1.0 [ok] ^_~{|}", "run-unit 1.0 [ok] ^_~{|}"},
      {"ESC and BEL", "a\x1b]0;title\x07z", "a\\x1b]0;title\\x07z"},
      {"a new line, a tab and DEL", "a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},
      {"the 8-bit CSI (a C1 control)", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"the last C1 control and the first letter past them", "\xc2\x9f\xc2\xa0", "\\xc2\\x9f\xc2\xa0"},
      {"a byte of no sequence", "a\xff" "b", "a\\xffb"},
      {"a sequence cut short", "\xe2\x80" "A", "\\xe2\\x80A"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"a backslash", "a\\x1b", "a\\\\x1b"},
      {"letters past ASCII", "J\xc3\xa9r\xc3\xb4me \xe6\x97\xa5 \xf0\x9f\x93\x9e",
       "J\xc3\xa9r\xc3\xb4me \xe6\x97\xa5 \xf0\x9f\x93\x9e"},
      {"a right-to-left override (U+202E)", "evil\xe2\x80\xaetxt.sh", "evil\\xe2\\x80\\xaetxt.sh"},
      {"a left-to-right isolate (U+2066)", "\xe2\x81\xa6" "x", "\\xe2\\x81\\xa6x"},
      {"the line and paragraph separators (U+2028, U+2029)", "a\xe2\x80\xa8" "b\xe2\x80\xa9",
       "a\\xe2\\x80\\xa8b\\xe2\\x80\\xa9"},
      {"the ends of the overrides and isolates (U+202A, U+2069)", "\xe2\x80\xaa\xe2\x81\xa9",
       "\\xe2\\x80\\xaa\\xe2\\x81\\xa9"},
      // U+2027, U+202F, U+2065 and U+206A: just outside those ranges.
      {"their neighbours", "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
       "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
  };
  std::vector<std::string> raws;
  for (const Case& c : cases) raws.push_back(c.raw);
  const std::string scripts = KVR_SCRIPTS_DIR;
  // A UTF-8 locale, where bash would take a character as one: escape reads
  // bytes whatever the caller's.
  std::vector<std::string> bash = {"/bin/bash", "-c", ". \"$0\"; for a; do shown \"$a\"; printf '\\0'; done",
                                   scripts + "/shown-text.sh"};
  bash.insert(bash.end(), raws.begin(), raws.end());
  std::vector<std::string> python = {
      "/usr/bin/env", "python3", "-B", "-c",
      "import importlib.util, os, sys\n"
      "spec = importlib.util.spec_from_file_location('ports', sys.argv[1])\n"
      "ports = importlib.util.module_from_spec(spec)\n"
      "spec.loader.exec_module(ports)\n"
      "for a in sys.argv[2:]:\n"
      "    sys.stdout.buffer.write(ports.shown(os.fsencode(a)).encode('utf-8', 'surrogateescape') + b'\\0')\n",
      scripts + "/run-unit-ports.py"};
  python.insert(python.end(), raws.begin(), raws.end());
  const TestScriptRun byBash = testRunScript(bash, "/", "", {{"LC_ALL", "C.UTF-8"}}, false);
  const TestScriptRun byPython = testRunScript(python, "/", "", {{"PYTHONUTF8", "1"}}, false);
  ASSERT_EQ(0, byBash.status) << byBash.err;
  ASSERT_EQ(0, byPython.status) << byPython.err;
  const std::vector<std::string> bashShows = splitNul(byBash.out), pythonShows = splitNul(byPython.out);
  ASSERT_EQ(std::size(cases), bashShows.size()) << byBash.out;
  ASSERT_EQ(std::size(cases), pythonShows.size()) << byPython.out;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cases[i].shows, bashShows[i]) << "shown-text.sh";
    EXPECT_EQ(cases[i].shows, pythonShows[i]) << "run-unit-ports.py";
  }
}

class TrustedPath : public ::testing::Test {
 protected:
  void SetUp() override {
    stubs_ = sb_.makeDir("/stubs");
    const std::string gid = std::to_string(getgid()), uid = std::to_string(getuid());
    // The caller is "me", its group "me", its own alone but for SHARED:
    // another user has it as primary group, or a second name of its number
    // lists another user, or the shadow group file lists one as a member
    // or an administrator, or gives it a password (newgrp), or so does the
    // group file.
    testWriteProgram(stubs_ + "/id", "#!/bin/sh\ncase $1 in -g) echo " + gid + " ;; *) echo me ;; esac\n");
    testWriteProgram(stubs_ + "/getent",
                     "#!/bin/sh\ncase $1 in\n"
                     "group) [ \"$SHARED\" = group-password ] && echo 'me:$6$s$h:" + gid + ":' || echo me:x:" + gid + ":\n"
                     // Asked for one number, getent gives its first entry alone.
                     "  [ -n \"$2\" ] || [ \"$SHARED\" != second-name ] || echo 'wheel:x:" + gid + ":other' ;;\n"
                     "passwd) echo me:x:" + uid + ":" + gid + "::/:/bin/sh\n"
                     "  [ \"$SHARED\" != primary ] || echo other:x:4242:" + gid + "::/:/bin/sh ;;\n"
                     "gshadow) case $SHARED in\n"
                     "  shadow-member) echo 'me:!::other' ;;\n  shadow-admin) echo 'me:!:other:' ;;\n"
                     "  shadow-password) echo 'me:$6$s$h::' ;;\n  *) echo 'me:!::' ;;\n  esac ;;\n"
                     "esac\n");
  }

  // trusted_path's verdict: why it refuses the path, or "" when it passes.
  TestScriptRun judge(const std::string& path, const std::string& mode, const std::string& pathFirst,
                      const std::vector<std::pair<std::string, std::string>>& env) {
    return testRunScript({"/bin/bash", "-c",
                          ". \"$0\"; if ! trusted_path \"$1\" \"the root $1\" $2; then printf '%s' \"$unsafe_why\"; fi",
                          std::string(KVR_SCRIPTS_DIR) + "/trusted-path.sh", path, mode},
                         "/", pathFirst, env, false);
  }

  TestSandbox sb_;
  std::string stubs_;
};

TEST_F(TrustedPath, AnotherUserWhoMayWriteThroughAnAclOrTheCallersGroupIsRefused) {
  const uint32_t me = getuid(), other = 65534;
  if (me == other) GTEST_SKIP() << "the other user of these cases is uid 65534, who runs them";
  const uint16_t rwx = 7, rx = 5;
  const std::vector<TestAclEntry> others = {{TEST_ACL_USER_OBJ, rwx, 0}, {TEST_ACL_USER, rwx, other},
                                            {TEST_ACL_GROUP_OBJ, rx, 0},  {TEST_ACL_MASK, rwx, 0},
                                            {TEST_ACL_OTHER, rx, 0}};
  const std::string broken = sb_.makeDir("/broken");
  testWriteProgram(broken + "/python3", "#!/bin/sh\necho 'no python here' >&2\nexit 1\n");
  struct Case {
    const char* what;
    char on;  // 'A': the directory above the root, 'R': the root
    const char* attr;
    std::vector<TestAclEntry> acl;  // none when empty
    mode_t mode;                // of that directory, before its ACL
    const char* asked;          // trusted_path's third word
    std::string says;           // R stands for the root, A for the directory above; "" passes
    const char* shared = "";  // how another user has the caller's group (the stub's SHARED)
    bool brokenPython = false;
  };
  const char* const access = TEST_ACL_ACCESS;
  const char* const inherited = TEST_ACL_DEFAULT;
  const Case cases[] = {
      {"another user named on the way", 'A', access, others, 0755, "mine",
       "A, on the way to the root R, can be written by uid 65534 through its ACL"},
      {"another group named at the root", 'R', access,
       {{TEST_ACL_USER_OBJ, rwx, 0}, {TEST_ACL_GROUP_OBJ, rx, 0}, {TEST_ACL_GROUP, rwx, 4242},
        {TEST_ACL_MASK, rwx, 0}, {TEST_ACL_OTHER, rx, 0}},
       0755, "",
       "the root R can be written by gid 4242 through its ACL"},
      {"the caller and root named", 'A', access,
       {{TEST_ACL_USER_OBJ, rwx, 0}, {TEST_ACL_USER, rwx, me}, {TEST_ACL_USER, rwx, 0}, {TEST_ACL_GROUP_OBJ, rx, 0},
        {TEST_ACL_MASK, rwx, 0}, {TEST_ACL_OTHER, rx, 0}},
       0755, "mine", ""},
      {"another user's write the mask takes away", 'A', access,
       {{TEST_ACL_USER_OBJ, rwx, 0}, {TEST_ACL_USER, rwx, other}, {TEST_ACL_GROUP_OBJ, rx, 0}, {TEST_ACL_MASK, rx, 0},
        {TEST_ACL_OTHER, rx, 0}},
       0755, "mine", ""},
      {"another user named on a sticky directory on the way", 'A', access, others, 01755, "mine", ""},
      {"another user named in the default ACL of the caller's root", 'R', inherited, others, 0755, "mine",
       "the root R lets uid 65534 write what is made in it (its default ACL)"},
      {"others' write in the default ACL of the caller's root", 'R', inherited,
       {{TEST_ACL_USER_OBJ, rwx, 0}, {TEST_ACL_GROUP_OBJ, rx, 0}, {TEST_ACL_OTHER, rwx, 0}}, 0755, "mine",
       "the root R lets others write what is made in it (its default ACL)"},
      {"a default ACL where the caller's own is not asked for", 'R', inherited, others, 0755, "", ""},
      {"a default ACL on the way", 'A', inherited, others, 0755, "mine", ""},
      {"group write of the caller's private group", 'R', access, {}, 0775, "mine", ""},
      {"group write of a group another user has as primary group", 'R', access, {}, 0775, "mine",
       "the root R can be written by others (mode 775)", "primary"},
      {"group write of a group a second name of its number lists another user in", 'R', access, {}, 0775, "mine",
       "the root R can be written by others (mode 775)", "second-name"},
      {"group write of a group the shadow file lists another user in", 'R', access, {}, 0775, "mine",
       "the root R can be written by others (mode 775)", "shadow-member"},
      {"group write of a group another user administers", 'R', access, {}, 0775, "mine",
       "the root R can be written by others (mode 775)", "shadow-admin"},
      {"group write of a group joined by a password in the shadow file", 'R', access, {}, 0775, "mine",
       "the root R can be written by others (mode 775)", "shadow-password"},
      {"group write of a group joined by a password in the group file", 'R', access, {}, 0775, "mine",
       "the root R can be written by others (mode 775)", "group-password"},
      {"ACLs python3 cannot read", 'R', access, others, 0755, "mine",
       "the ACLs on the way to the root R cannot be read (python3 " + std::string(KVR_SCRIPTS_DIR) +
           "/acl-writers.py fails: no python here)",
       "", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string above = sb_.makeDir("/" + std::to_string(++n) + "/above"), root = above + "/unit";
    testMakeDirs(root);
    ASSERT_EQ(0, chmod(above.c_str(), 0755));
    ASSERT_EQ(0, chmod(root.c_str(), 0755));
    const std::string on = c.on == 'A' ? above : root;
    ASSERT_EQ(0, chmod(on.c_str(), c.mode));
    if (!c.acl.empty()) {
      if (const int err = testSetAcl(on, c.attr, c.acl); err != 0) {
        if (err == EOPNOTSUPP) GTEST_SKIP() << "no POSIX ACLs on the filesystem of " << sb_.root();
        FAIL() << "setxattr " << c.attr << ": " << strerror(err);
      }
    }
    std::vector<std::pair<std::string, std::string>> env;
    if (*c.shared != '\0') env.emplace_back("SHARED", c.shared);
    const TestScriptRun r = judge(root, c.asked, (c.brokenPython ? broken + ":" : "") + stubs_, env);
    EXPECT_EQ(0, r.status) << r.err;
    std::string says = std::regex_replace(c.says, std::regex("\\bR\\b"), root);
    says = std::regex_replace(says, std::regex("\\bA\\b"), above);
    EXPECT_EQ(says, r.out) << r.err;
  }
}

}  // namespace
