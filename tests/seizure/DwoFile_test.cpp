// File helpers, WAV header repair and MAPI access windows of the
// messaging-server library, on real files in a sandbox root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "dwoutil.h"
#include "support/PrivateMount.h"
#include "support/Sandbox.h"

namespace {

// Runs the file helpers on real files and judges them by inode, mode, time stamp, content and log
// text as well as by return code. DwoMapi builds on the same fixture and adds a mailbox directory,
// whose path is set only after the base SetUp has run. An access window is a .acs file holding a
// time in seconds as text: setMAPIOK writes it, and getMAPIOK reads it and may remove or rewrite
// it. The tests store times of their own to reach each of these outcomes.
class DwoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.makeDir("/GW/config/dwo");
    _get_base_dir_and_set_log_file("test.log", "", "");
    gn_log_print_console = 0;
    gnLogLevel = 3;
    dir_ = sandbox_.makeDir("/work");
  }
  std::string at(const std::string& name) const { return dir_ + "/" + name; }
  static ino_t inode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string logText() const { return testReadFile(dwo_log_file_name(0)); }
  TestSandbox sandbox_;
  std::string dir_;
};

TEST_F(DwoFiles, CopyAndMoveTable) {
  struct Case {
    const char* name;
    bool move, destExists;
  } cases[] = {{"copy_onto_existing", false, true}, {"copy_onto_new", false, false},
               {"move_onto_existing", true, true},  {"move_onto_new", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = at(std::string(c.name) + ".src"), dest = at(std::string(c.name) + ".dest");
    testWriteFile(src, "new data");
    if (c.destExists) testWriteFile(dest, "old");
    // Read before the call, because a move takes the source name away.
    ino_t srcInode = inode(src);
    EXPECT_EQ(0, c.move ? dwo_move(src.c_str(), dest.c_str()) : dwo_copy(src.c_str(), dest.c_str()));
    EXPECT_EQ("new data", testReadFile(dest));
    EXPECT_EQ(srcInode, inode(dest)) << "a link or a rename, never a copy";
    EXPECT_EQ(!c.move, testFileExists(src));
  }
}

TEST_F(DwoFiles, FailedMoveKeepsTheDestination) {
  // The destination exists beforehand, so a move that cleared it before trying the rename would
  // lose this text.
  testWriteFile(at("dest"), "keep me");
  EXPECT_LT(dwo_move(at("missing").c_str(), at("dest").c_str()), 0);
  EXPECT_EQ("keep me", testReadFile(at("dest")));
  EXPECT_NE(std::string::npos, logText().find("fail rename(src=["));
}

TEST_F(DwoFiles, MoveAcrossFileSystems) {
  std::string mnt = sandbox_.makeDir("/mnt");
  std::string src = at("big.src"), dest = mnt + "/big.dest";
  std::string data;
  // The pattern repeats every 23 bytes, which shares no factor with the usual power-of-two buffer
  // sizes, so a lost, repeated or swapped block changes the data.
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>('a' + i % 23));
  std::string failures, why;
  bool ran = testInPrivateMounts(
      [&]() -> std::string {
        // The tmpfs makes the destination a different file system, where rename cannot work and
        // the move has to copy and then delete the source.
        if (!testMountTmpfs(mnt)) return "tmpfs mount failed";
        testWriteFile(src, data);
        chmod(src.c_str(), 0640);
        testWriteFile(dest, "old");
        std::string f;
        if (dwo_move(src.c_str(), dest.c_str()) != 0) f += "move failed; ";
        if (testReadFile(dest) != data) f += "data not whole; ";
        if (testFileExists(src)) f += "source left; ";
        struct stat st;
        if (stat(dest.c_str(), &st) != 0 || (st.st_mode & 07777) != 0640) f += "mode not kept; ";
        if (testReadFile(dwo_log_file_name(0)).find("call dwo_copy(src=[") == std::string::npos) f += "no log; ";
        return f;
      },
      &failures, &why);
  // Private mounts are not available everywhere, so failing to set them up skips the test rather
  // than failing it.
  if (!ran) GTEST_SKIP() << why;
  EXPECT_EQ("", failures);
}

