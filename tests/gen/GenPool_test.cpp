/*
 * Drives a GenPool, a ring buffer of payloads with ids and a time to live, through its public
 * calls and checks both the returned values and the pool's own counters. Most tests build a pool
 * with the fixture's make, which points the pool's owner pointer at one shared Expiries record.
 * The callbacks then write there what expired, on which tick, and how the ring grew. Time moves by
 * calling mHandleTtl, once per tick, so expected expiry ticks can be worked out by hand. Ring
 * sizes are written as multiples of a payload's bytes, so a test can fill a ring exactly.
 */
#include "gen/GenPool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Every size below is built from this constant, so the cases follow the head size if it changes.
// Literal byte counts such as the 8 in 3 * P8 + 8 are chosen against it.
constexpr uint32_t HEAD = GEN_POOL_HEAD_SIZE;
// Ring bytes of a payload with an 8-byte body.
constexpr uint32_t P8 = HEAD + 8;

// What expired and at which tick; the pool's owner pointer leads the
// callbacks here, as the pooled timers' records do.
struct Expiries {
  // The ticks helper raises this before it calls mHandleTtl, so a callback records the number of
  // the tick it runs in, counting from 1. A store made before the first tick belongs to tick 0.
  int tick = 0;
  std::vector<std::pair<std::string, int>> seen;
  std::vector<std::string> headerParts;
  std::vector<std::string> growLines;
  int restores = 0;  // payloads the callback stores again
  // What the grow callback looks at and cancels by id.
  std::vector<uint32_t> peekOnGrow;
  uint32_t cancelOnGrow = 0;
  std::vector<std::string> peeked;

  // Gives the tick of the first expiry with this body, or -1 if there was none. Bodies must differ
  // within a test for the answer to be clear.
  int at(const std::string& body) const {
    for (const auto& s : seen)
      if (s.first == body) return s.second;
    return -1;
  }
};

// Needs mOwnerPtr to be set to a live Expiries before any callback runs; make does that right
// after construction.
Expiries* of(GenPool* pool) { return static_cast<Expiries*>(pool->mOwnerPtr); }

// Stand-in of the pooled timers' expiry callback.
void onExpiry(void* body, uint16_t len, GenPool* pool) {
  Expiries* e = of(pool);
  // The body comes with a length and need not end in a zero byte, so the string is built from
  // both.
  e->seen.emplace_back(std::string(static_cast<char*>(body), len), e->tick);
  if (e->restores > 0) {
    // The count drops with each store, so a payload that expires and stores "again" cannot keep
    // the chain going for ever.
    --e->restores;
    EXPECT_EQ(1, pool->mSetPayload("again", 5, nullptr, onExpiry, 0));
  }
}

void onHeaderPart(void* body, uint16_t len, void* hdr, uint16_t hdrLen, GenPool* pool) {
  (void)body;
  (void)len;
  of(pool)->headerParts.emplace_back(static_cast<char*>(hdr), hdrLen);
}

// Stand-in of the pooled timers' grow callback, with its log text.
void onGrow(GenPool* pool, uint32_t oldSize) {
  char line[400];
  snprintf(line, sizeof line, "GenPool(%s) grow (%d)->(%d) cur_pcount=%d", pool->mName, int(oldSize),
           int(pool->mQueueSize), pool->mCurPCount);
  // Called inside the store that grows the ring, so mCurPCount in the line does not yet count the
  // payload being stored.
  of(pool)->growLines.push_back(line);
}

// A grow callback that reaches payloads by id, as an owner reporting the
// growth could.
void peekAndCancelOnGrow(GenPool* pool, uint32_t oldSize) {
  onGrow(pool, oldSize);
  Expiries* e = of(pool);
  for (uint32_t id : e->peekOnGrow) {
    void* body = nullptr;
    uint16_t len = 0;
    // A failed ASSERT here leaves only this callback, not the test. The test notices through the
    // missing entry in peeked.
    ASSERT_EQ(1, pool->mPeekPayload(&body, &len, id, nullptr, nullptr)) << genErrText;
    e->peeked.emplace_back(static_cast<char*>(body), len);
  }
  if (e->cancelOnGrow) {
    EXPECT_EQ(1, pool->mCancelPayload(e->cancelOnGrow));
  }
}

class Pool : public ::testing::Test {
 protected:
  Expiries e;

