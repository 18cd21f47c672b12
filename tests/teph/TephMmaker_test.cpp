// The manual DSP command maker through pipes on its streams, read_line, and
// the test aids that send commands, against the fake API server; the
// register-window mapper on the board file of a sandbox.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TephBuilderFixture.h"
#include "hw/HwMem.h"
#include "hw/HwSimBoard.h"
#include "teph/testaid/mmaker.h"
#include "teph/testaid/qev_tools.h"
#include "teph/testaid/va_window.h"

namespace {

using namespace dsptest;

// A read stream whose contents are `text`, through a pipe.
FILE* pipeWith(const std::string& text) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  // The whole text goes in before anything reads it, so it must fit the pipe's own buffer; a
  // longer text would block here.
  EXPECT_EQ(ssize_t(text.size()), write(fds[1], text.data(), text.size()));
  // With the write end closed the reader meets end of input after the text. Left open, a prompt
  // past the last word would wait forever instead of failing.
  close(fds[1]);
  return fdopen(fds[0], "r");
}

class Mmaker : public Builders {
 protected:
  // Runs mmaker with the input through a pipe; its result, output in out_.
  int run(const std::string& input) {
    FILE* in = pipeWith(input);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    int result = mmakerOn(in, out);
    fclose(in);
    // The memory stream's text and size are only settled by a flush or close, so the close comes
    // before the copy. The buffer then belongs to the caller, which frees it.
    fclose(out);
    out_.assign(text, size);
    free(text);
    return result;
  }
  std::string out_;
};

}  // namespace

TEST_F(Mmaker, ChannelCommandsCountTheirIndexSupervisorCommandsDoNot) {
  call_info[3].chn_id = 7;  // the record carries the channel's DSP id
  // The indexes 31 and 32 and the final 33 expected below all count from this starting value.
  EXPECT_EQ(31u, mmakerCounterGet());
  // Channel and length are read as decimal, the class, type, function code and parameters as hex.
  // The first 8 bytes of the length cover no parameters, so 12 asks for (12 - 8) / 2 = 2 words.
  EXPECT_EQ(0, run("3\n12\n6\n0\n9005\n1a2b\nFFFF\n"));
  // Spaces separate the answers as well as newlines do, and length 8 leaves no parameter to ask
  // for.
  EXPECT_EQ(0, run("65535 8 c1 72 0002"));
  EXPECT_EQ(0, run("3\n10\n6\n0\n8006\n7\n"));
  auto recs = taken();
  ASSERT_EQ(3u, recs.size());
  EXPECT_EQ(7, recs[0].chnId);
  EXPECT_EQ(12, recs[0].length);
  EXPECT_EQ(31, recs[0].index);
  EXPECT_EQ(6, recs[0].cmdCls);
  EXPECT_EQ(0, recs[0].cmdType);
  EXPECT_EQ(0x9005, recs[0].usFCode);
  EXPECT_EQ(1u, recs[0].waitAck);
  EXPECT_EQ(0x1A2B, recs[0].ausParam[1]);
  EXPECT_EQ(0xFFFF, recs[0].ausParam[2]);
  EXPECT_TRUE(restIsZero(recs[0]));
  EXPECT_EQ(0xFFFF, recs[1].chnId);
  EXPECT_EQ(0, recs[1].index);
  EXPECT_EQ(0xC1, recs[1].cmdCls);
  EXPECT_EQ(0x72, recs[1].cmdType);
  EXPECT_EQ(0x0002, recs[1].usFCode);
  EXPECT_EQ(32, recs[2].index);
  EXPECT_EQ(7, recs[2].ausParam[1]);
  // Two channel commands moved the counter from 31 to 33; the supervisor command between them went
  // out with index 0 and took no number.
  EXPECT_EQ(33u, mmakerCounterGet());
  // The prompts, in order, for the last command.
  EXPECT_EQ(
      " [DSP_API] Manually make a API command!\n\n [DSP_API] Channel ID     =  [DSP_API] FIFO Length    = "
      " [DSP_API] Command Class  = 0x [DSP_API] Command Type   = 0x [DSP_API] Function Code  = 0x\n"
      " [DSP_API] Parameter[ 1]  = 0x",
      out_);
}

