// The SPI controller's transfers and the time-slot switch on the simulated
// board.
#include "VornChip.h"
#include "cm/CmCardMsg.h"
#include "vorn/tsw.h"
#include "vorn/vornsvc.h"

using namespace vorntest;

namespace {

// Drives the SPI and time-slot switch routines against the simulated board and checks what reached
// the hardware model. The SPI tests set how a slot's status register behaves, start a transfer,
// then compare the return value (1 done, 0 refused or timed out) with the model's transfer log,
// the sleep count and the debug lines. The switch tests feed card messages to TswMsgSrv and read
// the slot registers back, where 0x7F marks a disconnected slot.
class VornSpiTest : public VornChip {};

uint8_t regByte(uint32_t phys) { return vaMemRead(phys); }

TEST_F(VornSpiTest, FramedWriteAndItsTrace) {
  spiTrace = 1;
  const uint8_t frame[] = {0x7E, 0x12, 0x00, 0x01};
  EXPECT_EQ(1, SLI_SPI_WRITE(0, 1, frame, 4));
  EXPECT_TRUE(cliHas("SPI WRITE(S:0 C:1) : 7E 12 00 01 (02) ")) << (cliLines.empty() ? "" : cliLines.back());
  ASSERT_EQ(1u, spi().log.size());
  EXPECT_EQ(1, spi().log[0].chip);
  EXPECT_FALSE(spi().log[0].read);
  EXPECT_EQ(std::vector<uint8_t>(frame, frame + 4), spi().log[0].out);
  // A frame of the header alone starts a transfer of no data bytes.
  EXPECT_EQ(1, SLI_SPI_WRITE(0, 1, frame, 2));
  // The length counts only what follows the two-byte header, so a frame of 2 gives 2 - 2 = 0.
  EXPECT_EQ(0, spi().slot[0].length);
  EXPECT_FALSE(spi().interleaved);
}

TEST_F(VornSpiTest, RefusedTransfersTouchNoRegister) {
  std::vector<uint8_t> big(129, 0x7E);
  const uint8_t hdr3[] = {0xBE, 0x18, 0x00};
  uint8_t out[4];
  // Zeroed here so that the check at the end counts only polls made by the refused calls.
  spi().slot[0].statusReads = 0;
  EXPECT_EQ(0, SLI_SPI_WRITE(0, 0, big.data(), 129));
  EXPECT_EQ(0, SLI_SPI_WRITE(0, 3, big.data(), 4));
  EXPECT_EQ(0, SLI_SPI_WRITE(1, 0, big.data(), 4));
  // One byte cannot hold the two-byte header.
  EXPECT_EQ(0, SLI_SPI_WRITE(0, 0, big.data(), 1));
  EXPECT_TRUE(cliLines.empty());  // write refusals are silent
  EXPECT_EQ(0, SLI_SPI_READ(0, 0, hdr3, 3, out, 2));
  EXPECT_TRUE(cliHas("SPI BUFFER MAX EXEED OR DXT READ HEADER IS NOT 2 BYTES"));
  EXPECT_EQ(0, SLI_SPI_READ(0, 0, hdr3, 2, out, 129));
  EXPECT_TRUE(spi().log.empty());
  // An empty transfer log alone would not show this: a refusal must come before the first busy
  // poll too.
  EXPECT_EQ(0u, spi().slot[0].statusReads);
  EXPECT_EQ(0u, spi().slot[1].statusReads);
}

TEST_F(VornSpiTest, StuckStatusBoundsTheWaitAndFails) {
  spi().slot[0].statusMode = HW_SIM_SPI_STAT_STUCK;
  const uint8_t frame[] = {0x7E, 0x12, 0x00, 0x01};
  EXPECT_EQ(0, SLI_SPI_WRITE(0, 0, frame, 4));
  // Each busy poll costs one sleep, so a status that never clears ends after exactly this many.
  EXPECT_EQ(SPI_BUSY_RETRIES, spiSleeps);
  EXPECT_TRUE(cliHas("SPI BUSY Check Timeout!. (SLI_SPI_WRITE:147)"));
  // A controller busy for a few reads is waited for.
  spiSleeps = 0;
  spi().slot[0].statusMode = HW_SIM_SPI_STAT_BUSY;
  spi().slot[0].busyReads = 5;
  spi().slot[0].busyLeft = 5;
  EXPECT_EQ(1, SLI_SPI_WRITE(0, 0, frame, 4));
  EXPECT_EQ(5, spiSleeps);
}

TEST_F(VornSpiTest, TrunkReadTimesOutTwiceAndStillReadsTheByte) {
  spi().slot[0].statusMode = HW_SIM_SPI_STAT_STUCK;
  spi().slot[0].trunkDev = {};  // no SLAC: the data-in byte stays
  spi().slot[0].trunkIn = 0x5A;
  uint8_t v = 0;
  EXPECT_EQ(0, Trk4SpiRead(0, &v));
  EXPECT_EQ(0x5A, v);
  EXPECT_EQ(1, cliCount("SPI BUSY Check Timeout!. (Trk4SpiRead:316)"));
  EXPECT_EQ(1, cliCount("SPI BUSY Check Timeout!. (Trk4SpiRead:333)"));
  // The read waits twice, and each wait runs to its full limit. The byte is stored despite the 0
  // result, so a caller has to look at the result to know of the timeouts.
  EXPECT_EQ(2 * SPI_BUSY_RETRIES, spiSleeps);
  spi().slot[0].statusMode = HW_SIM_SPI_STAT_IDLE;
  spiTrace = 1;
  EXPECT_EQ(1, Trk4SpiWrite(0, 0x33));
  EXPECT_TRUE(cliHas("0x11C00040 <- 0x33"));
  EXPECT_EQ(1, Trk4SpiRead(0, &v));
  EXPECT_TRUE(cliHas("0x11C00040 -> 0x5A"));
}

TEST_F(VornSpiTest, FramedReadHandsTheAnswerBack) {
  // The two different bytes show the order: 0x1234 comes back as 0x12, then 0x34.
  chip(2).reg[HW_VXT_HOST_CFG] = 0x1234;
  const uint8_t hdr[] = {0xBE, HW_VXT_HOST_CFG};
  uint8_t out[2] = {0, 0};
  spiTrace = 1;
  EXPECT_EQ(1, SLI_SPI_READ(0, 2, hdr, 2, out, 2));
  EXPECT_EQ(0x12, out[0]);
  EXPECT_EQ(0x34, out[1]);
  EXPECT_TRUE(cliHas("SPI READ(S:0 C:2) : BE 06 12 34 "));
}

class VornTswTest : public VornChip {
 protected:
  // The base set-up comes first because the switch set-up needs the simulated board.
  void SetUp() override {
    VornChip::SetUp();
    tswTablesInit();
    tswInit();
  }
  static std::vector<uint8_t> tswMsg(uint8_t sub, uint8_t rx, uint8_t tx) {
    std::vector<uint8_t> m(14, 0);
    m[CARD_OFF_CODE] = 0x20;
    m[CARD_OFF_SUB] = sub;
    m[12] = rx;
    m[13] = tx;
    return m;
  }
};

TEST_F(VornTswTest, MessagesConnectAndDisconnect) {
  struct Case {
    uint8_t sub, rx, tx;
    uint32_t reg;
    uint8_t value;  // expected register value after the message
    const char* logEnd;
  };
  // The cases run in order on one board: the refused disconnect of 0x90 expects 0x00 in register
  // 0x11800010 because the second case left it there. Port 0x2A shows the port translation, as it
  // becomes slot 0x00 both as sender and as receiver.
  const Case cases[] = {
      {1, 0x05, 0x45, 0x11800005, 0x45, "[TSWConnect] TS 0x05 <- 0x45 Connect"},
      {1, 0x10, 0x2A, 0x11800010, 0x00, "[TSWConnect] TS 0x10 <- 0x00 Connect"},
      {0, 0x2A, 0x00, 0x11800000, 0x7F, "[TSWDisconnect] TS 0x00 Disconnect"},
      {1, 0x06, 0x80, 0x11800006, 0x7F, "TSW Port Error. Rx:06 Tx:80"},
      {0, 0x90, 0x00, 0x11800010, 0x00, "TSW rxPort Error. 90"},
      {2, 0x07, 0x45, 0x11800007, 0x7F, "[TswMsgSrv] TSW Msg Rcv"},
  };
  // A value other than 0x7F, so that the disconnect of slot 0x00 has something to change.
  vaMemWrite(0x11800000, 0x33);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logEnd);
    log_.clear();
    std::vector<uint8_t> m = tswMsg(c.sub, c.rx, c.tx);
    TswMsgSrv(m.data(), uint16_t(m.size()));
    EXPECT_EQ(c.value, regByte(c.reg));
    EXPECT_TRUE(log_.hasLineEndingWith(c.logEnd)) << log_.text();
  }
  // A connect without its sending port byte changes nothing.
  std::vector<uint8_t> shortMsg = tswMsg(1, 0x08, 0x45);
  // The sending port is byte 13, so a length of 13 cuts off just that byte.
  shortMsg.resize(13);
  TswMsgSrv(shortMsg.data(), 13);
  EXPECT_EQ(0x7F, regByte(0x11800008));
}

TEST_F(VornTswTest, ClearDisconnectsAllSlotsAndTracesWhenAsked) {
  for (uint32_t ts = 0; ts < 192; ++ts) vaMemWrite(TSW_REG_BASE + ts, uint8_t(ts));
  // A marker one past the last slot: the clear must stop at slot 191 and leave it alone.
  vaMemWrite(TSW_REG_BASE + 192, 0x11);
  tswClearAll();
  for (uint32_t ts = 0; ts < 192; ++ts) ASSERT_EQ(0x7F, regByte(TSW_REG_BASE + ts)) << ts;
  EXPECT_EQ(0x11, regByte(TSW_REG_BASE + 192));
  EXPECT_TRUE(cliLines.empty());
  tswTrace = 1;
  TSWConnect(3, 0x44);
  tswTrace = 0;
  EXPECT_TRUE(cliHas("[TSWConnect] TS 0x03 <- 0x44 Connect"));
}

}  // namespace