TEST_F(DwoFiles, UnlinkRemovesExactlyThePathGiven) {
  // Every name is also a shell pattern or command; its neighbours would go
  // if it reached a shell.
  for (const char* name : {"a b", "*", "$(touch pwned)", "x;y"}) {
    SCOPED_TRACE(name);
    // Written again in each round, so that every name starts with a full set of neighbours.
    for (const char* other : {"a", "b", "keep", "x", "y"}) testWriteFile(at(other), "k");
    testWriteFile(at(name), "gone");
    EXPECT_EQ(0, dwo_unlink(at(name).c_str()));
    EXPECT_FALSE(testFileExists(at(name)));
    for (const char* other : {"a", "b", "keep", "x", "y"}) EXPECT_TRUE(testFileExists(at(other))) << other;
    EXPECT_FALSE(testFileExists(at("pwned")));
  }
}

TEST_F(DwoFiles, UnlinkOfATreeLeavesLinkTargetsAlone) {
  std::string outside = at("outside");
  testWriteFile(outside, "stays");
  sandbox_.makeDir("/work/tree/sub");
  testWriteFile(at("tree/sub/f"), "x");
  // The link points to the directory that holds both the tree and the outside file; following it
  // while deleting would take that file as well.
  ASSERT_EQ(0, symlink(dir_.c_str(), at("tree/sub/link").c_str()));
  EXPECT_EQ(0, dwo_unlink(at("tree").c_str()));
  EXPECT_FALSE(testFileExists(at("tree")));
  EXPECT_EQ("stays", testReadFile(outside));
  EXPECT_NE(std::string::npos, logText().find("call ntsystem(rm -rf " + at("tree") + ")"));
}

TEST_F(DwoFiles, TouchCreatesAndRefreshes) {
  std::string path = at("t");
  EXPECT_EQ(0, dwo_touch(path.c_str()));
  ASSERT_TRUE(testFileExists(path));
  // Sets the time back to 1000 s after the epoch, so that a touch which leaves an existing file
  // alone is noticed.
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, 0));
  EXPECT_EQ(0, dwo_touch(path.c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_GT(st.st_mtime, time(nullptr) - 60);
}

TEST_F(DwoFiles, WriteFileAppendsAndReportsLoss) {
  EXPECT_EQ(0, write_file(at("w").c_str(), "ab", 2));
  EXPECT_EQ(0, write_file(at("w").c_str(), "cd", 2));
  EXPECT_EQ("abcd", testReadFile(at("w")));
  EXPECT_EQ(-1, write_file(at("no/dir/w").c_str(), "ab", 2));
  // /dev/full can be opened, but writes to it fail for lack of space. Two bytes fit into a stream
  // buffer, so the error may appear only at the flush.
  EXPECT_EQ(-2, write_file("/dev/full", "ab", 2)) << "bytes lost at the flush are not a success";
}

// ---- WAV header -------------------------------------------------------------

uint32_t le32(const std::string& data, size_t at) {
  // Read as unsigned char so that bytes of 0x80 and above are not sign-extended; the top byte is
  // widened before the shift to stay out of the sign bit.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST_F(DwoFiles, WavHeaderTable) {
  // The name decides: .wav in either case is repaired, while .wave and a bare wav are left alone
  // with 0. A file shorter than the 44-byte header gives -1, and one of exactly 44 bytes is still
  // repaired.
  struct Case {
    const char* name;
    size_t size;
    int rc;
    bool repaired;
  } cases[] = {{"x.wav", 1044, 0, true},  {"x.WAV", 1044, 0, true},  {"x.wave", 1044, 0, false},
               {"short.wav", 30, -1, false}, {"head.wav", 44, 0, true}, {"wav", 1044, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The filler is not a WAV header, so a repair cannot depend on the content.
    std::string before(c.size, '\x5a');
    testWriteFile(at(c.name), before);
    EXPECT_EQ(c.rc, updateWavHeader(at(c.name).c_str()));
    std::string after = testReadFile(at(c.name));
    ASSERT_EQ(c.size, after.size());
    if (!c.repaired) {
      EXPECT_EQ(before, after);
      continue;
    }
    // The field at offset 4 counts what follows its own end, and the one at 40 the sound data:
    // 1044 bytes give 1036 and 1000, and 44 bytes give 36 and 0.
    EXPECT_EQ(c.size - 8, le32(after, 4));
    EXPECT_EQ(c.size - 44, le32(after, 40));
    EXPECT_EQ(before.substr(8, 32), after.substr(8, 32)) << "only the two length fields change";
  }
  EXPECT_EQ(0, updateWavHeader(at("missing.wav").c_str()));
}

TEST_F(DwoFiles, WavRepairedTwiceWritesOnce) {
  std::string path = at("x.wav");
  testWriteFile(path, std::string(1044, '\0'));
  ASSERT_EQ(0, updateWavHeader(path.c_str()));
  EXPECT_EQ(1036u, le32(testReadFile(path), 4));
  EXPECT_EQ(1000u, le32(testReadFile(path), 40));
  // An old time stamp makes any later write visible, even one that stores the same bytes.
  struct timespec old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), old, 0));
  ASSERT_EQ(0, updateWavHeader(path.c_str()));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(1000, st.st_mtime) << "nothing written the second time";
}

