/*
 * Exercises the helpers that turn dotted texts, host names and socket addresses into one another,
 * compare subnets and dump bytes as hex. Helpers that fill a caller's buffer leave it untouched on
 * failure, which the tests see by presetting "keep"; those that return a text give an empty one.
 * Subnet and net mask checks take the own address from the global swcCurCompName, which the
 * fixture saves and puts back around each test. The cases use literals, the loopback and a name
 * that cannot resolve, so no outside host is needed.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cm/CmUtil.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"
#include "uswc/USwc.h"

namespace {

// The own address comes from the component name of the own system; a
// dotted text there needs no resolver.
class AddrTest : public testing::Test {
 protected:
  AddrTest() { memcpy(savedComp_, swcCurCompName, sizeof savedComp_); }
  ~AddrTest() override { memcpy(swcCurCompName, savedComp_, sizeof savedComp_); }
  void setOwn(const char* name) { snprintf(swcCurCompName, sizeof swcCurCompName, "%s", name); }

  // The sandbox is declared first because the log capture is built from it, and members are built
  // in declaration order.
  TestSandbox sb_;
  TestLogCapture log_{sb_};
  char savedComp_[sizeof swcCurCompName];
};

// The top-level name "invalid" is reserved and never resolves.
constexpr const char* UNKNOWN_HOST = "no-such-host.invalid";

struct sockaddr_in in4(const char* dotted, uint16_t port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, dotted, &a.sin_addr);
  return a;
}

}  // namespace

// The first byte is the highest: 192, 168, 1, 20 are C0, A8, 01, 14. Both 0 and 0xFFFFFFFF are
// valid addresses, so the result is wider than 32 bits to leave room for a failure value. Leading
// zeros pass up to three digits a part, so "002" is taken and "0001" is not.
TEST_F(AddrTest, DottedTextsToNumbersAndTheirCheck) {
  const struct {
    const char* text;
    int64_t value;  // CM_IP_INVALID: malformed
  } cases[] = {
      {"192.168.1.20", 0xC0A80114},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFF},
      {"01.002.3.4", 0x01020304},
      {nullptr, CM_IP_INVALID},
      {"", CM_IP_INVALID},
      {"256.1.1.1", CM_IP_INVALID},
      {"1.2.3", CM_IP_INVALID},
      {"1.2.3.4.", CM_IP_INVALID},
      {"1.2.3.4.5", CM_IP_INVALID},
      {"1..2.3", CM_IP_INVALID},
      {"12#.1.1.1", CM_IP_INVALID},
      {"a1.2.3.4", CM_IP_INVALID},
      {" 1.2.3.4", CM_IP_INVALID},
      {"1.2.3.4 ", CM_IP_INVALID},
      {"0001.2.3.4", CM_IP_INVALID},
      {"1.2.3.-4", CM_IP_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(c.value, cmUtilIpStrToU32(c.text));
    EXPECT_EQ(c.value != CM_IP_INVALID ? 1 : 0, cmUtilIsValidIpv4Str(c.text));
  }
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilIpStrToU32] [256.1.1.1] is not a dotted IPv4 address"));
}

TEST_F(AddrTest, HostTextsToDottedTexts) {
  const struct {
    const char* host;
    const char* expected;  // "keep": the output is not touched
  } cases[] = {
      {"10.1.2.3", "10.1.2.3"}, {"", "0.0.0.0"}, {"localhost", "127.0.0.1"},
      {UNKNOWN_HOST, "keep"},   {nullptr, "keep"},   {"1.2.3", "keep"},
      {"0x7f.0.0.1", "keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host != nullptr ? c.host : "(null)");
    char out[CM_IP_TEXT_SIZE] = "keep";
    cmUtilGetIpStrFromHost(c.host, out);
    EXPECT_STREQ(c.expected, out);
  }
  EXPECT_TRUE(log_.mentions(std::string("[cmUtilGetIpStrFromHost] gethostbyname(") + UNKNOWN_HOST + ") Fail: ["));
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetIpStrFromHost] [1.2.3] is not a dotted IPv4 address"));
}

TEST_F(AddrTest, SameSubnetAsTheOwnAddress) {
  setOwn("10.1.2.3");
  const struct {
    const char* addr;
    const char* mask;
    int same;
  } cases[] = {
      {"10.1.7.9", "255.255.0.0", 1}, {"10.1.7.9", "255.255.255.0", 0}, {"10.2.2.3", "255.255.0.0", 0},
      {"10.1.2.3", "255.255.255.255", 1}, {"10.1.7.9", nullptr, 0},     {"10.1.7.x", "255.255.0.0", 0},
      {nullptr, "0.0.0.0", 0},
  };
  for (const auto& c : cases) {
    // A std::string must not be built from a null pointer, hence the substitute text.
    SCOPED_TRACE(std::string(c.addr != nullptr ? c.addr : "(null)") + " / " + (c.mask != nullptr ? c.mask : "(null)"));
    EXPECT_EQ(c.same, cmUtilIsSameSubnet(c.addr, c.mask));
  }
  setOwn("");
  // A zero mask makes any two addresses equal, so the 0 can only come from the missing own
  // address.
  EXPECT_EQ(0, cmUtilIsSameSubnet("10.1.2.3", "0.0.0.0"));
  setOwn(UNKNOWN_HOST);
  EXPECT_EQ(0, cmUtilIsSameSubnet("10.1.2.3", "0.0.0.0"));
}

TEST_F(AddrTest, NetMaskOfTheInterfaceCarryingTheOwnAddress) {
  setOwn("127.0.0.1");
  char out[CM_ADDR_TEXT_SIZE] = "keep";
  cmUtilGetNetMaskStr(out);
  EXPECT_STREQ("255.0.0.0", out);

  // 127.0.0.2 answers on the loopback but no interface carries it.
  for (const char* own : {"127.0.0.2", "", UNKNOWN_HOST}) {
    SCOPED_TRACE(own);
    setOwn(own);
    char kept[CM_ADDR_TEXT_SIZE] = "keep";
    cmUtilGetNetMaskStr(kept);
    EXPECT_STREQ("keep", kept);
  }
}

// A literal counts only in its own family: an IPv4 text is not mapped into IPv6, and a family
// other than these two is refused.
TEST_F(AddrTest, HostResolvesInTheFamily) {
  const struct {
    uint16_t family;
    const char* host;
    int valid;
  } cases[] = {
      {AF_INET, "127.0.0.1", 1}, {AF_INET6, "::1", 1},       {AF_INET6, "127.0.0.1", 0},
      {AF_INET, "::1", 0},       {AF_UNIX, "127.0.0.1", 0},  {AF_INET, UNKNOWN_HOST, 0},
      {AF_INET, "", 0},          {AF_INET6, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.family << " " << (c.host != nullptr ? c.host : "(null)"));
    EXPECT_EQ(c.valid, cmUtil_IsValidAddr(c.family, c.host));
  }
  // Six cases are refused but only two such lines appear, so a refusal does not imply this
  // message.
  EXPECT_EQ(2, log_.countEnding("[cmUtil_IsValidAddr] Invalid hostname!!!"));
}

TEST_F(AddrTest, SocketAddressTexts) {
  // The port is filled in but must not show up in the text.
  struct sockaddr_in a4 = in4("10.20.30.40", 5060);
  EXPECT_STREQ("10.20.30.40", cmUtilGetSockAddr(reinterpret_cast<struct sockaddr*>(&a4)));
  EXPECT_STREQ("10.20.30.40", cmUtilSockAddrInToStr(&a4));
  EXPECT_STREQ("", cmUtilSockAddrInToStr(nullptr));

  struct sockaddr_in6 a6;
  memset(&a6, 0, sizeof a6);
  a6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::ff00:42:8329", &a6.sin6_addr);
  EXPECT_STREQ("2001:db8::ff00:42:8329", cmUtilGetSockAddr(reinterpret_cast<struct sockaddr*>(&a6)));

  struct sockaddr_un un;
  memset(&un, 0, sizeof un);
  un.sun_family = AF_UNIX;
  EXPECT_STREQ("", cmUtilGetSockAddr(reinterpret_cast<struct sockaddr*>(&un)));
  EXPECT_STREQ("", cmUtilGetSockAddr(nullptr));
  EXPECT_TRUE(log_.hasLineEndingWith("[cmUtilGetSockAddr] addr is NULL!!!"));
}

// Mode 1 finds nothing for an IPv4 literal, while modes 0 and 2 return it.
TEST_F(AddrTest, FirstAddressOfAHostByMode) {
  const struct {
    const char* host;
    int mode;
    const char* expected;
  } cases[] = {
      {"127.0.0.1", 2, "127.0.0.1"}, {"::1", 1, "::1"},    {"127.0.0.1", 0, "127.0.0.1"},
      {"127.0.0.1", 1, ""},          {UNKNOWN_HOST, 0, ""}, {"", 2, ""},
      {nullptr, 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.host != nullptr ? c.host : "(null)") << " mode " << c.mode);
    EXPECT_STREQ(c.expected, cmUtilGetAddrStr(c.host, c.mode));
  }
  // One buffer of its own, holding the latest result.
  const char* first = cmUtilGetAddrStr("127.0.0.1", 2);
  // This call overwrites the text behind the first pointer. A caller who needs both results has to
  // copy the first before asking again.
  const char* second = cmUtilGetAddrStr("::1", 1);
  EXPECT_EQ(first, second);
  EXPECT_STREQ("::1", first);
}

TEST_F(AddrTest, HexDumpOfBytes) {
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  // Two digits a byte and the closing zero: 7 characters for 3 bytes.
  char out[2 * sizeof bytes + 1];
  cmUtilHexDump(bytes, out, 3);
  EXPECT_STREQ("00ab7f", out);
  // With no bytes the closing zero is still written, or the old text would remain.
  cmUtilHexDump(bytes, out, 0);
  EXPECT_STREQ("", out);
}
