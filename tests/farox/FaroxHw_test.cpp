// The block's i2c operations on the simulated board's scripted bus: what
// each one sends, its result, its failure texts, and the real i2c-dev back
// end refusing a file that is not a bus.
#include <gtest/gtest.h>

#include <fstream>

#include "farox/FaroxHw.h"
#include "hw/HwI2c.h"
#include "hw/HwMem.h"
#include "hw/HwSimBoard.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

// Runs the I2c calls against a simulated board whose description, failure script and log are files
// in the sandbox. For a table case, board() writes the description, ctl() adds failures, the
// operation runs, and transfers() condenses the log into short lines to compare with the expected
// ones. Return value and standard error are checked beside them. The choice of back end and the
// board state outlive a single test, so set-up and tear-down both reset them.
class FaroxHwTest : public testing::Test {
 protected:
  void SetUp() override {
    hwMemUseDefault();
    hwSimBoardReset();
    sb_.makeDir("/sim");
  }
  void TearDown() override {
    hwI2cUseDevice(false);
    hwMemUseDefault();
    hwSimBoardReset();
  }
  // Call this before ctl(): it deletes the control file, so failures scripted earlier are lost.
  // The old log goes too, because transfers() reads the whole file and would otherwise report the
  // previous case's traffic.
  void board(const std::string& ini) {
    hwSimBoardReset();
    testWriteFile(sb_.path(HW_SIM_INI_FILE), ini);
    unlink(sb_.path(HW_SIM_LOG_FILE).c_str());
    unlink(sb_.path(HW_SIM_CTL_FILE).c_str());
  }
  void ctl(const std::string& line) const {
    // Appending lets several control lines add up within one case.
    std::ofstream out(sb_.path(HW_SIM_CTL_FILE), std::ios::app);
    out << line << "\n";
  }
  // The transfers the board saw (the op and its device, and "!" when it
  // failed), without the open and close around each.
  std::vector<std::string> transfers() const {
    std::vector<std::string> out;
    std::string all = testReadFile(sb_.path(HW_SIM_LOG_FILE));
    // Only text ended by a newline counts as a record; an unfinished last line is ignored.
    for (size_t at = 0, nl; (nl = all.find('\n', at)) != std::string::npos; at = nl + 1) {
      std::string line = all.substr(at, nl - at);
      auto field = [&](const char* key) {
        size_t k = line.find(std::string("\"") + key + "\":\"");
        if (k == std::string::npos) return std::string();
        // Skips the two quotes around the key, the colon and the value's opening quote: for "op"
        // that is 2 + 4 = 6 characters.
        k += strlen(key) + 4;
        return line.substr(k, line.find('"', k) - k);
      };
      std::string op = field("op");
      if (line.find("\"event\":\"i2c\"") == std::string::npos || op == "open" || op == "close") continue;
      std::string text = op + " " + field("addr");
      // A select carries only an address, so it has no command or value to show.
      if (op != "select") text += " " + field("cmd") + " " + field("value");
      if (line.find("\"ok\":false") != std::string::npos) text += " !";
      out.push_back(text);
    }
    return out;
  }
  TestSandbox sb_;
  // Must stay declared after sb_: members are initialised in declaration order, and the capture is
  // built from the sandbox.
  TestLogCapture log_{sb_};
};

using Ops = std::vector<std::string>;