// ---- MAPI access windows ------------------------------------------------------

class DwoMapi : public DwoFiles {
 protected:
  void SetUp() override {
    // Has to come first, as it points the library at the sandbox before gsz_email_dir is used.
    DwoFiles::SetUp();
    mbx_ = std::string(gsz_email_dir) + "/100";
    testMakeDirs(mbx_);
  }
  std::string acs() const { return mbx_ + "/u@example.org.acs"; }
  void storeTime(time_t t) { testWriteFile(acs(), std::to_string(static_cast<unsigned>(t))); }
  std::string mbx_;
};

TEST_F(DwoMapi, WindowByStoredTime) {
  time_t now = time(nullptr);
  // A window 200 s old is still open and one 400 s old has expired, so the limit lies between the
  // two.
  storeTime(now - 200);
  EXPECT_EQ(1, getMAPIOK("100", "u@example.org"));
  EXPECT_TRUE(testFileExists(acs()));

  storeTime(now - 400);
  EXPECT_EQ(0, getMAPIOK("100", "u@example.org"));
  EXPECT_FALSE(testFileExists(acs())) << "an expired window is removed";

  storeTime(now + 1000);
  EXPECT_EQ(0, getMAPIOK("100", "u@example.org"));
  long stored = std::stol(testReadFile(acs()));
  EXPECT_LE(std::labs(stored - static_cast<long>(time(nullptr))), 5) << "a time ahead is rewritten with now";

  storeTime(now);
  // The stored time is fresh, so the .reg file next to it is what closes the window.
  testWriteFile(mbx_ + "/u@example.org.reg", "");
  EXPECT_EQ(0, getMAPIAccessTime("100", "u@example.org"));
  EXPECT_EQ(0, getMAPIOK("100", "u@example.org")) << "a registered client gets no window";
}

TEST_F(DwoMapi, SetWritesNowWithModeAndKeepsUmask) {
  // With this mask a plain create would end up as 0644, so the 0666 expected below cannot come
  // from the create mode alone.
  mode_t old = umask(022);
  EXPECT_EQ(0, setMAPIOK("100", "u@example.org"));
  // umask returns the mask it replaces, so this line checks the value and restores the original in
  // one step.
  EXPECT_EQ(022, umask(old)) << "the process's umask is left alone";
  struct stat st;
  ASSERT_EQ(0, stat(acs().c_str(), &st));
  EXPECT_EQ(0666u, st.st_mode & 07777) << "the mail programs of other users read it";
  // An existing file is emptied and keeps its mode.
  ASSERT_EQ(0, chmod(acs().c_str(), 0600));
  // Longer than a current time in seconds, so digits left over from the old text would spoil the
  // value read back.
  testWriteFile(acs(), "99999999999999");
  EXPECT_EQ(0, setMAPIOK("100", "u@example.org"));
  ASSERT_EQ(0, stat(acs().c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  std::string text = testReadFile(acs());
  EXPECT_EQ(std::string::npos, text.find('\n'));
  EXPECT_LE(std::labs(std::stol(text) - static_cast<long>(time(nullptr))), 5);
  EXPECT_EQ(1, getMAPIOK("100", "u@example.org"));
}

TEST_F(DwoMapi, NamesLeavingTheMailboxAreRefused) {
  struct {
    const char* mailbox;
    const char* address;
  } cases[] = {{"100", "../x"}, {"..", "x"}, {"a/b", "x"}, {"100", "."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mailbox) + " " + c.address);
    // A refused name also returns 0, just as success does, so only the checks for files below show
    // that nothing was written.
    EXPECT_EQ(0, setMAPIOK(c.mailbox, c.address));
    EXPECT_EQ(0, getMAPIOK(c.mailbox, c.address));
  }
  EXPECT_FALSE(testFileExists(std::string(gsz_email_dir) + "/x.acs"));
  EXPECT_FALSE(testFileExists(std::string(gsz_user_dir) + "/x.acs"));
  EXPECT_FALSE(testFileExists(mbx_ + "/..acs"));
}

}  // namespace