  std::unique_ptr<GenPool> make(uint32_t size, uint32_t ttl, uint32_t grow, uint32_t ids, int idGrow = 0,
                                int tickLimit = 0, uint16_t maxHdr = 0) {
    // A tickLimit of 0 selects the pool's default and an ids of 0 builds a pool without an id
    // table. The name "q" appears as GenPool_q in the expected log lines.
    auto pool = std::make_unique<GenPool>(size, ttl, grow, ids, idGrow, tickLimit, "q", maxHdr, onGrow);
    EXPECT_EQ(1, pool->mIsValid);
    pool->mOwnerPtr = &e;
    return pool;
  }
  static int put(GenPool& pool, const std::string& body, uint32_t* id = nullptr, uint32_t ttl = 0) {
    // The size is cast to uint16_t, so a body must not exceed 65535 bytes or a shorter one would
    // be stored. A ttl of 0 leaves the time to live to the pool.
    return pool.mSetPayload(body.data(), uint16_t(body.size()), id, onExpiry, ttl);
  }
  void ticks(GenPool& pool, int n) {
    for (int i = 0; i < n; ++i) {
      ++e.tick;
      // Stops the loop at the first failed tick, but returns only from this helper. A test that
      // expects mHandleTtl to fail therefore calls it directly.
      ASSERT_EQ(1, pool.mHandleTtl()) << genErrText;
    }
  }
  static std::string take(GenPool& pool) {
    void* body = nullptr;
    uint16_t len = 0;
    EXPECT_EQ(1, pool.mGetPayload(&body, &len, nullptr, nullptr));
    // Copies the bytes out at once, because a later store may use the space that this removal
    // freed.
    return std::string(static_cast<char*>(body), len);
  }
  // Ring offsets of the payloads from the oldest to the newest.
  static std::vector<long> offsets(GenPool& pool) {
    std::vector<long> at;
    // mRewind returns 0 for an empty pool, which gives an empty list here. The walk uses the
    // pool's own cursor, so calling this in the middle of another walk would move that walk too.
    if (!pool.mRewind()) return at;
    void *body, *payload;
    uint16_t len;
    // The last argument receives the start of the whole payload, not of its body, so subtracting
    // mQueue gives the offset where its ring bytes begin.
    while (pool.mNext(&body, &len, nullptr, nullptr, &payload))
      at.push_back(static_cast<uint8_t*>(payload) - pool.mQueue);
    return at;
  }
};

TEST_F(Pool, ConstructorDefaultsAndNames) {
  // Zero for size, time to live and tick limit selects the defaults checked below, and a null name
  // leaves the bare "GenPool". No ids means no id table, so mMyID stays null and must be tested
  // before use.
  GenPool plain(0, 0, 0, 0, 0, 0, nullptr, 0, nullptr);
  EXPECT_EQ(1, plain.mIsValid);
  EXPECT_EQ(100u, plain.mQueueSize);
  EXPECT_EQ(100u, plain.mRemSpace);
  EXPECT_EQ(10u, plain.mMaxTTL);
  EXPECT_EQ(100, plain.mTickLimit);
  EXPECT_STREQ("GenPool", plain.mName);
  EXPECT_EQ(nullptr, plain.mMyID);
  // A negative tick limit is kept as given and is not replaced by the default. The id table takes
  // the pool's full name, prefix included.
  GenPool named(64, 3, 0, 4, 0, -1, "SkPTmPool_unit_100", 0, nullptr);
  EXPECT_STREQ("GenPool_SkPTmPool_unit_100", named.mName);
  ASSERT_NE(nullptr, named.mMyID);
  EXPECT_STREQ("GenPool_SkPTmPool_unit_100", named.mMyID->mName);
  EXPECT_EQ(-1, named.mTickLimit);
}

TEST_F(Pool, RingSpacePerPayload) {
  struct Case {
    uint16_t body, hdr;
    // Body and header part are each rounded up to four bytes on their own. A body of 5 with a
    // header of 3 takes 8 + 4 = 12 bytes after the head, although 5 + 3 would fit in 8.
    uint32_t bytes;
  } cases[] = {{0, 0, HEAD}, {1, 0, HEAD + 4}, {5, 0, HEAD + 8}, {8, 0, HEAD + 8}, {9, 0, HEAD + 12},
               {5, 3, HEAD + 12}, {8, 8, HEAD + 16}};
  for (const Case& k : cases) {
    // Names the failing case as one number: body 5 with header 3 shows as 503.
    SCOPED_TRACE(k.body * 100 + k.hdr);
    auto pool = make(1000, 0, 0, 0, 0, 0, 16);
    std::string body(k.body, 'b'), hdr(k.hdr, 'h');
    if (k.hdr)
      ASSERT_EQ(1, pool->mSetPayload(body.data(), hdr.data(), k.body, k.hdr, nullptr, onHeaderPart, 0));
    else
      ASSERT_EQ(1, put(*pool, body));
    EXPECT_EQ(1000 - k.bytes, pool->mRemSpace);
    // The next payload starts right behind it.
    ASSERT_EQ(1, put(*pool, "x"));
    // The second payload's offset proves that the space was really used in the ring, not only
    // subtracted from mRemSpace.
    EXPECT_EQ((std::vector<long>{0, long(k.bytes)}), offsets(*pool));
  }
  // A pool without header parts ignores the header part.
  auto pool = make(1000, 0, 0, 0);
  ASSERT_EQ(1, pool->mSetPayload("abcde", "hhh", 5, 3, nullptr, onHeaderPart, 0));
  EXPECT_EQ(1000 - (HEAD + 8), pool->mRemSpace);
}

