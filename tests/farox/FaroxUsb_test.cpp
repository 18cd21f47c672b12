// The upgrade from a USB stick: the stick is the sandbox's /media/usb,
// filled with real archives and their checksum files; tar is the real one,
// the install command, sync and reboot are recording stubs.
#include <glob.h>
#include <sys/stat.h>

#include "FaroxTempWatch.h"

using namespace faroxtest;

namespace {

// Builds packages on a sandboxed stick, triggers the USB check and compares what it leaves behind:
// relayed result frames, messages in zuvRx, recorded command calls, log lines and the memo file
// under /GW/config. The stick directory has to be made before a package, because the builders
// write straight into it. Frames and calls add up over the checks of one test, so a test either
// expects the sum or clears them in between. The refused packages go through the same helpers, one
// parameter for each.
class FaroxUsbTest : public FaroxWatchBase {
 protected:
  std::string usb(const std::string& name = "") const { return sb_.path("/media/usb") + (name.empty() ? "" : "/" + name); }
  void stick() { testMakeDirs(usb()); }
  // A failed ASSERT returns from this function only, so the calling helper or test still runs on
  // after a command that failed.
  static void run(const std::string& cmd) { ASSERT_EQ(0, system(cmd.c_str())) << cmd; }
  // A package made with tar from the files given, and its checksum file.
  void package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
               bool withSha = true) {
    std::string src = sb_.makeDir("/src/" + name);
    std::string list;
    for (const auto& f : files) {
      testWriteFile(src + "/" + f.first, f.second);
      list += " " + f.first;
    }
    // Each name in list brings its own leading space, so it can follow src directly; -C keeps the
    // member names bare, without the sandbox path.
    run("tar -czf " + usb(name) + " -C " + src + list);
    if (withSha) checksum(name);
  }
  // A package with members exactly as given (make_tgz.py).
  void craft(const std::string& name, const std::vector<std::string>& members) {
    std::string cmd = std::string("python3 ") + KVR_FAROX_TEST_DIR + "/make_tgz.py " + usb(name);
    for (const std::string& m : members) cmd += " '" + m + "'";
    run(cmd);
    checksum(name);
  }
  void checksum(const std::string& name) {
    // Cuts the last three characters, so the name must end in a three-letter extension:
    // ozt-sys-1.tgz gives ozt-sys-1.sha.
    std::string sha = name.substr(0, name.size() - 3) + "sha";
    // The cd makes sha512sum write the bare package name into its line instead of the sandbox
    // path.
    run("cd " + usb() + " && sha512sum " + name + " > " + sha);
  }
  // The install results WIRL got: "<result>/<errType> <image>".
  std::vector<std::string> results() const {
    std::vector<std::string> out;
    for (const RelayedFrame& f : relayed) {
      // The size test keeps the memcpy below within the frame's bytes; frames of another kind or
      // length are left out of the results.
      if (f.innerId != OAMS_rsGwUpgrade || f.bytes.size() != sizeof(GwUpgradeResponse)) continue;
      GwUpgradeResponse rs;
      memcpy(&rs, f.bytes.data(), sizeof rs);
      out.push_back(std::to_string(int(rs.result)) + "/" + std::to_string(rs.errType) + " " + rs.path);
    }
    return out;
  }
  void checkUsb(size_t answers) {
    cbCheckUSB(nullptr);
    EXPECT_TRUE(frames(answers, 10000)) << log_.text();
  }
  int count(const std::string& what) const {
    int n = 0;
    std::string all = calls();
    for (size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }
  size_t unpackDirsLeft() const {
    glob_t g;
    // glob returns nonzero when nothing matches, which counts as 0 here. The pattern spells out
    // the leading dot because a wildcard would not match it.
    size_t n = glob((sb_.path("/tmp") + "/.farox-usb.*").c_str(), GLOB_NOSORT, nullptr, &g) == 0 ? g.gl_pathc : 0;
    globfree(&g);
    return n;
  }
};

TEST_F(FaroxUsbTest, NoStickDoesNothing) {
  cbCheckUSB(nullptr);
  settle(40);
  EXPECT_TRUE(relayed.empty());
  EXPECT_TRUE(zuvRx.empty());
  EXPECT_EQ("", calls());
}

TEST_F(FaroxUsbTest, LastOfTwoPackagesInstalledOnceThenAlreadyUpgraded) {
  stick();
  package("ozt-sys-1.tgz", {{"ozt-sysn-1.img", "image one\n"}});
  package("ozt-sys-2.tgz", {{"ozt-sysn-2.img", "image two\n"}, {"notes.txt", "v2\n"}});
  checkUsb(1);
  EXPECT_EQ(std::vector<std::string>{"1/0 ozt-sysn-2.img"}, results());
  for (const RelayedFrame& f : relayed) EXPECT_EQ(wirlId(), f.dst);
  EXPECT_EQ((std::vector<std::string>{"long 1", "long 0"}), zuvRx);
  EXPECT_EQ(1, count("upgrade ")) << calls();
  // The newline in the pattern shows that the image path ends the recorded call.
  EXPECT_EQ(1, count("/ozt-sysn-2.img\n"));
  EXPECT_EQ(1, count("reboot"));
  // The counts above have shown that both texts are present, so neither find returns npos and the
  // comparison really tests the order.
  EXPECT_LT(calls().find("upgrade "), calls().find("reboot"));
  EXPECT_EQ(0u, unpackDirsLeft());
  std::string memo = testReadFile(sb_.path("/GW/config/usb_upgrade_pkg"));
  // 32 characters, a newline, the 13 characters of ozt-sys-2.tgz and a final newline make 47.
  ASSERT_EQ(32u + 1 + 13 + 1, memo.size()) << memo;
  EXPECT_EQ("\nozt-sys-2.tgz\n", memo.substr(32));

  relayed.clear();
  zuvRx.clear();
  // With frames and calls emptied while the memo stays, whatever shows up below can only come from
  // the second check.
  testWriteFile(sb_.path("/sim/stub.calls"), "");
  cbCheckUSB(nullptr);
  settle(40);
  EXPECT_TRUE(log_.mentions("[UsbUpgradeNpu] already upgraded >> Package: ozt-sys-2.tgz"));
  EXPECT_TRUE(relayed.empty());
  EXPECT_TRUE(zuvRx.empty());
  EXPECT_EQ("", calls());
}

TEST_F(FaroxUsbTest, PackageAloneOnTheStickInstallsWithOneWarning) {
  stick();
  package("ozt-sys-1.tgz", {{"ozt-sysn-1.img", "image one\n"}}, false);
  checkUsb(1);
  EXPECT_EQ(std::vector<std::string>{"1/0 ozt-sysn-1.img"}, results()) << log_.text();
  EXPECT_EQ(1, count("/ozt-sysn-1.img\n"));
  EXPECT_EQ(1, count("reboot"));
  EXPECT_EQ(1, log_.countContaining("no checksum file /media/usb/ozt-sys-1.sha"));
  EXPECT_EQ("\nozt-sys-1.tgz\n", testReadFile(sb_.path("/GW/config/usb_upgrade_pkg")).substr(32));
}

// One refused package per test: each takes several tar runs.
class FaroxUsbRefused : public FaroxUsbTest, public testing::WithParamInterface<int> {
 protected:
  struct Case {
    const char* what;
    // Run only for the chosen case, after the stick exists; building the table writes no package.
    std::function<void()> make;
    // Ends in a space because results() puts one before the image path, and a refused package has
    // an empty path.
    const char* answer;
    bool unpacked;  // tar ran on it
  };
  std::vector<Case> cases() {
    // The lambdas copy this string; a reference would dangle once cases() returns.
    std::string outside = sb_.path("/tmp");
    return {
        {"no image in the package", [=] { package("ozt-sys-3.tgz", {{"readme.txt", "no image\n"}}); }, "0/4 ", true},
        {"checksum differs",
         [=] {
           package("ozt-sys-3.tgz", {{"ozt-sysn-3.img", "x\n"}});
           // Replaces the checksum file package() just wrote with one of the right form, 128 hex
           // digits as SHA-512 has, but the wrong value.
           testWriteFile(usb("ozt-sys-3.sha"), std::string(128, 'a') + "  ozt-sys-3.tgz\n");
         },
         "0/5 ", false},
        {"member with ../", [=] { craft("ozt-sys-3.tgz", {"f:ozt-sysn-3.img:x", "f:../evil:x"}); }, "0/4 ", true},
        {"absolute member", [=] { craft("ozt-sys-3.tgz", {"f:ozt-sysn-3.img:x", "f:" + outside + "/evil:x"}); },
         "0/4 ", true},
        {"symlink out, then a file through it",
         [=] { craft("ozt-sys-3.tgz", {"l:out:" + outside, "f:out/evil:x", "f:ozt-sysn-3.img:x"}); }, "0/4 ", true},
        {"image as a symlink", [=] { craft("ozt-sys-3.tgz", {"l:ozt-sysn-3.img:" + outside + "/evil"}); }, "0/4 ",
         true},
        {"hard link to a file outside", [=] { craft("ozt-sys-3.tgz", {"h:ozt-sysn-3.img:../evil"}); }, "0/4 ", true},
    };
  }
};

TEST_P(FaroxUsbRefused, InstallsNothingAndWritesNothingOutside) {
  Case c = cases()[size_t(GetParam())];
  SCOPED_TRACE(c.what);
  stick();
  c.make();
  checkUsb(1);
  EXPECT_EQ(std::vector<std::string>{c.answer}, results());
  EXPECT_EQ(0, count("upgrade ")) << calls();
  EXPECT_EQ(0, count("reboot"));
  // Compares two booleans, so a checksum mismatch must also leave no trace of unpacking in the
  // log.
  EXPECT_EQ(c.unpacked, log_.mentions("[UsbUpgradeNpu] GwDecompress(ozt-sys-3.tgz)"));
  EXPECT_FALSE(testFileExists(sb_.path("/tmp/evil")));
  EXPECT_EQ(0u, unpackDirsLeft());
  EXPECT_FALSE(testFileExists(sb_.path("/GW/config/usb_upgrade_pkg")));
}

// Range excludes its end, giving 0 to 6 for the seven cases. A new case needs a higher end, and an
// end beyond the table would index past the vector.
INSTANTIATE_TEST_SUITE_P(Packages, FaroxUsbRefused, testing::Range(0, 7));

TEST_F(FaroxUsbTest, FailingInstallIsRetriedThenGivenUpAfterThree) {
  stick();
  package("ozt-sys-4.tgz", {{"ozt-sysn-4.img", "image four\n"}});
  testWriteFile(sb_.path("/sim/upgrade.status"), "1\n");
  // The fourth round must add neither a result nor an install call, so the totals below stay at
  // three.
  for (size_t n = 1; n <= 4; ++n) {
    cbCheckUSB(nullptr);
    settle(40);
  }
  EXPECT_EQ(std::vector<std::string>(3, "0/2 ozt-sysn-4.img"), results());
  EXPECT_EQ(3, count("upgrade "));
  EXPECT_EQ(0, count("reboot"));
  EXPECT_FALSE(testFileExists(sb_.path("/GW/config/usb_upgrade_pkg")));
  EXPECT_TRUE(log_.mentions("Package ozt-sys-4.tgz failed 3 times: not tried again"));
}

TEST_F(FaroxUsbTest, HangingInstallIsKilledAndLongTimeProcessingClosed) {
  stick();
  package("ozt-sys-5.tgz", {{"ozt-sysn-5.img", "image five\n"}});
  std::string hang = sb_.path("/bin/upgrade");
  unlink(hang.c_str());
  // The call is recorded before the hang, so it can still be counted. exec puts sleep in the
  // shell's own process, so killing that process leaves no sleep behind.
  testWriteFile(hang, "#!/bin/sh\necho \"upgrade $*\" >> \"$KVR_ROOT/sim/stub.calls\"\nexec sleep 60\n");
  chmod(hang.c_str(), 0755);
  // Room for tar on a loaded machine; the install alone outlasts it.
  faroxToolTimeoutSec = 5;
  auto start = std::chrono::steady_clock::now();
  checkUsb(1);
  // The limit is half of the stub's 60-second sleep, so meeting it proves the install was cut
  // short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(std::vector<std::string>{"0/2 ozt-sysn-5.img"}, results());
  EXPECT_EQ((std::vector<std::string>{"long 1", "long 0"}), zuvRx);
  EXPECT_EQ(1, count("upgrade "));
  EXPECT_EQ(0, count("reboot"));
}

TEST_F(FaroxUsbTest, ArmedCheckFindsThePackage) {
  stick();
  package("ozt-sys-6.tgz", {{"ozt-sysn-6.img", "image six\n"}});
  // Set before startup(), and no check is called by hand here: the answer has to come from the one
  // startup() arms.
  setenv("KVR_FAROX_USB_SEC", "1", 1);
  startup();
  ASSERT_TRUE(frames(1, 15000)) << log_.text();
  EXPECT_EQ(std::vector<std::string>{"1/0 ozt-sysn-6.img"}, results());
}

}  // namespace