TEST_F(Mmaker, RefusalsSendNothing) {
  struct Case {
    const char* input;
    const char* printed;  // the end of the output
    bool wrongInput;      // the log's wrong-input line
  } cases[] = {
      {"64\n", " [DSP_API] Channel ID must be the value between 0 ~ 63, or 65535 for SUPVSR_CHNL\n", false},
      {"-1\n", " [DSP_API] Channel ID must be the value between 0 ~ 63, or 65535 for SUPVSR_CHNL\n", false},
      {"3\n7\n", " [DSP_API] FIFO Length must be the EVEN value which no less than 8.\n", false},
      {"3\n9\n", " [DSP_API] FIFO Length must be the EVEN value which no less than 8.\n", false},
      {"three\n", " [DSP_API] Channel ID     = ", true},
      {"3\n10\n6\n0\nzz\n", " [DSP_API] Function Code  = 0x", true},
      {"3\n10\n6\n0\n8006\n", " [DSP_API] Parameter[ 1]  = 0x", true},  // input ends
      {"", " [DSP_API] Channel ID     = ", true},
  };
  uint32_t counter = mmakerCounterGet();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The log is emptied for each row, or the wrong-input line of an earlier row would count for a
    // later one.
    log_.clear();
    EXPECT_EQ(-1, run(c.input));
    // For unreadable input the output ends at the prompt whose answer failed, which shows how far
    // the questions got.
    EXPECT_TRUE(testEndsWith(out_, c.printed)) << out_;
    EXPECT_EQ(c.wrongInput, log_.mentions(" [DSP_API] Wrong input! Quit!"));
  }
  EXPECT_TRUE(taken().empty());
  // A refused command uses up no index, so the next accepted one follows without a gap.
  EXPECT_EQ(counter, mmakerCounterGet());
}

TEST_F(Mmaker, LongestRecordAndAFailedAnswer) {
  std::string input = "5 254 6 0 8099";
  // 254 is the largest even length one byte holds, and (254 - 8) / 2 = 123 words.
  for (int i = 1; i <= 123; ++i) input += " " + std::to_string(i);
  EXPECT_EQ(0, run(input));
  DspCmdMsg r = one();
  EXPECT_EQ(254, r.length);
  // The decimal digits written by the loop are read back as hex, so the text 123 arrives as 0x123.
  EXPECT_EQ(0x123, r.ausParam[123]);

  // A length past the one-byte field keeps its low 8 bits: 300 gives 44
  // and 18 parameter words; 256 gives 0 and none.
  input = "5 300 6 0 8099";
  for (int i = 1; i <= 18; ++i) input += " " + std::to_string(i);
  EXPECT_EQ(0, run(input));
  r = one();
  EXPECT_EQ(44, r.length);
  EXPECT_EQ(0x18, r.ausParam[18]);
  // The last prompt being number 18 shows that the shortened length, not the 300 typed, sets how
  // many words are asked for.
  EXPECT_TRUE(testEndsWith(out_, " [DSP_API] Parameter[18]  = 0x")) << out_;
  EXPECT_EQ(0, run("5 256 6 0 8099"));
  auto empty = taken();
  ASSERT_EQ(1u, empty.size());
  EXPECT_EQ(0, empty[0].length);

  fake_.failFCode(0x8098, 1);
  // This input is well formed, so -1 here comes from the failed answer; the result alone does not
  // tell it from refused input.
  EXPECT_EQ(-1, run("5 8 6 0 8098"));
  EXPECT_TRUE(testEndsWith(out_, " [DSP_API]( 5) mmaker() Function Code (0x8098): Fail (KeepGoing=0) \n")) << out_;
}

TEST_F(Mmaker, TestAidCommands) {
  EXPECT_EQ(0, qevDgainTest(stdout, 2));
  DspCmdMsg gain = one();
  EXPECT_EQ(2, gain.chnId);
  EXPECT_EQ(0x8005, gain.usFCode);
  EXPECT_EQ(0, qevDiagReportAllTest(stdout));
  DspCmdMsg diag = one();
  EXPECT_EQ(0xFFFF, diag.chnId);
  EXPECT_EQ(0xC2, diag.cmdCls);
  EXPECT_EQ(0x74, diag.cmdType);
  EXPECT_EQ(0x00EC, diag.usFCode);
  // Length 10 leaves room for a single parameter word, (10 - 8) / 2 = 1.
  EXPECT_EQ(10, diag.length);
  EXPECT_EQ(1, diag.ausParam[1]);
  // 64 is the first number past the channels 0 to 63, and nothing may be sent for it.
  EXPECT_EQ(-1, qevDgainTest(stdout, 64));
  EXPECT_TRUE(taken().empty());
}

