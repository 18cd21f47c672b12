// The ring of the last 1000 calls.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>

#include "teph/mgcpmgr/call_history.h"

namespace {

// Checks the ring that records calls, from opening an entry through peer, modify and close to the
// printed list. Opening returns an index, which the later calls take, and callHistoryGet copies
// the entry out for comparison. The ring is shared by the whole program, so it is reset before
// each test.
class CallHistory : public testing::Test {
 protected:
  void SetUp() override { callHistoryReset(); }
};

TEST_F(CallHistory, TheThousandAndFirstCallReusesTheFirstEntry) {
  // Each call is closed at once, so the ring is full but has no active entry, and the next
  // position has wrapped to 0.
  for (int i = 0; i < CALL_HISTORY_SIZE; ++i) callHistoryClose(callHistoryOpen(uint16_t(i % 64)));
  EXPECT_EQ(1000u, callHistoryCount());
  EXPECT_EQ(0u, callHistoryNext());
  int e = callHistoryOpen(9);
  EXPECT_EQ(0, e);
  // The count stops at the ring's size, although 1001 calls have been opened.
  EXPECT_EQ(1000u, callHistoryCount());
  QevCallHistoryEntry got;
  ASSERT_EQ(1, callHistoryGet(0, &got));
  EXPECT_EQ(9, got.channel);
  EXPECT_EQ(1, got.active);
}

TEST_F(CallHistory, ActiveEntriesAreSteppedOverUntilAllAreActive) {
  int first = callHistoryOpen(1);   // stays active
  int second = callHistoryOpen(2);
  callHistoryClose(second);
  // Fills entries 2 to 999 with active calls, which leaves entry 1 as the only closed one.
  for (int i = 2; i < CALL_HISTORY_SIZE; ++i) callHistoryOpen(3);
  // Next wraps to 0, which is active: the closed entry 1 is taken.
  EXPECT_EQ(second, callHistoryOpen(4));
  EXPECT_EQ(0, first);
  // All active: the entry reached after 1000 steps is reused.
  int reused = callHistoryOpen(5);
  // The test fixes no particular entry, only that a ring full of active calls still yields a valid
  // index.
  EXPECT_GE(reused, 0);
  EXPECT_LT(reused, CALL_HISTORY_SIZE);
}

TEST_F(CallHistory, TwoModifyMarksAndOneClose) {
  int e = callHistoryOpen(7);
  callHistoryPeerSet(e, 0x0A000005, 40000);
  callHistoryModify(e);
  callHistoryModify(e);
  QevCallHistoryEntry before;
  callHistoryGet(e, &before);
  callHistoryModify(e);
  QevCallHistoryEntry after;
  callHistoryGet(e, &after);
  EXPECT_EQ(0, memcmp(&before, &after, sizeof before));  // a third mark changes nothing
  EXPECT_NE('\0', after.mdcx1Time[0]);
  EXPECT_NE('\0', after.mdcx2Time[0]);
  callHistoryClose(e);
  callHistoryGet(e, &before);
  EXPECT_EQ(0, before.active);
  // Opening and closing follow each other directly, so the duration in whole seconds is 0.
  EXPECT_EQ(0, before.durationSec);
  EXPECT_NE('\0', before.dlcxTime[0]);
  callHistoryClose(e);  // already closed: unchanged
  callHistoryGet(e, &after);
  EXPECT_EQ(0, memcmp(&before, &after, sizeof before));
  // The indexes just outside the ring, -1 and 1000, have to be tolerated.
  callHistoryClose(-1);
  callHistoryClose(CALL_HISTORY_SIZE);
}

TEST_F(CallHistory, StampIsMonthDayTimeAndWeekday) {
  const char* old = getenv("TZ");
  // Copy the text now, because setenv may invalidate the pointer from getenv; afterwards old only
  // tells whether TZ was set.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  char buf[CALL_HISTORY_TEXT];
  callHistoryStampAt(time_t(1709456707), buf);  // Sunday 2024-03-03 09:05:07 UTC
  EXPECT_STREQ("03.03-09:05:07-00", buf);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(CallHistory, AddressTexts) {
  char text[QEV_IPV6_TEXT];
  qevIpv4Text(0x0A000005, text, sizeof text);
  EXPECT_STREQ("10.0.0.5", text);
  // The longest run of zero groups becomes "::", so a lone zero stays, as in 2001:0:1:0:2::. In
  // the last row two runs of two tie, and the later one is shortened.
  struct Row {
    uint8_t a[16];
    const char* text;
  } rows[] = {
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "2001:db8::1"},
      {{0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{0x20, 0x01, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}, "2001:0:1:0:2::"},
      {{0x20, 0x01, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 3}, "2001:0:0:1::2:3"},
  };
  for (const Row& row : rows) {
    qevIpv6Text(row.a, text, sizeof text);
    EXPECT_STREQ(row.text, text);
  }
}

std::string printedBy(const std::function<void(FILE*)>& print) {
  FILE* f = tmpfile();
  if (f == nullptr) return "";
  print(f);
  // The position after printing is the length of the text; rewind is then needed before the same
  // stream can be read.
  std::string text(size_t(ftell(f)), '\0');
  rewind(f);
  size_t got = fread(&text[0], 1, text.size(), f);
  fclose(f);
  text.resize(got);
  return text;
}

TEST_F(CallHistory, RingPrintsNewestFirstWithPeerTexts) {
  int v4 = callHistoryOpen(4);
  callHistoryPeerSet(v4, 0x0A000005, 40000);
  callHistoryClose(v4);
  const uint8_t peer6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  int v6 = callHistoryOpen(5);
  callHistoryPeer6Set(v6, peer6, 5004);
  std::string text = printedBy(callHistoryPrintRing);
  // Row numbers count from the newest call, so the IPv6 call opened last is 001, and it is listed
  // while still active.
  size_t newest = text.find("| 001 | 05 | 2001:db8::1 ");
  size_t older = text.find("| 002 | 04 | 10.0.0.5 ");
  ASSERT_NE(std::string::npos, newest) << text;
  ASSERT_NE(std::string::npos, older) << text;
  EXPECT_LT(newest, older);
  EXPECT_EQ(std::string::npos, text.find("| 003 |"));
}

}  // namespace