TEST_F(Pool, RingWrapsAndUnwraps) {
  // Room for three payloads and 8 bytes more. Those 8 bytes are too few for a fourth, so once the
  // front is free the next store has to wrap.
  auto pool = make(3 * P8 + 8, 0, 0, 0);
  for (const char* body : {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC"}) ASSERT_EQ(1, put(*pool, body));
  EXPECT_EQ((std::vector<long>{0, P8, 2 * P8}), offsets(*pool));
  EXPECT_EQ("AAAAAAAA", take(*pool));
  // Free space counts both ends here: P8 released at the front and 8 bytes behind the newest
  // payload. It is not one contiguous piece.
  EXPECT_EQ(P8 + 8, pool->mRemSpace);

  // The fourth payload goes to the buffer start; the 8 bytes at the end
  // become the wrap gap.
  ASSERT_EQ(1, put(*pool, "DDDDDDDD"));
  EXPECT_EQ((std::vector<long>{P8, 2 * P8, 0}), offsets(*pool));
  EXPECT_EQ(8u, pool->mWrapGap);
  // The gap is not counted as free: of the P8 + 8 bytes, D takes P8 and the 8 bytes at the end are
  // set aside, leaving 0.
  EXPECT_EQ(0u, pool->mRemSpace);
  // The mark points at the start of the last payload before the wrap, here C at 2 * P8, not at the
  // end of that payload.
  EXPECT_EQ(pool->mQueue + 2 * P8, pool->mWrapMark);
  ASSERT_EQ(0, put(*pool, "E"));
  EXPECT_STREQ("Grow Flag is uFalse", genErrText);

  EXPECT_EQ("BBBBBBBB", take(*pool));
  EXPECT_EQ("CCCCCCCC", take(*pool));
  // Contiguous again: everything free lies behind the newest payload.
  EXPECT_EQ(nullptr, pool->mWrapMark);
  EXPECT_EQ(0u, pool->mWrapGap);
  EXPECT_EQ(2 * P8 + 8, pool->mRemSpace);
  // With D alone at offset 0, the gap has joined the free space again: 3 * P8 + 8 less P8.
  // mTailSpace equals mRemSpace because nothing is free in front of D.
  EXPECT_EQ(2 * P8 + 8, pool->mTailSpace);
  ASSERT_EQ(1, put(*pool, "EEEEEEEE"));
  ASSERT_EQ(1, put(*pool, "FFFFFFFF"));
  EXPECT_EQ((std::vector<long>{0, P8, 2 * P8}), offsets(*pool));
  EXPECT_EQ(8u, pool->mRemSpace);
}

TEST_F(Pool, FullPoolWithoutGrowStepRefusesAndStaysAsItWas) {
  auto pool = make(2 * P8, 0, 0, 4);
  ASSERT_EQ(1, put(*pool, "AAAAAAAA"));
  ASSERT_EQ(1, put(*pool, "BBBBBBBB"));
  // A recognisable start value, so that the check below shows a refused store leaves the caller's
  // id untouched.
  uint32_t id = 99;
  EXPECT_EQ(0, put(*pool, "CCCCCCCC", &id));
  EXPECT_STREQ("Grow Flag is uFalse", genErrText);
  EXPECT_EQ(99u, id);
  EXPECT_EQ(2, pool->mCurPCount);
  EXPECT_EQ(0u, pool->mRemSpace);
  // Two ids held for two payloads: the refused store kept no id.
  EXPECT_EQ(2u, pool->mMyID->mGetHoldNum());
  // The id cycle did not move: the next store gets id 3.
  EXPECT_EQ("AAAAAAAA", take(*pool));
  ASSERT_EQ(1, put(*pool, "CCCCCCCC", &id));
  // Id 1 is free again after the removal, yet the cycle goes on to 3. Had the refused store used
  // up an id, this would be 4.
  EXPECT_EQ(3u, id);
}

TEST_F(Pool, GrowthMovesPayloadsAndTheirIdsFollow) {
  auto pool = make(2 * P8, 0, P8, 8);
  uint32_t a, b, c, d;
  ASSERT_EQ(1, put(*pool, "AAAAAAAA", &a));
  ASSERT_EQ(1, put(*pool, "BBBBBBBB", &b));
  EXPECT_EQ("AAAAAAAA", take(*pool));
  ASSERT_EQ(1, put(*pool, "CCCCCCCC", &c));  // wraps to the start
  ASSERT_EQ(1, put(*pool, "DDDDDDDD", &d));  // needs a growth, which doubles the ring
  // One step would give 3 * P8, enough for the three payloads, but the ring grows to twice its
  // size instead.
  EXPECT_EQ(4 * P8, pool->mQueueSize);
  ASSERT_EQ(1u, e.growLines.size());
  char expected[200];
  snprintf(expected, sizeof expected, "GenPool(GenPool_q) grow (%d)->(%d) cur_pcount=2", int(2 * P8), int(4 * P8));
  EXPECT_EQ(expected, e.growLines[0]);
  // The wrapped order is straightened by the move: B, C and D now lie from the buffer start,
  // oldest first, whereas C was in front of B before.
  EXPECT_EQ((std::vector<long>{0, P8, 2 * P8}), offsets(*pool));
  struct {
    uint32_t id;
    const char* body;
  } expect[] = {{b, "BBBBBBBB"}, {c, "CCCCCCCC"}, {d, "DDDDDDDD"}};
  for (const auto& k : expect) {
    void* body = nullptr;
    uint16_t len = 0;
    // Looks up each payload by the id handed out before the move, so an id that still pointed into
    // the old ring would show here.
    ASSERT_EQ(1, pool->mPeekPayload(&body, &len, k.id, nullptr, nullptr));
    EXPECT_EQ(k.body, std::string(static_cast<char*>(body), len));
  }
}

TEST_F(Pool, GrowCallbackReachesPayloadsByIdInTheNewRing) {
  auto pool = make(2 * P8, 3, P8, 8);
  // Replaces the plain logger set by make, since this test needs the callback to use the ids while
  // the store is still under way.
  pool->mGrowFn = peekAndCancelOnGrow;
  uint32_t a, b;
  ASSERT_EQ(1, put(*pool, "AAAAAAAA", &a));
  ASSERT_EQ(1, put(*pool, "BBBBBBBB", &b));
  // Must be filled before the growing store, because the callback reads both fields during that
  // store.
  e.peekOnGrow = {a, b};
  e.cancelOnGrow = a;
  ASSERT_EQ(1, put(*pool, "CCCCCCCC"));  // needs a growth
  ASSERT_EQ(1u, e.growLines.size());
  EXPECT_EQ((std::vector<std::string>{"AAAAAAAA", "BBBBBBBB"}), e.peeked);
  // The cancel reached the payload in the ring that stays.
  ticks(*pool, 3);
  EXPECT_EQ(-1, e.at("AAAAAAAA"));
  EXPECT_EQ(3, e.at("BBBBBBBB"));
  EXPECT_EQ(3, e.at("CCCCCCCC"));
  // Cancelling does not free the id at once; it is free here because the payload's time ran out
  // and it left the ring.
  EXPECT_EQ(0, pool->mMyID->mIsUsed(int(a)));
}

TEST_F(Pool, WalkGoesOnAcrossAGrowth) {
  struct Case {
    bool wrapped;
    int stepsBefore;
    std::vector<std::string> rest;
  } cases[] = {
      {false, 0, {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "EEEEEEEE"}},
      {false, 2, {"CCCCCCCC", "EEEEEEEE"}},
      {true, 1, {"CCCCCCCC", "DDDDDDDD", "EEEEEEEE"}},  // the cursor in the upper part
      {true, 2, {"DDDDDDDD", "EEEEEEEE"}},              // the cursor below the wrap
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.wrapped) + "/" + std::to_string(k.stepsBefore));
    auto pool = make(k.wrapped ? 3 * P8 + 8 : 3 * P8, 0, P8, 0);
    for (const char* body : {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC"}) ASSERT_EQ(1, put(*pool, body));
    // Taking A frees P8 at the front, and D goes there since only 8 bytes are left at the end. The
    // order is then B, C, D, with D at offset 0.
    if (k.wrapped) {
      EXPECT_EQ("AAAAAAAA", take(*pool));
      ASSERT_EQ(1, put(*pool, "DDDDDDDD"));
      ASSERT_NE(nullptr, pool->mWrapMark);
    }
    // The ring must be exactly full, or the store below would fit without growing and the case
    // would test nothing.
    ASSERT_EQ(0u, pool->mRemSpace);
    ASSERT_EQ(1, pool->mRewind());
    void* body = nullptr;
    uint16_t len = 0;
    // Leaves the cursor part way through. In the wrapped ring one step has passed B, and two steps
    // have passed C, so that D at the buffer start comes next.
    for (int i = 0; i < k.stepsBefore; ++i) ASSERT_EQ(1, pool->mNext(&body, &len, nullptr, nullptr));
    uint32_t sizeBefore = pool->mQueueSize;
    ASSERT_EQ(1, put(*pool, "EEEEEEEE"));
    ASSERT_GT(pool->mQueueSize, sizeBefore);
    std::vector<std::string> rest;
    while (pool->mNext(&body, &len, nullptr, nullptr)) rest.emplace_back(static_cast<char*>(body), len);
    // The new payload E ends the walk even though it was stored after mRewind, and no payload is
    // repeated or skipped by the move.
    EXPECT_EQ(k.rest, rest);
  }
}

TEST_F(Pool, OneStoreGrowsOnceToTheStepsItNeeds) {
  auto pool = make(100, 0, 100, 0);
  std::string big(1000, 'x');
  ASSERT_EQ(1, put(*pool, big));
  // Doubling to 200 would not do, so the steps decide: the store needs HEAD + 1000 bytes, and ten
  // steps of 100 on top of the first 100 give 1100.
  EXPECT_EQ(1100u, pool->mQueueSize);
  EXPECT_EQ((std::vector<std::string>{"GenPool(GenPool_q) grow (100)->(1100) cur_pcount=0"}), e.growLines);
  EXPECT_EQ(big, take(*pool));
}

// A burst of large payloads into a connection-sized ring that grows by small
// steps: the ring at least doubles at each growth, so the growths are few
// and copy at most twice the bytes the burst stored (the copies of all
// growths but the last add up to no more than the last one's), whether the
// burst only fills the ring or is drained as it goes (wrapping the ring).
TEST_F(Pool, BurstOfLargePayloadsCopiesEachByteAtMostTwice) {
  constexpr int COUNT = 4000;
  constexpr uint32_t BODY = 4096;
  // 0 never removes anything during the burst. 2 removes one payload after every second store, so
  // about half stay held and the free space at the front makes the ring wrap.
  for (int drainEvery : {0, 2}) {
    SCOPED_TRACE(drainEvery);
    e.growLines.clear();
    auto pool = make(128000, 0, 2048, 0);
    std::string body(BODY, '\0');
    int next = 0;
    auto expectNext = [&] {
      std::string got = take(*pool);
      ASSERT_EQ(BODY, got.size());
      int seq;
      // The first bytes of each body carry its number, so a payload that was lost, repeated or
      // moved out of order in a growth is found.
      std::memcpy(&seq, got.data(), sizeof seq);
      ASSERT_EQ(next++, seq);
    };
    // Growths seen here (the ring's size changed under a store), and the
    // bytes each had to copy: the payloads held before that store.
    size_t growths = 0;
    uint64_t copied = 0;
    for (int i = 0; i < COUNT; ++i) {
      std::memcpy(&body[0], &i, sizeof i);
      const uint32_t sizeBefore = pool->mQueueSize;
      // next counts the payloads already taken, so i - next is the number held before this store.
      // After 10 stores and 5 removals, 5 payloads would have to be copied.
      const uint64_t heldBefore = uint64_t(i - next) * (HEAD + BODY);
      ASSERT_EQ(1, put(*pool, body)) << genErrText;
      if (pool->mQueueSize != sizeBefore) {
        ++growths;
        copied += heldBefore;
      }
      // 128000 bytes doubled up to the burst's 16.5 MB: 8 growths.
      ASSERT_LE(growths, 10u) << "after payload " << i;
      if (drainEvery && i % drainEvery == 0) expectNext();
    }
    uint64_t stored = uint64_t(COUNT) * (HEAD + BODY);
    // Ties the growths seen from outside to the callback: exactly one call for each change of
    // size.
    EXPECT_EQ(growths, e.growLines.size());
    EXPECT_LE(copied, 2 * stored);
    while (pool->mCurPCount > 0) expectNext();
    EXPECT_EQ(COUNT, next);
  }
}

TEST_F(Pool, GrowthPastTheSizeLimitIsRefusedBeforeAnyGrowth) {
  // One step would stay within the limit, the two this store needs would not.
  uint32_t size = GenPool::SIZE_LIMIT - 1000;
  auto pool = make(size, 0, 1000, 0);
  std::string filler(60000, 'a');
  while (pool->mRemSpace >= HEAD + filler.size()) ASSERT_EQ(1, put(*pool, filler));
  int count = pool->mCurPCount;
  uint32_t remBefore = pool->mRemSpace;
  // Sized from what is left so that one step is too small: the store lacks 1500 bytes plus the
  // head, and a second step would pass the limit. The filler loop keeps remBefore low enough for
  // the body length to fit in 16 bits.
  std::string big(remBefore + 1500, 'b');
  uint32_t bigBytes = HEAD + uint32_t((big.size() + 3) / 4 * 4);
  EXPECT_EQ(0, put(*pool, big));
  char expected[200];
  // The text reports twice the current size, not the size that the steps would have reached.
  snprintf(expected, sizeof expected, "[GenPool::mSetPayload] Grow Fail QSize*2(%u)tlength(%u)", 2 * size,
           bigBytes);
  EXPECT_STREQ(expected, genErrText);
  EXPECT_EQ(size, pool->mQueueSize);
  EXPECT_EQ(remBefore, pool->mRemSpace);
  EXPECT_EQ(count, pool->mCurPCount);
  EXPECT_TRUE(e.growLines.empty());
  // A payload that one step makes room for still goes in.
  ASSERT_EQ(1, put(*pool, std::string(remBefore + 500, 'c')));
  // Doubling would go past the limit here, yet the store succeeds: the ring grows by the one step
  // that still fits, to the limit itself.
  EXPECT_EQ(GenPool::SIZE_LIMIT, pool->mQueueSize);
}

TEST_F(Pool, TimeToLiveCountsFromEachStore) {
  auto pool = make(1000, 10, 0, 0);
  ASSERT_EQ(1, put(*pool, "A"));
  ticks(*pool, 3);
  ASSERT_EQ(1, put(*pool, "B"));
  ASSERT_EQ(1, put(*pool, "C"));  // same tick as B
  ticks(*pool, 2);
  ASSERT_EQ(1, put(*pool, "D"));
  ticks(*pool, 1);
  // Stored at tick 6 with a TTL of 3, E would expire at 9 if the argument counted. It expires at
  // 16, ten ticks after its store, because the pool was not empty.
  ASSERT_EQ(1, put(*pool, "E", nullptr, 3));  // a TTL counts only for an empty pool
  ticks(*pool, 20);
  EXPECT_EQ(10, e.at("A"));
  EXPECT_EQ(13, e.at("B"));
  EXPECT_EQ(13, e.at("C"));
  EXPECT_EQ(15, e.at("D"));
  EXPECT_EQ(16, e.at("E"));
}

TEST_F(Pool, TtlArgumentAndEarlyRemoval) {
  auto pool = make(1000, 10, 0, 0);
  // The pool is empty, so 4 counts in place of the pool's 10, and it holds for what is stored
  // behind A as well. B, stored at tick 2, expires at 6 and not at 12.
  ASSERT_EQ(1, put(*pool, "A", nullptr, 4));
  ticks(*pool, 2);
  ASSERT_EQ(1, put(*pool, "B"));
  ticks(*pool, 1);
  EXPECT_EQ("A", take(*pool));  // removing the oldest early keeps B's time
  ticks(*pool, 10);
  EXPECT_EQ(-1, e.at("A"));
  EXPECT_EQ(6, e.at("B"));
}

TEST_F(Pool, FailedStoreKeepsTheTickCount) {
  auto pool = make(2 * (HEAD + 4), 10, 0, 0);
  ASSERT_EQ(1, put(*pool, "A"));
  ASSERT_EQ(1, put(*pool, "X"));
  ticks(*pool, 3);
  // Must not restart the count of ticks since the last store. If it did, C would seem to follow X
  // at once and expire with it at tick 10 instead of 13.
  EXPECT_EQ(0, put(*pool, "too big for the ring"));
  EXPECT_EQ("A", take(*pool));
  ASSERT_EQ(1, put(*pool, "C"));  // three ticks after the last store
  ticks(*pool, 20);
  EXPECT_EQ(10, e.at("X"));
  EXPECT_EQ(13, e.at("C"));
}

TEST_F(Pool, PerTickCallbackLimit) {
  struct Case {
    int limit;
    // The limit is tested after a callback has run, so one more than the limit runs per tick: 9
    // gives 10, and 0 stands for the default 100 and gives 101. With -1 all 150 run in the first
    // tick, and otherwise the rest wait for the next.
    size_t firstTick, secondTick;
  } cases[] = {{0, 101, 150}, {-1, 150, 150}, {9, 10, 20}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.limit);
    // Assigned in place, so the address that the pools hold as owner pointer stays valid between
    // cases.
    e = Expiries();
    auto pool = make(200 * (HEAD + 4), 1, 0, 0, 0, k.limit);
    for (int i = 0; i < 150; ++i) ASSERT_EQ(1, put(*pool, std::to_string(i)));
    ticks(*pool, 1);
    EXPECT_EQ(k.firstTick, e.seen.size());
    ticks(*pool, 1);
    EXPECT_EQ(k.secondTick, e.seen.size());
    EXPECT_EQ("0", e.seen.front().first);
  }
}

TEST_F(Pool, CancelledPayloadExpiresSilently) {
  auto pool = make(1000, 2, 0, 8);
  uint32_t a, b;
  ASSERT_EQ(1, put(*pool, "A", &a));
  ASSERT_EQ(1, put(*pool, "B", &b));
  ASSERT_EQ(1, pool->mCancelPayload(a));
  EXPECT_EQ(2, pool->mCurPCount);
  // A cancelled payload keeps its ring space, its place in the count and its id until its time is
  // up. Only its callback is dropped.
  EXPECT_EQ(1, pool->mMyID->mIsUsed(int(a)));
  ticks(*pool, 2);
  EXPECT_EQ(-1, e.at("A"));
  EXPECT_EQ(2, e.at("B"));
  EXPECT_EQ(0, pool->mCurPCount);
  EXPECT_EQ(0, pool->mMyID->mIsUsed(int(a)));
  EXPECT_EQ(0, pool->mCancelPayload(a));

  auto noIds = make(1000, 2, 0, 0);
  // Cancelling works through the id table, so a pool without one refuses it.
  EXPECT_EQ(0, noIds->mCancelPayload(1));
}

TEST_F(Pool, PayloadsBeyondTheScratchSizeExpireWhole) {
  auto pool = make(20000, 1, 0, 4, 0, 0, 4000);
  // The bytes follow a repeating alphabet, so a body or header that was cut or shifted would
  // differ from the original.
  std::string body(3000, '\0'), hdr(2500, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
  for (size_t i = 0; i < hdr.size(); ++i) hdr[i] = char('A' + i % 26);
  pool->mSetDefTtlFn(onExpiry);  // the header-part form takes the default
  ASSERT_EQ(1, put(*pool, body));
  ASSERT_EQ(1, pool->mSetPayload(body.data(), hdr.data(), uint16_t(body.size()), uint16_t(hdr.size()), nullptr,
                                 onHeaderPart, 0));
  ASSERT_EQ(1, put(*pool, "small"));
  ticks(*pool, 1);
  ASSERT_EQ(3u, e.seen.size());
  EXPECT_EQ(body, e.seen[0].first);
  // The second payload names only a header callback, but the default set above runs for its body
  // too, so one expiry fills both seen and headerParts.
  EXPECT_EQ(body, e.seen[1].first);
  EXPECT_EQ("small", e.seen[2].first);
  ASSERT_EQ(1u, e.headerParts.size());
  EXPECT_EQ(hdr, e.headerParts[0]);
}

TEST_F(Pool, CallbackMayStoreIntoThePool) {
  auto pool = make(1000, 2, 0, 4);
  e.restores = 1;
  ASSERT_EQ(1, put(*pool, "A"));
  ticks(*pool, 5);
  EXPECT_EQ(2, e.at("A"));
  // Stored by the callback during tick 2, the new payload gets the pool's full TTL of 2 from
  // there, and the tick that stored it does not expire it.
  EXPECT_EQ(4, e.at("again"));
}

TEST_F(Pool, FailedIdResetInATickStillRunsTheCallback) {
  auto pool = make(1000, 1, 0, 4);
  uint32_t a;
  ASSERT_EQ(1, put(*pool, "A", &a));
  ASSERT_EQ(1, put(*pool, "B"));
  ASSERT_EQ(1, pool->mMyID->mReset(int(a)));  // someone else freed it
  e.tick = 1;
  // Calls the pool directly with the tick set by hand, because the ticks helper asserts that each
  // tick succeeds.
  EXPECT_EQ(0, pool->mHandleTtl());
  EXPECT_STREQ("Not UsedmMyID->mReset(1) Fail", genErrText);
  EXPECT_EQ(1, e.at("A"));
  EXPECT_EQ(-1, e.at("B"));  // the tick ended there
  ticks(*pool, 1);
  // The failed tick had already removed A, so the next one goes on with B and succeeds.
  EXPECT_EQ(2, e.at("B"));
}

TEST_F(Pool, FailedReRegistrationAfterGrowthFailsTheStore) {
  auto pool = make(P8, 0, P8, 4);
  uint32_t a;
  ASSERT_EQ(1, put(*pool, "AAAAAAAA", &a));
  ASSERT_EQ(1, pool->mMyID->mReset(int(a)));
  // The ring holds one payload, so this store must grow it and enter A's id anew. That id was
  // freed behind the pool's back, and the failure is passed on to the store.
  EXPECT_EQ(0, put(*pool, "BBBBBBBB"));
  EXPECT_STREQ("mMyID->mModify is uFalse!!!!", genErrText);
  EXPECT_EQ(1, pool->mCurPCount);
  EXPECT_EQ(0, pool->mMyID->mIsUsed(2));
  uint32_t b;
  // Goes in although A's id is still unregistered, and gets id 2, so the failed attempt used up no
  // id.
  ASSERT_EQ(1, put(*pool, "BBBBBBBB", &b));
  EXPECT_EQ(2u, b);
}

TEST_F(Pool, IdsRunOut) {
  auto pool = make(1000, 0, 0, 2);
  ASSERT_EQ(1, put(*pool, "A"));
  ASSERT_EQ(1, put(*pool, "B"));
  uint32_t rem = pool->mRemSpace;
  EXPECT_EQ(0, put(*pool, "C"));
  // 0 is the table's answer for no free id, which is why ids start at 1, as the range in the text
  // shows.
  EXPECT_STREQ("Invalid Range from mMyID->mGetNextEntryId()(0)/(1,2)", genErrText);
  EXPECT_EQ(rem, pool->mRemSpace);
  EXPECT_EQ(2, pool->mCurPCount);
}

TEST_F(Pool, EmptyPoolAndPeekReasons) {
  auto pool = make(1000, 0, 0, 4);
  EXPECT_EQ(0, pool->mGetPayload(nullptr, nullptr, nullptr, nullptr));
  EXPECT_STREQ("mCurPCount == 0", genErrText);
  EXPECT_EQ(0, pool->mPeekPayload(nullptr, nullptr, 0, nullptr, nullptr));
  EXPECT_STREQ("mCurPCount==0", genErrText);
  EXPECT_EQ(0, pool->mRewind());
  EXPECT_STREQ("mCurPCount == 0", genErrText);
  // An empty pool is no error for a tick, while removing, peeking and rewinding all return 0.
  EXPECT_EQ(1, pool->mHandleTtl());

  uint32_t a;
  ASSERT_EQ(1, put(*pool, "A", &a));
  void* body = nullptr;
  uint16_t len = 0;
  EXPECT_EQ(0, pool->mPeekPayload(&body, &len, 99, nullptr, nullptr));
  EXPECT_STREQ("mMyID->mIsUsed Fail (Out of Range uid(99))", genErrText);
  genErrSet("earlier");
  EXPECT_EQ(0, pool->mPeekPayload(&body, &len, 3, nullptr, nullptr));
  // Id 3 is in range but unused. The id table gives no reason of its own for that, so the text set
  // before is what appears in the brackets.
  EXPECT_STREQ("mMyID->mIsUsed Fail (earlier)", genErrText);
  // Id 0 names no payload, since ids start at 1, and the peek still succeeds. Peeking leaves the
  // payload in the pool.
  ASSERT_EQ(1, pool->mPeekPayload(&body, &len, 0, nullptr, nullptr));
  EXPECT_EQ(1, pool->mCurPCount);
  EXPECT_EQ(a, pool->mGetFirstId());
}

TEST_F(Pool, HeaderParts) {
  auto pool = make(1000, 1, 0, 0, 0, 0, 8);
  EXPECT_EQ(0, pool->mSetPayload("body", "123456789", 4, 9, nullptr, onHeaderPart, 0));
  EXPECT_STREQ("Header length[9] exceed max header length[8]", genErrText);
  ASSERT_EQ(1, pool->mSetPayload("body", "hdr", 4, 3, nullptr, onHeaderPart, 0));
  ASSERT_EQ(1, pool->mSetPayload("next", "xyz", 4, 3, nullptr, onHeaderPart, 0));
  void *body = nullptr, *hdr = nullptr;
  uint16_t len = 0, hdrLen = 0;
  ASSERT_EQ(1, pool->mGetPayload(&body, &len, &hdr, &hdrLen));
  EXPECT_EQ("body", std::string(static_cast<char*>(body), len));
  EXPECT_EQ("hdr", std::string(static_cast<char*>(hdr), hdrLen));
  ticks(*pool, 1);
  // Only the payload still held runs its header callback on expiry. The one taken by mGetPayload
  // left without any.
  EXPECT_EQ((std::vector<std::string>{"xyz"}), e.headerParts);
  EXPECT_TRUE(e.seen.empty());  // that form names no expiry callback
}

TEST_F(Pool, CopyingRemovalRefusesASmallBuffer) {
  auto pool = make(1000, 0, 0, 0);
  ASSERT_EQ(1, put(*pool, "0123456789"));
  char small[4];
  // The refusal comes before the removal, so the payload stays and the caller can try again with a
  // larger buffer.
  EXPECT_EQ(0, pool->mGetPayload(small, sizeof small));
  EXPECT_STREQ("Body length(10) exceed buffer size(4)", genErrText);
  EXPECT_EQ(1, pool->mCurPCount);
  // Zeroed so that the ten copied bytes are followed by a zero and can be compared as a C string.
  char buf[16] = {};
  ASSERT_EQ(1, pool->mGetPayload(buf, sizeof buf));
  EXPECT_STREQ("0123456789", buf);
  EXPECT_EQ(0, pool->mCurPCount);
}

TEST_F(Pool, ClearStartsAtTheBufferStartAndKeepsTheIdCycle) {
  auto pool = make(1000, 1, 0, 8);
  for (const char* body : {"A", "B", "C"}) ASSERT_EQ(1, put(*pool, body));
  ASSERT_EQ(1, take(*pool).size());
  ASSERT_EQ(1, pool->mClear());
  EXPECT_EQ(0, pool->mCurPCount);
  EXPECT_EQ(1000u, pool->mRemSpace);
  EXPECT_EQ(0u, pool->mMyID->mGetHoldNum());
  uint32_t id;
  ASSERT_EQ(1, put(*pool, "D", &id));
  EXPECT_EQ(4u, id);
  EXPECT_EQ((std::vector<long>{0}), offsets(*pool));
  ticks(*pool, 1);
  // Neither B nor C appears, so clearing drops payloads without running their callbacks.
  EXPECT_EQ((std::vector<std::pair<std::string, int>>{{"D", 1}}), e.seen);
}

TEST_F(Pool, CloneKeepsPayloadsAndTheirExpiry) {
  auto pool = make(3 * P8 + 8, 10, 0, 8);
  ASSERT_EQ(1, put(*pool, "AAAAAAAA"));
  ticks(*pool, 2);
  ASSERT_EQ(1, put(*pool, "BBBBBBBB"));
  ticks(*pool, 3);
  ASSERT_EQ(1, put(*pool, "CCCCCCCC"));
  EXPECT_EQ("AAAAAAAA", take(*pool));
  ASSERT_EQ(1, put(*pool, "DDDDDDDD"));  // wrapped now
  ticks(*pool, 1);

  GenPool* clone = nullptr;
  EXPECT_EQ(0, pool->mClone(&clone, P8));
  char expected[64];
  // The size a clone must reach is the ring less its free space. The wrap gap counts in it: three
  // payloads and the 8 bytes at the end make 3 * P8 + 8.
  snprintf(expected, sizeof expected, "clone pool size > [%u]", pool->mQueueSize - pool->mRemSpace);
  EXPECT_STREQ(expected, genErrText);
  EXPECT_EQ(nullptr, clone);

  // Size 0 asks for fewer bytes than the pool holds, too.
  EXPECT_EQ(0, pool->mClone(&clone, 0));
  EXPECT_STREQ(expected, genErrText);
  EXPECT_EQ(nullptr, clone);

  ASSERT_EQ(1, pool->mClone(&clone, 4 * P8));
  std::unique_ptr<GenPool> owned(clone);
  // The source's full name is given to the clone and gets the prefix once more.
  EXPECT_STREQ("GenPool_GenPool_q", clone->mName);
  EXPECT_EQ(4 * P8, clone->mQueueSize);
  EXPECT_EQ(3, clone->mCurPCount);
  // Both pools expire the same payloads on the same ticks.
  Expiries original = e;
  ticks(*pool, 20);
  Expiries fromPool = e;
  e = original;
  ticks(*clone, 20);
  EXPECT_EQ(fromPool.seen, e.seen);
  // The times still count from the stores into the source: B at tick 2 and C and D at tick 5, each
  // plus 10. Cloning at tick 6 restarts nothing.
  EXPECT_EQ(12, e.at("BBBBBBBB"));
  EXPECT_EQ(15, e.at("CCCCCCCC"));
  EXPECT_EQ(15, e.at("DDDDDDDD"));
}

TEST_F(Pool, CloneOfAnEmptyPoolAtSizeZeroTakesItsSize) {
  auto pool = make(3 * P8, 10, 0, 8);
  GenPool* clone = nullptr;
  // With nothing held, 0 passes the check for room and stands for the source's own size.
  ASSERT_EQ(1, pool->mClone(&clone, 0));
  std::unique_ptr<GenPool> owned(clone);
  EXPECT_EQ(3 * P8, clone->mQueueSize);
  EXPECT_EQ(0, clone->mCurPCount);
  EXPECT_NE(nullptr, clone->mMyID);
}

TEST_F(Pool, RebuildIntoAPoolThatHoldsPayloads) {
  auto source = make(1000, 10, 0, 0);
  ASSERT_EQ(1, put(*source, "A"));
  ticks(*source, 2);
  ASSERT_EQ(1, put(*source, "B"));  // two ticks after A
  auto target = make(1000, 5, 0, 0);
  ASSERT_EQ(1, put(*target, "X"));
  ticks(*target, 1);

  ASSERT_EQ(1, source->mRebuild(target.get()));
  EXPECT_EQ(2, source->mCurPCount);
  ASSERT_EQ(3, target->mCurPCount);
  // The first copy is a new store into the target and lives the target's
  // TTL from now; the next keeps its distance to it.
  e = Expiries();
  ticks(*target, 12);
  EXPECT_EQ(4, e.at("X"));
  // X had one of its 5 ticks behind it and expires at 4. A starts anew with 5, and B keeps its
  // distance of two ticks and follows at 7.
  EXPECT_EQ(5, e.at("A"));
  EXPECT_EQ(7, e.at("B"));
}

}  // namespace