TEST(TephReadLine, LinesOfAPipe) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(5, write(fds[1], "ab\ncd", 5));
  close(fds[1]);
  char buf[16];
  memset(buf, 0, sizeof buf);
  // The count includes the newline. A last line without one is still returned, and 0 then means
  // end of input.
  EXPECT_EQ(3, read_line(fds[0], buf, sizeof buf));
  EXPECT_EQ(std::string("ab\n"), std::string(buf, 3));
  EXPECT_EQ(2, read_line(fds[0], buf, sizeof buf));
  EXPECT_EQ(std::string("cd"), std::string(buf, 2));
  EXPECT_EQ(0, read_line(fds[0], buf, sizeof buf));
  close(fds[0]);

  // A line longer than the buffer stops at its size; the rest is read next.
  ASSERT_EQ(0, pipe(fds));
  ASSERT_EQ(4, write(fds[1], "xyz\n", 4));
  close(fds[1]);
  // The size is used in full for data: two bytes take "xy" and leave "z" with its newline for the
  // next call.
  EXPECT_EQ(2, read_line(fds[0], buf, 2));
  EXPECT_EQ(2, read_line(fds[0], buf, sizeof buf));
  EXPECT_EQ(std::string("z\n"), std::string(buf, 2));
  close(fds[0]);
  // A bad descriptor gives the same 0 as end of input, so callers cannot tell the two apart by the
  // result.
  EXPECT_EQ(0, read_line(-1, buf, sizeof buf));
}

TEST(TephVaWindow, WindowsOfTheSandboxBoardFile) {
  TestSandbox sb;
  TestLogCapture log(sb);
  hwMemUseDefault();
  qevVaMemForget();
  sb.makeDir("/sim");
  std::string mem(HW_SIM_MEM_SIZE, '\0');
  mem[0x10] = 0x5A;
  testWriteFile(sb.path(HW_SIM_MEM_FILE), mem);
  // The third window lies outside the simulated register space.
  EXPECT_EQ(2, qevVaMemOpen());
  EXPECT_TRUE(log.hasLineEndingWith("VA Memory mmap Error(0x100B0000)"));
  EXPECT_FALSE(log.mentions("VA Memory mmap Error(0x11800000)"));
  EXPECT_EQ(0x5A, qevVaMemRead(0x11800010));
  qevVaMemWrite(0x11C40001, 0xA5);
  EXPECT_EQ(0xA5, qevVaMemRead(0x11C40001));
  // The file offset is the address less 0x11800000, here 0x11C40001 - 0x11800000 = 0x440001.
  // Finding the byte there shows that a write reaches the file and not just a private copy.
  EXPECT_EQ(char(0xA5), testReadFile(sb.path(HW_SIM_MEM_FILE))[0x440001]);
  // An address without a mapped window reads as 0xFF, which a register really holding 0xFF would
  // also give.
  EXPECT_EQ(0xFF, qevVaMemRead(0x100B0000));
  EXPECT_EQ(0xFF, qevVaMemRead(0x11880000));
  qevVaMemWrite(0x11880000, 1);  // outside every window: nothing
  EXPECT_EQ(mem.size(), testReadFile(sb.path(HW_SIM_MEM_FILE)).size());
  qevVaMemForget();
  hwMemUseDefault();

  uint32_t v = 0;
  EXPECT_EQ(1, qevParseHex("11c00804", &v));
  EXPECT_EQ(0x11C00804u, v);
  EXPECT_EQ(1, qevParseHex("0xff", &v));
  EXPECT_EQ(0xFFu, v);
  EXPECT_EQ(1, qevParseDec("4294967295", &v));
  // 4294967296 is one past the 32-bit maximum and must be refused, not wrapped to 0.
  for (const char* bad : {"", "12x", "-1", "4294967296"}) EXPECT_EQ(0, qevParseDec(bad, &v)) << bad;
  EXPECT_EQ(0, qevParseHex("1g", &v));
  EXPECT_EQ(0, qevParseHex(nullptr, &v));
}
