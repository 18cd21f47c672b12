/*
 * Checks a buffer that describes itself: a header at its start, then a data area from which parts
 * are handed out in order. Pointer fields in the data can be registered by offset, so that a copy
 * at another address can have them re-based. Tests set the header up with genSlistInit() first,
 * then take parts, and read the header directly through hdr(). Refused calls return 0 or null and
 * leave their reason in genErrText, which the tests compare at once, before another call writes
 * it.
 */
#include "gen/GenSlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gen/GenErr.h"

namespace {

// Buffers are aligned for the header's address word.
struct alignas(16) Buff {
  // The moving test places copies at 1024, 2048 and 4096 in this one buffer, so the size must
  // leave room behind the last of them.
  char bytes[8192];
};

class GenSlistTest : public ::testing::Test {
 protected:
  Buff buf{};
  GenSlistHdr* hdr() { return reinterpret_cast<GenSlistHdr*>(buf.bytes); }
};

}  // namespace

// On this host the header is the 8-byte address and eight 32-bit words.
TEST_F(GenSlistTest, SetUpSizesTheHeaderAndTheLargestAlignedDataArea) {
  // Two offset slots of 4 bytes bring the header from 40 to 48 bytes, so 100 leaves 52 for data.
  // 102 leaves 54, which is cut to 52 as well.
  ASSERT_EQ(1, genSlistInit(buf.bytes, 100, 2));
  EXPECT_EQ(48, genSlistGetHdrSize(buf.bytes));
  EXPECT_EQ(52u, hdr()->mTotSlistSize);
  EXPECT_EQ(52u, hdr()->mFreeSlistSize);
  EXPECT_EQ(48, genSlistGetUsedSize(buf.bytes));
  EXPECT_EQ(0, genSlistGetDataSize(buf.bytes));
  ASSERT_EQ(1, genSlistInit(buf.bytes, 102, 2));
  EXPECT_EQ(52u, hdr()->mTotSlistSize);

  // Without slots the header alone takes all 40 bytes, and a buffer with no room for data is
  // refused.
  EXPECT_EQ(0, genSlistInit(buf.bytes, 40, 0));
  EXPECT_STREQ("Invalid size(0/40/40) for genSlistInit()\n", genErrText);
  EXPECT_EQ(0, genSlistInit(nullptr, 100, 2));
  EXPECT_STREQ("Invalid NULL buff for genSlistInit()\n", genErrText);
}

TEST_F(GenSlistTest, PartsComeOutInOrderAndOffsetsAreRegisteredWithinTheirSlots) {
  ASSERT_EQ(1, genSlistInit(buf.bytes, 100, 2));
  char* data = buf.bytes + 48;
  EXPECT_EQ(data, genSlistNextPtr(buf.bytes, 5, 0, 0));  // 5 bytes take 8
  EXPECT_EQ(data + 8, gSNextPtrNoChkAlign(buf.bytes, 5));
  // The unaligned call before took exactly 5 bytes, 8 to 13, so this part starts at 13 and ends at
  // 17, leaving 52 - 17 = 35 free.
  EXPECT_EQ(data + 13, gSNextPtr(buf.bytes, 4));
  EXPECT_EQ(17, genSlistGetOffset(buf.bytes));
  EXPECT_EQ(35u, hdr()->mFreeSlistSize);

  // The unique flag finds offset 0 registered and uses no slot for it.
  EXPECT_NE(nullptr, genSlistNextPtr(buf.bytes, 4, 0, 1));
  EXPECT_EQ(1u, hdr()->mNumOfUsedPtr);
  const struct {
    // Offset 6 would fit but is not a multiple of 4. Offset 48 is aligned, but an 8-byte pointer
    // there ends at 56, past 52.
    int offset;
    const char* reason;
  } refused[] = {{6, "Invalid offset(6/52/8)\n"},
                 {48, "Invalid offset(48/52/8)\n"},  // a pointer field there would pass the end
                 {-4, "Invalid offset(-4/52/8)\n"}};
  for (const auto& r : refused) {
    EXPECT_EQ(nullptr, genSlistNextPtr(buf.bytes, 4, r.offset, 0)) << r.offset;
    EXPECT_STREQ(r.reason, genErrText);
  }
  EXPECT_EQ(21, genSlistGetOffset(buf.bytes));  // nothing handed out by the refusals
  // 44 + 8 is exactly 52, the last offset that fits, and it takes the second and last slot.
  EXPECT_NE(nullptr, genSlistNextPtr(buf.bytes, 4, 44, 0));
  EXPECT_EQ(nullptr, genSlistNextPtr(buf.bytes, 4, 8, 0));
  EXPECT_STREQ("Invalid NumOfPtr(2/2)\n", genErrText);
  // 25 bytes are used by now, so 27 are free and 40 cannot be served.
  EXPECT_EQ(nullptr, gSNextPtr(buf.bytes, 40));
  EXPECT_STREQ("Invalid size(40/40/27) for gSNextPtr()\n", genErrText);

  EXPECT_EQ(1, genSlistDelOffset(buf.bytes));
  EXPECT_EQ(1, genSlistDelOffset(buf.bytes));
  EXPECT_EQ(0, genSlistDelOffset(buf.bytes));
  EXPECT_STREQ("Invalid NumOfUsedPtr(0)\n", genErrText);
  EXPECT_EQ(buf.bytes, genSlistClean(buf.bytes));
  EXPECT_EQ(0, genSlistGetOffset(buf.bytes));
  EXPECT_EQ(52u, hdr()->mFreeSlistSize);
}

