#include "sk/SkUtil.h"

#include <arpa/inet.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct sockaddr_in6 ipv6(const char* text, uint16_t port, uint32_t flow, uint32_t scope) {
  struct sockaddr_in6 a;
  memset(&a, 0, sizeof a);
  a.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  a.sin6_port = htons(port);
  a.sin6_flowinfo = flow;
  a.sin6_scope_id = scope;
  return a;
}

struct sockaddr_in ipv4(const char* text, uint16_t port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  a.sin_port = htons(port);
  return a;
}

std::string text6(const struct sockaddr_in6& a, int longForm) {
  char buf[SK_UTIL_ADDR_TEXT_SIZE];
  return skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&a), longForm, buf);
}

std::string text4(const struct sockaddr_in& a, int longForm) {
  char buf[SK_UTIL_ADDR_TEXT_SIZE];
  return skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&a), longForm, buf);
}

TEST(SkUtilIn6AddrToStr, IPv6Forms) {
  struct sockaddr_in6 a = ipv6("2001:db8::1:2", 5060, 0x12345, 3);
  EXPECT_EQ("INET6:10/Flw:0x12345/2001:db8::1:2(20010db8.00000000.00000000.00010002)/P:5060/Scp:3", text6(a, 1));
  EXPECT_EQ("2001:db8::1:2/5060", text6(a, 0));
  EXPECT_EQ("2001:db8::1:2", text6(ipv6("2001:db8::1:2", 0, 0, 0), 0));
}

TEST(SkUtilIn6AddrToStr, LongestTextFits) {
  struct sockaddr_in6 a = ipv6("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, 0xffffffff, 0xffffffff);
  std::string t = text6(a, 1);
  EXPECT_EQ("INET6:10/Flw:0xffffffff/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"
            "(ffffffff.ffffffff.ffffffff.ffffffff)/P:65535/Scp:-1",
            t);
  EXPECT_LT(t.size(), SK_UTIL_ADDR_TEXT_SIZE);
}

TEST(SkUtilIn6AddrToStr, IPv4FamilyUsesTheIPv4Text) {
  EXPECT_EQ("2:(c0a80001)192.168.0.1/8080", text4(ipv4("192.168.0.1", 8080), 1));
  EXPECT_EQ("192.168.0.1/8080", text4(ipv4("192.168.0.1", 8080), 0));
  EXPECT_EQ("10.0.0.7", text4(ipv4("10.0.0.7", 0), 0));
  EXPECT_EQ("2:(a000007)10.0.0.7/0", text4(ipv4("10.0.0.7", 0), 1));
}

TEST(SkUtilIn6AddrToStr, OtherFamilyIsEmpty) {
  struct sockaddr_un u;
  memset(&u, 0, sizeof u);
  u.sun_family = AF_UNIX;
  char buf[SK_UTIL_ADDR_TEXT_SIZE] = "old text";
  EXPECT_STREQ("", skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&u), 1, buf));
  EXPECT_STREQ("", skUtilIn6AddrToStr(nullptr, 1, buf));
}

TEST(SkUtilIn6AddrToStr, WithoutBufferTheNextCallOverwrites) {
  struct sockaddr_in6 a = ipv6("::1", 1, 0, 0);
  struct sockaddr_in6 b = ipv6("::2", 2, 0, 0);
  const char* first = skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&a), 0, nullptr);
  EXPECT_STREQ("::1/1", first);
  const char* second = skUtilIn6AddrToStr(reinterpret_cast<const struct sockaddr*>(&b), 0, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_STREQ("::2/2", second);
}

}  // namespace