// In the word read, 27 is 0x1B and lands in the low byte with 0x80 above it, giving 0x801B.
TEST_F(FaroxHwTest, OperationsOnTheScriptedBus) {
  struct Case {
    const char* what;
    const char* ini;
    std::vector<const char*> ctl;
    std::function<int()> op;
    // Two-step operations return -9 when their first step fails, which keeps that apart from the
    // -1 of a failed second step.
    int result;
    Ops seen;
    const char* err;  // on standard error, "" none
  } cases[] = {
      {"pointer: a send-byte of the register", "[I2C]\nTEMP_CHANNEL 0\n", {}, [] { return I2cSelectTempPointer(0); },
       0, {"select 0x49", "send-byte 0x49 0x00 0x00"}, ""},
      {"word read: first byte low", "[I2C]\nTEMP 27\nTEMP_FRAC 0x80\nTEMP_CHANNEL 0\n", {},
       [] { return I2cReadWord(FAROX_I2C_TEMP, 0); }, 0x801B, {"select 0x49", "read-word 0x49 0x00 0x801B"}, ""},
      {"word write: low byte then high", "[I2C]\n", {}, [] { return I2cWriteWord(0x40, 0x12, 0xA55A); }, -1,
       {"select 0x40", "write-word 0x40 0x12 0xA55A !"}, "Error: Write Word failed\n"},
      {"byte write and 0xFF read back as 255", "[I2C]\n", {},
       [] { return I2cWriteByte(0x40, 0x12, 0xFF) == 0 ? I2cReadByte(0x40, 0x12) : -9; }, 255,
       {"select 0x40", "write-byte 0x40 0x12 0xFF", "select 0x40", "read-byte 0x40 0x12 0xFF"}, ""},
      {"sensor behind channel 2: the mux keeps its channel", "[I2C]\nTEMP 30\n", {},
       [] { return I2cSelectMux(2) == 0 ? I2cReadWord(FAROX_I2C_TEMP, 0) : -9; }, 30,
       {"select 0x70", "send-byte 0x70 0x02 0x02", "select 0x49", "read-word 0x49 0x00 0x001E"}, ""},
      {"sensor behind a channel not selected", "[I2C]\nTEMP 30\n", {},
       [] { return I2cReadWord(FAROX_I2C_TEMP, 0); }, -1, {"select 0x49", "read-word 0x49 0x00 0x0000 !"},
       "Error: Read Word failed\n"},
      {"pointer transfer fails", "[I2C]\nTEMP_CHANNEL 0\n", {"nack temp 1"}, [] { return I2cSelectTempPointer(0); },
       -1, {"select 0x49", "send-byte 0x49 0x00 0x00 !"}, "Warning - Select Pointer failed\n"},
      {"byte read fails", "[I2C]\n", {"nack 0x40 1"}, [] { return I2cReadByte(0x40, 0x12); }, -1,
       {"select 0x40", "read-byte 0x40 0x12 0x00 !"}, "Error: Read failed\n"},
      {"byte write fails", "[I2C]\n", {"nack 0x40 1"}, [] { return I2cWriteByte(0x40, 0x12, 1); }, -1,
       {"select 0x40", "write-byte 0x40 0x12 0x01 !"}, "Error: Write failed\n"},
      {"mux fails", "[I2C]\n", {"nack mux 1"}, [] { return I2cSelectMux(4); }, -1,
       {"select 0x70", "send-byte 0x70 0x04 0x04 !"}, ""},
      {"select fails: no transfer", "[I2C]\nTEMP_CHANNEL 0\n", {"nack select 1"},
       [] { return I2cReadWord(FAROX_I2C_TEMP, 0); }, -1, {"select 0x49 !"},
       "Error: Could not set address to 0x49: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board(c.ini);
    for (const char* line : c.ctl) ctl(line);
    // Capture starts after the set-up, so the text compared comes from the operation alone.
    testing::internal::CaptureStderr();
    int result = c.op();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.result, result);
    EXPECT_EQ(c.seen, transfers());
    EXPECT_EQ(c.err, err);
  }
  // No case expects this text on standard error; it is looked for in the captured log, once for
  // the whole table.
  EXPECT_TRUE(log_.mentions("Warning - Select failed"));
}

TEST_F(FaroxHwTest, AbsentBusFailsEveryOperationWithOneLineEach) {
  // Under the sandbox without a board description there is no bus.
  unlink(sb_.path(HW_SIM_INI_FILE).c_str());
  EXPECT_EQ(-1, I2cSelectTempPointer(0));
  EXPECT_EQ(-1, I2cReadWord(FAROX_I2C_TEMP, 0));
  EXPECT_EQ(-1, I2cWriteWord(FAROX_I2C_TEMP, 0, 1));
  EXPECT_EQ(-1, I2cReadByte(0x40, 0));
  EXPECT_EQ(-1, I2cWriteByte(0x40, 0, 1));
  EXPECT_EQ(-1, I2cSelectMux(2));
  // One message for each of the six calls above, so a failed open is reported again every time.
  EXPECT_EQ(6, log_.countContaining("Error: Could not open i2c device driver"));
  EXPECT_FALSE(testFileExists(sb_.path(HW_SIM_LOG_FILE)));
}

TEST_F(FaroxHwTest, RealBackEndFailsAtSelectOnARegularFile) {
  sb_.makeDir("/dev");
  testWriteFile(sb_.path("/dev/i2c-0"), "");
  // TearDown switches back to the simulation, even when an expectation here fails.
  hwI2cUseDevice(true);
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, I2cReadWord(FAROX_I2C_TEMP, 0));
  std::string err = testing::internal::GetCapturedStderr();
  // Position 0 means the output starts with this text; the system's reason after it is left open.
  EXPECT_EQ(0u, err.find("Error: Could not set address to 0x49: ")) << err;
  // Shows that the open succeeded and the failure came at the address step.
  EXPECT_EQ(0, log_.countContaining("Could not open i2c device driver"));
}

}  // namespace