TEST_F(GenSlistTest, CopyMovedUpIsReBasedAndFieldsItNoLongerHoldsAreLeftAlone) {
  ASSERT_EQ(1, genSlistInit(buf.bytes, 200, 2));
  // A part with a pointer to a second part, and a far field that a
  // shrunken copy no longer holds.
  char* first = static_cast<char*>(genSlistNextPtr(buf.bytes, 16, 0, 0));
  char* second = static_cast<char*>(gSNextPtr(buf.bytes, 8));
  memcpy(first, &second, sizeof second);
  // The data area is 200 - 48 = 152 bytes, so a pointer at 120 fits here, but not in the 52 bytes
  // that a size of 100 leaves.
  ASSERT_EQ(1, gSAddOffset(buf.bytes, 120));
  uintptr_t sentinel = 0x5151515151515151;
  memcpy(first + 120, &sentinel, sizeof sentinel);

  char* moved = buf.bytes + 4096;
  memcpy(moved, buf.bytes, 200);
  char* data = static_cast<char*>(genSlistModifyOffset(moved, 200, 1));
  ASSERT_EQ(moved + genSlistGetHdrSize(moved), data);
  char* rebased;
  memcpy(&rebased, data, sizeof rebased);
  EXPECT_EQ(second + 4096, rebased);
  EXPECT_EQ(1, genSlistChkValidity(moved, rebased));

  char* shrunk = buf.bytes + 2048;
  memcpy(shrunk, buf.bytes, 200);
  ASSERT_NE(nullptr, genSlistModifyOffset(shrunk, 100, 0));
  // The field lies at byte 168 of the copy, inside the 200 bytes copied but beyond the 100
  // declared. Re-basing skips it, notes the reason and still succeeds.
  EXPECT_EQ(0, memcmp(shrunk + genSlistGetHdrSize(shrunk) + 120, &sentinel, sizeof sentinel));
  EXPECT_NE(nullptr, strstr(genErrText, "Invalid pData("));

  // The header's 48 bytes and the 24 handed out need 72, so a size of 60 is refused.
  EXPECT_EQ(nullptr, genSlistModifyOffset(moved, 60, 1));
  EXPECT_STREQ("Invalid size(72/60) for gSModifyOffset()\n", genErrText);
  memset(buf.bytes + 1024, 0, 64);
  EXPECT_EQ(nullptr, genSlistModifyOffset(buf.bytes + 1024, 200, 1));
  EXPECT_EQ(0, strncmp(genErrText, "Invalid buff, mIsValid(0)", 25));
}

TEST_F(GenSlistTest, ValidityNeedsTheWholeFieldInsideTheDataArea) {
  ASSERT_EQ(1, genSlistInit(buf.bytes, 100, 2));
  // The data area runs from 48 to 100 and a field is 8 bytes: 92 ends exactly at 100, 93 one byte
  // past it, and 47 is still in the header.
  const struct {
    int at;
    int valid;
  } cases[] = {{47, 0}, {48, 1}, {92, 1}, {93, 0}, {96, 0}, {100, 0}};
  for (const auto& c : cases) EXPECT_EQ(c.valid, genSlistChkValidity(buf.bytes, buf.bytes + c.at)) << c.at;
  EXPECT_EQ(0, genSlistChkValidity(buf.bytes, nullptr));

  int len = genSlistDebug(buf.bytes, nullptr);
  EXPECT_EQ(int(strlen(genErrText)), len);
  const std::string head = "\n" + std::string(62, '=') + "\n[Debug]\n";
  EXPECT_EQ(head, std::string(genErrText, head.size()));
}
