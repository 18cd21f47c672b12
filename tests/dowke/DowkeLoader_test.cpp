// The loader's text work and the start of one block program, in the test's
// process: directory expansion, the argument split, and what LD_RunEntry
// does with a program that is missing, a directory, a line too long, or a
// directory that holds blanks.
#include "DowkeLoader.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "DowkeTableFixture.h"
#include "gen/GenBoardPath.h"
#include "support/ScriptRun.h"

namespace {

using DowkeLoaderTest = DowkeTableTest;

TEST(DowkeChgEnvPara, ExpandsVariablesAndNormalisesSlashes) {
  setenv("DOWKE_T_DIR", "/opt/kvr", 1);
  unsetenv("DOWKE_T_UNSET");
  const struct {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"$DOWKE_T_DIR/bin/x", "/opt/kvr/bin/x"},
      {"$DOWKE_T_UNSET/bin", "$DOWKE_T_UNSET/bin"},
      {"/GW//bin/", "/GW/bin"},
      {"GW/bin", "/GW/bin"},
      {"/GW/$DOWKE_T_DIR", "/GW//opt/kvr"},
      {"/GW/$DOWKE_T_UNSET/x", "/GW/$DOWKE_T_UNSET/x"},
      {"", ""},
      {"///", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[DOWKE_DIR_SIZE];
    FN_ChgEnvPara(c.text, out, sizeof out);
    EXPECT_STREQ(c.expanded, out);
  }
  unsetenv("DOWKE_T_DIR");
}

TEST_F(DowkeLoaderTest, ExpansionIsCutAtItsCapacityWithALogLine) {
  std::string longValue = "/" + std::string(2000, 'v');
  setenv("DOWKE_T_LONG", longValue.c_str(), 1);
  char out[DOWKE_DIR_SIZE];
  FN_ChgEnvPara("$DOWKE_T_LONG/bin", out, sizeof out);
  EXPECT_EQ(size_t(DOWKE_DIR_SIZE - 1), strlen(out));
  EXPECT_EQ(0, strncmp(out, longValue.c_str(), DOWKE_DIR_SIZE - 1));
  EXPECT_TRUE(log_.hasLineEndingWith("Strlng Length Error"));

  // A plain component that does not fit is left out behind its "/".
  std::string nearly = "/" + std::string(1019, 'n');
  setenv("DOWKE_T_LONG", nearly.c_str(), 1);
  FN_ChgEnvPara("$DOWKE_T_LONG/bin", out, sizeof out);
  EXPECT_EQ(nearly + "/", out);
  EXPECT_TRUE(log_.hasLineEndingWith("[FN_ChgEnvPara] STRING SiZE ERROR"));
  EXPECT_TRUE(log_.hasLineEndingWith("[FN_ChgEnvPara] t[bin, 3]"));
  unsetenv("DOWKE_T_LONG");
}

TEST(DowkeMakeArgv, SplitsAtRunsOfBlanksAndTabs) {
  const struct {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {" \t /GW/bin/prog  0\t-x  ", {"/GW/bin/prog", "0", "-x"}},
      {"prog", {"prog"}},
      {"", {}},
      {" \t ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    char** argv = nullptr;
    ASSERT_EQ(int(c.words.size()), FN_makeargv(c.line, &argv));
    ASSERT_NE(nullptr, argv);
    for (size_t n = 0; n < c.words.size(); ++n) EXPECT_STREQ(c.words[n].c_str(), argv[n]);
    EXPECT_EQ(nullptr, argv[c.words.size()]);
    FN_freeargv(argv);
  }
}

TEST_F(DowkeLoaderTest, MissingProgramIsReportedAndNoChildIsMade) {
  setEntry(0, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "NOPROG 0 ");
  snprintf(blkEntry[0][0].mDir, DOWKE_DIR_SIZE, "%s", sb_.path("/bin").c_str());
  blkEntry[0][0].mStatus = STATUS_CHECK;
  EXPECT_EQ(0, LD_RunEntry(0, 0));
  EXPECT_TRUE(log_.hasLineEndingWith("not exist " + sb_.path("/bin") + "/NOPROG"));
  EXPECT_EQ(0, blkEntry[0][0].mPid);
}

TEST_F(DowkeLoaderTest, ABlankCommandRunsTheDirectoryWhichExitsWith127) {
  setEntry(0, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "   ");
  snprintf(blkEntry[0][0].mDir, DOWKE_DIR_SIZE, "%s", sb_.path("/bin").c_str());
  blkEntry[0][0].mActByMmc = 1;
  ASSERT_EQ(1, LD_RunEntry(0, 0));
  pid_t pid = blkEntry[0][0].mPid;
  ASSERT_GT(pid, 0);
  EXPECT_EQ(STATUS_RUN, blkEntry[0][0].mStatus);
  EXPECT_EQ(0, blkEntry[0][0].mActByMmc);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(127, WEXITSTATUS(status));
  // The child said why before it ended.
  EXPECT_TRUE(log_.mentions("execvp(" + sb_.path("/bin") + "/) fail: "));
}

TEST_F(DowkeLoaderTest, CommandLineLongerThanItsBufferIsRefused) {
  setEntry(0, 0, "PRBA", 0x0A00, SWC_SEV_NORM, 2, "SIMPROBE 0 ");
  snprintf(blkEntry[0][0].mDir, DOWKE_DIR_SIZE, "/%s", std::string(600, 'd').c_str());
  blkEntry[0][0].mPid = 77;
  EXPECT_EQ(0, LD_RunEntry(0, 0));
  EXPECT_EQ(0, blkEntry[0][0].mPid);
  EXPECT_EQ(STATUS_DOWN, blkEntry[0][0].mStatus);
  EXPECT_TRUE(log_.mentions("command line longer than 511 characters"));
}

// A program that writes the path it was run by and its arguments, one a
// line, to $DOWKE_T_ARGV.
const char ARGV_RECORDER[] = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > \"$DOWKE_T_ARGV\"\n";

std::vector<std::string> recordedArgv(const std::string& file) {
  std::vector<std::string> words;
  std::istringstream in(testReadFile(file));
  for (std::string w; std::getline(in, w);) words.push_back(w);
  return words;
}

// The directory comes from the root ("$KVR_ROOT/bin"); a root that holds a
// blank is one path, not the name of a program "<root up to the blank>"
// (here a recorder too, as someone else's program could be there).  The
// longest root the unit's programs take still leaves room for the longest
// command line the unit's supervisor starts.
TEST_F(DowkeLoaderTest, TheProgramIsTheCommandsFirstWordInTheWholeDirectory) {
  const std::string record = sb_.path("/argv");
  setenv("DOWKE_T_ARGV", record.c_str(), 1);
  testWriteProgram(sb_.path("/a"), ARGV_RECORDER);
  const struct {
    std::string root;
    const char* command;
    std::vector<std::string> args;
  } cases[] = {
      {sb_.path("/a unit"), "HEDU 0 ", {"/bin/HEDU", "0"}},
      {sb_.path("/a\tunit"), "HEDU 0 ", {"/bin/HEDU", "0"}},
      {sb_.path("/aunit"), "HEDU 0 ", {"/bin/HEDU", "0"}},
      {sb_.makeDirOfLength(GEN_ROOT_MAX, 'r'), "FAKEPEER 0 EHEDU+GFAROX ", {"/bin/FAKEPEER", "0", "EHEDU+GFAROX"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.root);
    std::vector<std::string> argv = c.args;
    argv[0] = c.root + argv[0];
    testMakeDirs(c.root + "/bin");
    testWriteProgram(argv[0], ARGV_RECORDER);
    unlink(record.c_str());
    setEntry(0, 0, "EHEDU", 0x0200, SWC_SEV_NORM, 2, c.command);
    setenv("KVR_ROOT", c.root.c_str(), 1);
    FN_ChgEnvPara("$KVR_ROOT/bin", blkEntry[0][0].mDir, sizeof blkEntry[0][0].mDir);
    setenv("KVR_ROOT", sb_.root().c_str(), 1);
    ASSERT_EQ(1, LD_RunEntry(0, 0));
    int status = 0;
    ASSERT_EQ(blkEntry[0][0].mPid, waitpid(blkEntry[0][0].mPid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(argv, recordedArgv(record));
    EXPECT_TRUE(log_.hasLineEndingWith("RUN " + c.root + "/bin/" + c.command));
  }
  unsetenv("DOWKE_T_ARGV");
}

}  // namespace
