// The message record's incremental reader over a real socket pair, and the
// header's byte order.
#include "ce/CeMsg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/Sandbox.h"

namespace {

// The limit each read gets here; the body buffer has one byte more, for the '\0' that follows a
// body.
constexpr uint32_t LIMIT = 1000;

// bodyLen is what the header announces, independent of body, so a test can promise more bytes than
// it sends.
std::string wire(uint32_t bodyLen, uint32_t msgId, const std::string& body) {
  CeMsgHead h;
  memset(&h, 0, sizeof h);
  h.bodyLen = bodyLen;
  h.msgId = msgId;
  h.src = 0x01000100;
  h.dest = 0x01000200;
  h.param1 = 0xAABBCCDD;
  h.param2 = 7;
  for (int i = 0; i < 24; ++i) h.rest[i] = uint8_t(i * 11);
  ceMsgHeadToNet(&h);
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + body;
}

class CeMsgReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv_));
    // Without this a read with nothing waiting would block the test instead of returning.
    fcntl(sv_[0], F_SETFL, O_NONBLOCK);
    msg_.body = new char[LIMIT + 1];
    // The filler shows which bytes a read wrote and which it left alone.
    memset(msg_.body, '#', LIMIT + 1);
  }
  void TearDown() override {
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
  }
  void put(const std::string& bytes) { ASSERT_EQ(ssize_t(bytes.size()), write(sv_[1], bytes.data(), bytes.size())); }
  int read() { return msg_.read(sv_[0], LIMIT); }

  TestSandbox box_;
  // Built from box_, so it has to be declared after it.
  TestLogCapture log_{box_};
  int sv_[2] = {-1, -1};
  CeMsg msg_;
};

}  // namespace

// The kind is the top byte, the service the next, the number the rest: 0x06070002 gives 6, 7 and
// 2.
TEST(CeMsgId, KindServiceNumber) {
  EXPECT_EQ(OAMS_rqHeartbeat, ceMsgId(CE_MSG_KIND_RQ, CE_SVC_OAMS, 1));
  EXPECT_EQ(OAMS_rsLogLevel, ceMsgId(CE_MSG_KIND_RS, CE_SVC_OAMS, 7));
  EXPECT_EQ(OAMS_ctChgLogLev, ceMsgId(CE_MSG_KIND_CT, CE_SVC_OAMS, 5));
  EXPECT_EQ(0x06070001u, ceMsgId(CE_MSG_KIND_BLK, 7, 1));
  EXPECT_EQ(6u, ceMsgKind(0x06070002));
  EXPECT_EQ(7u, ceMsgService(0x06070002));
  EXPECT_EQ(2u, ceMsgNumber(0x06070002));
}

TEST(CeMsgHead, SendingTwiceWithoutRewritingSwapsTheWords) {
  CeMsgHead h;
  memset(&h, 0, sizeof h);
  h.bodyLen = 12;
  h.msgId = 0x01000007;
  h.rest[0] = 0x42;
  ceMsgHeadToNet(&h);
  EXPECT_EQ(htonl(12u), h.bodyLen);
  EXPECT_EQ(0x42, h.rest[0]);
  ceMsgHeadToNet(&h);
  EXPECT_EQ(12u, h.bodyLen);  // converted back: the words of a resent buffer are wrong
  // On a little-endian host this third swap restores network order, so the conversion to host
  // order yields the id again.
  ceMsgHeadToNet(&h);
  ceMsgHeadToHost(&h);
  EXPECT_EQ(0x01000007u, h.msgId);
}

TEST_F(CeMsgReadTest, HeaderInThreePiecesThenBody) {
  std::string m = wire(5, 0x06070001, "abcde");
  // Bytes written, then header bytes still missing of 48: 48-10=38, 38-30=8, 8-8=0.
  const std::vector<std::pair<size_t, uint32_t>> steps = {{10, 38}, {30, 8}, {8, 0}};
  size_t at = 0;
  for (auto [len, rest] : steps) {
    put(m.substr(at, len));
    at += len;
    EXPECT_EQ(1, read());
    EXPECT_EQ(rest, msg_.restHeader);
    EXPECT_EQ(0u, msg_.completeMsg);
  }
  EXPECT_EQ(5u, msg_.restLen);
  put(m.substr(at));
  EXPECT_EQ(1, read());
  ASSERT_EQ(1u, msg_.completeMsg);
  EXPECT_EQ(5u, msg_.head.bodyLen);
  EXPECT_EQ(0x06070001u, msg_.head.msgId);
  EXPECT_EQ(0x01000100u, msg_.head.src);
  EXPECT_EQ(0x01000200u, msg_.head.dest);
  EXPECT_EQ(0xAABBCCDDu, msg_.head.param1);
  EXPECT_EQ(7u, msg_.head.param2);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(uint8_t(i * 11), msg_.head.rest[i]);
  // The sixth byte is the terminator, written over the filler.
  EXPECT_EQ(std::string("abcde\0", 6), std::string(msg_.body, 6));
}

TEST_F(CeMsgReadTest, EmptyBodyIsCompleteWithTheHeaderAndLeavesTheBuffer) {
  put(wire(0, 0x01000001, "") + wire(3, 2, "xyz"));
  EXPECT_EQ(1, read());
  EXPECT_EQ(1u, msg_.completeMsg);
  // With no body to read, not even a terminator is stored.
  EXPECT_EQ('#', msg_.body[0]);
  // One message per call: the next one waits for the next read.
  msg_.clear();
  EXPECT_EQ(1, read());
  EXPECT_EQ(1u, msg_.completeMsg);
  EXPECT_EQ(std::string("xyz\0", 4), std::string(msg_.body, 4));
}

TEST_F(CeMsgReadTest, BodyLimitIsInclusive) {
  put(wire(LIMIT, 1, std::string(LIMIT, 'b')));
  EXPECT_EQ(1, read());
  EXPECT_EQ(1u, msg_.completeMsg);
  EXPECT_EQ('\0', msg_.body[LIMIT]);
  msg_.clear();
  // The header alone is sent: a length of 1001 is refused before any body arrives.
  put(wire(LIMIT + 1, 0x01000002, ""));
  EXPECT_EQ(-1, read());
  // The line shows the id in network order, as a signed decimal: 33554433 on a little-endian host.
  EXPECT_EQ(1, log_.countEnding("id(" + std::to_string(int(htonl(0x01000002))) + ") len(1001)"));
}

TEST_F(CeMsgReadTest, WaitingClosedAndWritingRecords) {
  EXPECT_EQ(1, read());  // nothing there yet
  EXPECT_EQ(48u, msg_.restHeader);
  // One read takes the whole header and half the body, leaving 10-5=5.
  put(wire(10, 1, "12345"));
  EXPECT_EQ(1, read());
  EXPECT_EQ(5u, msg_.restLen);
  close(sv_[1]);
  // Keeps TearDown from closing the same descriptor twice.
  sv_[1] = -1;
  // The peer's end in mid-body gives 0, unlike the 1 of a read that merely has to wait.
  EXPECT_EQ(0, read());

  CeMsg writing;
  writing.doingWrite = 1;
  // A record marked as being written is refused with its own code, not the 0 this ended socket
  // gave above.
  EXPECT_EQ(-2, writing.read(sv_[0], LIMIT));
}
