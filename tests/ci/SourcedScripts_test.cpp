// What the scripts source to name and judge what others chose.  A name a
// terminal is shown goes through shown-text.sh (bash) or, for the port
// holders, run-unit-ports.py's shown(): the two must escape the same bytes
// the same way (tests/support/ShownCases.cpp's table).  trusted-path.sh's trusted_path judges a way by more than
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
#include <string>
#include <vector>

#include "support/PosixAcl.h"
#include "support/Sandbox.h"
#include "support/ScriptRun.h"
#include "support/ShownCases.h"

namespace {

// netBenchShown, the third escaper, runs through the same table in
// tests/hedu/HeduTwoUnits_test.cpp.
TEST(ShownText, BothScriptEscapersShowTheSameBytesTheSameWay) {
  const std::vector<TestShownCase>& cases = testShownCases();
  std::vector<std::string> raws;
  for (const TestShownCase& c : cases) raws.push_back(c.raw);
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
  const std::vector<std::string> bashShows = testSplitNul(byBash.out), pythonShows = testSplitNul(byPython.out);
  ASSERT_EQ(cases.size(), bashShows.size()) << byBash.out;
  ASSERT_EQ(cases.size(), pythonShows.size()) << byPython.out;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(cases[i].shows, bashShows[i]) << "shown-text.sh";
    EXPECT_EQ(cases[i].shows, pythonShows[i]) << "run-unit-ports.py";
  }
}

// A relative path resolves from the working directory the kernel gives,
// the newlines its name may end in kept: without them it would name the
// directory beside it, which anyone may have made under /tmp.
TEST(ResolvePath, ARelativePathResolvesUnderAWorkingDirectoryWhoseNameEndsInANewline) {
  TestSandbox sb;
  char* real = realpath(sb.root().c_str(), nullptr);
  ASSERT_NE(nullptr, real);
  const std::string cwd = std::string(real) + "/cw/x\n\n";
  free(real);
  testMakeDirs(cwd);
  testMakeDirs(sb.root() + "/cw/x");
  const TestScriptRun r = testRunScript(
      {"/bin/bash", "-c", ". \"$0\"; resolve_path unit 'the root unit' && printf '%s' \"$resolved\"",
       std::string(KVR_SCRIPTS_DIR) + "/trusted-path.sh"},
      cwd, "", {}, false);
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(cwd + "/unit", r.out) << r.err;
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
    // group file.  The unlisted-* ones are a directory service's answers:
    // its group is given when asked by number or name (a number's first
    // entry alone), but left out of the full listings.
    testWriteProgram(stubs_ + "/id", "#!/bin/sh\ncase $1 in -g) echo " + gid + " ;; *) echo me ;; esac\n");
    std::string getent = R"(#!/bin/sh
[ "$2" != -- ] || set -- "$1" "$3"
G=@G@
me_group="me:x:$G:"
[ "$SHARED" != group-password ] || me_group='me:$6$s$h:'$G:
case $SHARED in
shadow-member) me_shadow='me:!::other' ;;
shadow-admin) me_shadow='me:!:other:' ;;
shadow-password) me_shadow='me:$6$s$h::' ;;
*) me_shadow='me:!::' ;;
esac
case $1/$SHARED/$2 in
group/unlisted-member/) echo users:x:100: ;;
group/unlisted-member/*) echo "me:x:$G:other" ;;
group/unlisted-second-name/$G) echo "wheel:x:$G:" ;;
gshadow/unlisted-second-name/wheel) echo 'wheel:!:other:' ;;
gshadow/unlisted-shadow-member/me) echo 'me:!::other' ;;
gshadow/unlisted-shadow-password/me) echo 'me:$6$s$h::' ;;
group/second-name/) echo "$me_group"; echo "wheel:x:$G:other" ;;
group/*) echo "$me_group" ;;
gshadow/*/ | gshadow/*/me) echo "$me_shadow" ;;
passwd/*/)
  echo "me:x:@U@:$G::/:/bin/sh"
  [ "$SHARED" != primary ] || echo "other:x:4242:$G::/:/bin/sh" ;;
*) exit 2 ;;
esac
)";
    getent = std::regex_replace(getent, std::regex("@G@"), gid);
    testWriteProgram(stubs_ + "/getent", std::regex_replace(getent, std::regex("@U@"), uid));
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
    mode_t rootMode = 0755;  // of the root, where the case is on the way
  };
  const char* const access = TEST_ACL_ACCESS;
  const char* const inherited = TEST_ACL_DEFAULT;
  // Shown as mode 775: the mask is the group bits, but the group's own entry
  // grants no write.
  const std::vector<TestAclEntry> maskOnly = {{TEST_ACL_USER_OBJ, rwx, 0}, {TEST_ACL_GROUP_OBJ, rx, 0},
                                              {TEST_ACL_MASK, rwx, 0}, {TEST_ACL_OTHER, rx, 0}};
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
      {"group write of a group whose member only lookups by number and name show", 'R', access, {}, 0775, "mine",
       "the root R can be written by others (mode 775)", "unlisted-member"},
      {"group write of a group whose second name only a lookup by number shows, another administering it", 'R',
       access, {}, 0775, "mine", "the root R can be written by others (mode 775)", "unlisted-second-name"},
      {"group write of a group whose shadow member only a lookup by name shows", 'R', access, {}, 0775, "mine",
       "the root R can be written by others (mode 775)", "unlisted-shadow-member"},
      {"group write of a group whose shadow password only a lookup by name shows", 'R', access, {}, 0775, "mine",
       "the root R can be written by others (mode 775)", "unlisted-shadow-password"},
      {"an ACL's mask of rwx over a shared group's r-x", 'R', access, maskOnly, 0755, "mine", "", "primary"},
      {"an ACL's mask of rwx over a shared group's r-x on the way", 'A', access, maskOnly, 0755, "mine", "",
       "primary"},
      {"an ACL that gives a shared group write", 'R', access,
       {{TEST_ACL_USER_OBJ, rwx, 0}, {TEST_ACL_GROUP_OBJ, rwx, 0}, {TEST_ACL_MASK, rwx, 0}, {TEST_ACL_OTHER, rx, 0}},
       0755, "mine", "the root R can be written by gid G through its ACL", "primary"},
      // python reads the way for the ACL above, the root's mode still tells.
      {"group write of a shared group at a root without an ACL below one with", 'A', access, maskOnly, 0755, "mine",
       "the root R can be written by others (mode 775)", "primary", false, 0775},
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
    ASSERT_EQ(0, chmod(root.c_str(), c.rootMode));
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
    struct stat st {};
    ASSERT_EQ(0, stat(on.c_str(), &st));
    std::string says = std::regex_replace(c.says, std::regex("\\bG\\b"), std::to_string(st.st_gid));
    says = std::regex_replace(says, std::regex("\\bR\\b"), root);
    says = std::regex_replace(says, std::regex("\\bA\\b"), above);
    EXPECT_EQ(says, r.out) << r.err;
  }
}

}  // namespace
