/*
 * Checks the containers and locks that live in shared memory: GenShmArray, GenShmUId, the GenSem
 * semaphore set and the printing of the records. Single-process tests lay a container out in an
 * anonymous shared mapping and look at its bytes, return values and error texts. The last group
 * forks, so that parent and child work on the same table under a mutex or a semaphore. One of
 * those tests kills the child while it holds the lock. A container needs its mInit with a lock
 * before the locked operations work.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gen/GenErr.h"
#include "gen/GenShmArray.h"
#include "gen/GenShmPrint.h"
#include "gen/GenShmUId.h"
#include "support/Sandbox.h"

namespace {

using ShmArray = GenShmArray<uint32_t>;
using ShmUId = GenShmUId<uint32_t>;

// A block that several processes share, as a mapped segment would be.
class SharedBlock {
 public:
  // The mapping stays shared across fork, so a child's writes reach the parent, which ordinary
  // memory would not allow. It must therefore exist before the fork.
  explicit SharedBlock(size_t size) : size_(size) {
    mem_ = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  }
  ~SharedBlock() {
    if (mem_ != MAP_FAILED) munmap(mem_, size_);
  }
  void* get() const { return mem_; }
  char* bytes() const { return static_cast<char*>(mem_); }

 private:
  size_t size_;
  void* mem_;
};

// A semaphore set of our own under a key derived from a fresh sandbox
// directory, so no other program's set is touched; removed afterwards.
class PrivateSemSet {
 public:
  PrivateSemSet() {
    // Tries one project number after another until a set can be created, since a key may already
    // be in use. ftok uses only the low 8 bits and they must not be zero, hence 1 to 255.
    for (int proj = 1; proj < 256 && id_ == -1; ++proj) {
      key_ = ftok(sandbox_.root().c_str(), proj);
      if (key_ != -1) id_ = GenSem::mCreate(key_);
    }
  }
  ~PrivateSemSet() {
    if (id_ != -1) GenSem::mRemove(id_);
  }
  key_t key() const { return key_; }
  int id() const { return id_; }

 private:
  // Must stay a member for the whole life of the set: ftok needs the directory to exist, and it is
  // made before the constructor body runs.
  TestSandbox sandbox_;
  key_t key_ = -1;
  int id_ = -1;
};

uint32_t offsetAt(const char* block, uint32_t at) {
  uint32_t v;
  // Copied rather than read through a cast pointer, so the char block can be read at any offset.
  memcpy(&v, block + at, sizeof v);
  return v;
}

}  // namespace

// Sizes follow this host: a 128-byte header (carving record, 40-byte
// mutex, semaphore record and nine words), 4-byte offsets, 12-byte elements.
TEST(GenShmLayout, ArrayOfTenNeedsItsSizeAndIsCarvedContiguously) {
  SharedBlock block(4096);
  uint32_t needed = 0;
  // 128 for the header, 10 * 4 for the offsets and 10 * 12 for the elements make 288.
  EXPECT_EQ(288u, ShmArray::mNeededSize(10));
  EXPECT_EQ(0, ShmArray::mInit(block.get(), 287, 10, 0, &needed));
  EXPECT_STREQ("too small assigned shm (288)/(287)", genErrText);
  EXPECT_EQ(0u, needed);
  // Fills the block with a known byte, so the checks below can tell what mInit zeroed from what it
  // left alone.
  memset(block.get(), 0x5a, 4096);
  ASSERT_EQ(1, ShmArray::mInit(block.get(), 300, 10, 77, &needed));
  EXPECT_EQ(288u, needed);
  ShmArray* a = ShmArray::mAt(block.get());
  EXPECT_EQ(128u, a->mArrayOffset);
  // The offset table holds distances from the start of the block, not addresses, so they mean the
  // same wherever a process maps it. Element 0 follows the table at 128 + 40, and element 9 starts
  // at 168 + 9 * 12 = 276 and ends at 288.
  EXPECT_EQ(168u, offsetAt(block.bytes(), 128));      // element 0
  EXPECT_EQ(276u, offsetAt(block.bytes(), 128 + 36)); // element 9
  EXPECT_EQ(0, block.bytes()[299]);                   // the whole assigned size is zeroed
  EXPECT_EQ(0x5a, block.bytes()[300]);
  EXPECT_EQ(0, a->mIsValid);  // no lock yet
  EXPECT_EQ(77, a->mCallerValue);

  EXPECT_EQ(0, GenShmMat::mInit(block.get(), 30));
  // The -6 is 30 less 36. A size of 36 is accepted and leaves the 4 bytes beyond 32 that
  // mTotSlistSize reports.
  EXPECT_STREQ("Invalid size(-6/30/32) for mInit()\n", genErrText);
  ASSERT_EQ(1, GenShmMat::mInit(block.get(), 36));
  EXPECT_EQ(4u, static_cast<GenShmMat*>(block.get())->mTotSlistSize);
}

TEST(GenShmLayout, LockedOperationsRefuseABlockWithoutALock) {
  SharedBlock block(4096);
  ASSERT_EQ(1, ShmArray::mInit(block.get(), 4096, 4, 0, nullptr));
  uint32_t v = 1;
  // Semaphore set 0 belongs to whichever program made it first.
  EXPECT_EQ(nullptr, ShmArray::mAt(block.get())->mSet(&v));
  EXPECT_STREQ("mSem.mLock(0) Fail. err(no lock set up for this block)", genErrText);
  ASSERT_EQ(1, ShmUId::mInit(block.get(), 4096, 1, 4, 0, nullptr));
  int32_t uid;
  EXPECT_EQ(nullptr, ShmUId::mAt(block.get())->mSet(&uid, &v));
}

TEST(GenShmArrayOps, LowestFreeIndexAndFullArray) {
  SharedBlock block(4096);
  ASSERT_EQ(1, ShmArray::mInit(block.get(), genShmMutex, 4096, 4, 0, nullptr));
  ShmArray* a = ShmArray::mAt(block.get());
  ASSERT_EQ(1, a->mIsValid);
  uint32_t v = 42;
  // Takes the last index first, so that the stores without an index must fill 0, 1 and 2 and then
  // find the array full instead of going past 3.
  ASSERT_NE(nullptr, a->mISet(&v, 3, nullptr, 0));
  EXPECT_EQ(nullptr, a->mPreISet(3, nullptr, 0));
  EXPECT_STREQ("Already Used idx(3)", genErrText);
  EXPECT_EQ(nullptr, a->mPreISet(4, nullptr, 0));
  EXPECT_STREQ("Out of Range (4)/(0,4)", genErrText);
  for (uint32_t want = 0; want < 3; ++want) {
    uint32_t idx = 99;
    ASSERT_NE(nullptr, a->mPreSet(&idx, nullptr));
    EXPECT_EQ(want, idx);
  }
  uint32_t idx;
  EXPECT_EQ(nullptr, a->mPreSet(&idx, nullptr));
  EXPECT_STREQ("Array is Full. mMinEmptyId(4)==mMaxEleNum(4)", genErrText);
  // Counting anew from the used flags must come to the same full state, so the next store fails
  // with the same text.
  a->mRecount();
  EXPECT_EQ(nullptr, a->mSet(&v));
  EXPECT_STREQ("Array is Full. mMinEmptyId(4)==mMaxEleNum(4)", genErrText);

  EXPECT_EQ(1, a->mReset(1));
  EXPECT_EQ(1, a->mReset(3));
  EXPECT_EQ(3u, a->mHighWaterId);
  EXPECT_EQ(0, a->mReset(3));
  EXPECT_STREQ("mArray[3] is not used", genErrText);
  uint32_t* slot = nullptr;
  EXPECT_EQ(0, a->mFind(9, &slot));
  EXPECT_STREQ("out of boundary (9)/(4)", genErrText);
  // A null value is refused and takes no element: the store after it still gets index 1, the
  // lowest free one.
  EXPECT_EQ(nullptr, a->mSet(nullptr));
  ASSERT_NE(nullptr, a->mSet(&v, nullptr, &idx));
  EXPECT_EQ(1u, idx);
  std::vector<uint32_t> seen;
  a->mRewind();
  while (a->mNext(&slot, &idx)) seen.push_back(idx);
  EXPECT_EQ(std::vector<uint32_t>({0, 1, 2}), seen);
}

TEST(GenShmUIdOps, IdsFromTheLowestUidCyclically) {
  SharedBlock block(4096);
  // The lowest uid is 100 and there are 3 elements, so the valid uids are 100 to 102.
  ASSERT_EQ(1, ShmUId::mInit(block.get(), genShmMutex, 4096, 100, 3, 0, nullptr));
  ShmUId* t = ShmUId::mAt(block.get());
  uint32_t v = 5;
  int32_t uid = 0;
  for (int32_t want : {100, 101, 102}) {
    ASSERT_NE(nullptr, t->mSet(&uid, &v));
    EXPECT_EQ(want, uid);
  }
  EXPECT_EQ(nullptr, t->mSet(&uid, &v));
  EXPECT_STREQ("Max Hold Num Over (3)/(3)", genErrText);
  EXPECT_EQ(1, t->mReset(101));
  // With the other two held, the search goes round past 102 and finds the one that was freed.
  ASSERT_NE(nullptr, t->mSet(&uid, &v));
  EXPECT_EQ(101, uid);

  EXPECT_EQ(0, t->mISet(103, &v, nullptr, 0));
  // mISet reports the distance from the lowest uid, 103 - 100 = 3, and -1 for uid 99. mFind below
  // reports the uid itself with the valid range.
  EXPECT_STREQ("Out of Range uid(3)", genErrText);
  EXPECT_EQ(0, t->mISet(99, &v, nullptr, 0));
  EXPECT_STREQ("Out of Range uid(-1)", genErrText);
  EXPECT_EQ(0, t->mISet(100, &v, nullptr, 0));
  EXPECT_STREQ("Already Used uid(100)", genErrText);
  uint32_t* slot = nullptr;
  EXPECT_EQ(0, t->mFind(104, &slot));
  EXPECT_STREQ("Out of Range uid(104)/(100,102)", genErrText);
  uint32_t w = 9;
  EXPECT_EQ(1, t->mModify(102, &w));
  ASSERT_EQ(1, t->mFind(102, &slot));
  EXPECT_EQ(9u, *slot);
  EXPECT_EQ(1, t->mResetAll());
  EXPECT_EQ(0u, t->mHoldNum);
  EXPECT_EQ(0, t->mReset(100));
  EXPECT_STREQ("Not Used", genErrText);
}

TEST(GenSem, OperationsRefuseBadInputAndCloseCountsBack) {
  snprintf(genErrText, GEN_ERR_TEXT_SIZE, "earlier");
  // Keys 0 and -1 are refused without writing a reason, so the earlier text stays. A caller cannot
  // rely on genErrText here.
  EXPECT_EQ(-1, GenSem::mOpen(0));
  EXPECT_EQ(-1, GenSem::mOpen(-1));
  EXPECT_STREQ("earlier", genErrText);
  EXPECT_EQ(-1, GenSem::sem_op(0, 0));
  EXPECT_STREQ("<sem_op()> Value is 0!!!", genErrText);

  PrivateSemSet set;
  ASSERT_NE(-1, set.id());
  int id = GenSem::mOpen(set.key());
  ASSERT_EQ(set.id(), id);
  // Semaphore 1 starts at the maximum and each opening takes one, so the maximum less its value is
  // the number of openings. Creating the set does not count as one.
  EXPECT_EQ(IPC_SEM_MAXPROC_NUM - 1, semctl(id, 1, GETVAL));
  EXPECT_EQ(0, GenSem::mClose(id));
  EXPECT_EQ(IPC_SEM_MAXPROC_NUM, semctl(id, 1, GETVAL));
  EXPECT_EQ(-1, GenSem::mClose(id));  // one closing more than openings
  EXPECT_STREQ("<GenSem::mClose()> Invalid Stats(semval > IPC_SEM_MAXPROC_NUM", genErrText);
  // The refused closing must release semaphore 2 on its way out, or the next process to open or
  // close the set would wait for ever.
  EXPECT_EQ(0, semctl(id, 2, GETVAL));  // the closing lock was given back

  // A layout whose set cannot be opened leaves the container unusable.
  key_t key = set.key();
  // The key is kept from before the removal, so it is well formed but no longer leads to a set.
  SharedBlock block(4096);
  ASSERT_EQ(0, GenSem::mRemove(set.id()));
  EXPECT_EQ(0, ShmArray::mInit(block.get(), key, 4096, 4, 0, nullptr));
  // Only the start is compared, because the key printed after it differs from run to run.
  EXPECT_EQ(0, strncmp(genErrText, "mSem->mOpen(0x", 14));
  EXPECT_EQ(0, ShmArray::mAt(block.get())->mIsValid);
}

TEST(GenShmPrint, RecordsPrintIndentedAndKeepTheInnermostReason) {
  char buff[2048];
  GenShmChgdVal val{16, 8};
  // The result is the number of characters written, without the closing zero: 24 + 24 + 20 = 68.
  ASSERT_EQ(68, val.mPrint(buff, sizeof buff, 0));
  EXPECT_STREQ("<GenShmChgdVal::mPrint>\n     mOffset = 0x10(16)\n     mSize = 0x8(8)\n", buff);

  // A print writes its reason only where the text is empty, so that an inner reason survives the
  // outer prints. The text must therefore be cleared before a reason is expected.
  genErrText[0] = '\0';
  EXPECT_EQ(0, val.mPrint(buff, 80, 0));
  // 80 bytes are refused although the whole text needs 68, so a buffer must have room to spare
  // beyond the text.
  EXPECT_STREQ("<mPrint> Exceed buffLen(80) at mSize", genErrText);
  snprintf(genErrText, GEN_ERR_TEXT_SIZE, "earlier");
  EXPECT_EQ(0, val.mPrint(buff, 40, 0));
  EXPECT_STREQ("earlier", genErrText);

  GenShmChgInfo info{};
  info.mTable = 3;
  genErrText[0] = '\0';
  int n = info.mPrint(buff, sizeof buff, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(size_t(n), strlen(buff));
  // Each level indents by five spaces: the nested record's title has five and its fields ten.
  EXPECT_NE(nullptr, strstr(buff, "     mChgdInfo Index =   16\n     <GenShmChgdVal::mPrint>\n          mOffset"));
  EXPECT_EQ(0, info.mPrint(buff, 400, 0));  // runs out inside a nested print
  EXPECT_EQ(0, strncmp(genErrText, "<mPrint> Exceed buffLen(", 24));

  GenBaseObj obj{};
  obj.baseInt = 255;
  ASSERT_GT(obj.mPrint(buff, sizeof buff, 1), 0);
  EXPECT_NE(nullptr, strstr(buff, "          baseInt = 0xFF(255)\n"));
  EXPECT_EQ(0, obj.mPrint(nullptr, 10, 0));
  EXPECT_STREQ("<GenBaseObj::mPrint> buff is NULL", genErrText);
}

// Two processes over one shared block, under each kind of lock.
enum class LockKind { Mutex, Sem };

class GenShmTwoProcesses : public ::testing::TestWithParam<LockKind> {
 protected:
  static constexpr uint32_t ELEMENTS = 4;
  // The block and the set are built anew for each test, so nothing a killed child left behind
  // reaches the next one.
  SharedBlock block{4096};
  PrivateSemSet sems;
  ShmUId* table = nullptr;

  void SetUp() override {
    // The alarm belongs to this process and is not inherited by fork, so it limits the parent,
    // which waits for the child.
    alarm(60);  // a deadlock ends the program instead of hanging the run
    if (GetParam() == LockKind::Mutex) {
      ASSERT_EQ(1, ShmUId::mInit(block.get(), genShmMutex, 4096, 1, ELEMENTS, 0, nullptr));
    } else {
      ASSERT_NE(-1, sems.id()) << genErrText;
      key_t key = sems.key();
      ASSERT_EQ(1, ShmUId::mInit(block.get(), key, 4096, 1, ELEMENTS, 0, nullptr)) << genErrText;
    }
    table = ShmUId::mAt(block.get());
  }
  void TearDown() override { alarm(0); }

  // Number of set/reset pairs that failed.
  static int setResetPairs(ShmUId* t, int pairs) {
    int failed = 0;
    uint32_t v = uint32_t(getpid());
    for (int i = 0; i < pairs; ++i) {
      int32_t uid;
      // A uid is given back before the next is asked for, so two processes hold at most 2 of the 4
      // elements and a full table cannot be the cause of a failure.
      if (t->mSet(&uid, &v) == nullptr || t->mReset(uid) != 1) ++failed;
    }
    return failed;
  }
};

TEST_P(GenShmTwoProcesses, SetResetPairsOfBothEndWithNothingUsed) {
  pid_t child = fork();
  ASSERT_NE(-1, child);
  // The child leaves with _exit so that it neither runs the rest of the tests nor flushes output
  // copied from the parent. The count is reduced to 0 or 1, since an exit status keeps only 8
  // bits.
  if (child == 0) _exit(setResetPairs(table, 10000) == 0 ? 0 : 1);
  EXPECT_EQ(0, setResetPairs(table, 10000)) << genErrText;
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Without working locks, two updates of the count could overlap and lose one, which would leave
  // a value other than 0 after the 20000 pairs.
  EXPECT_EQ(0u, table->mHoldNum);
  for (int32_t uid = 1; uid <= int32_t(ELEMENTS); ++uid) EXPECT_EQ(0, table->mIsUsed(uid));
}

TEST_P(GenShmTwoProcesses, HolderKilledInsideTheLockDoesNotStopTheOther) {
  // The pipe tells the parent that the child holds the lock. A kill before that point would test
  // nothing.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    int ok = GetParam() == LockKind::Mutex ? table->mHead.mMutex.mLock()
                                           : GenSem::mLock(table->mHead.mSem.mSemId) == 0;
    // Half an operation: an element marked used but not counted.
    ShmUId::Ele* ele = nullptr;
    table->mFindEle(2, &ele);
    ele->mUsed = 1;
    char c = ok ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    // Holds the lock until the kill arrives, without ever reaching an unlock.
    pause();
    _exit(0);
  }
  // With the parent's writing end closed, a child that dies early ends the read with 0 instead of
  // leaving it waiting.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(1, read(ready[0], &c, 1));
  close(ready[0]);
  ASSERT_EQ('y', c);
  kill(child, SIGKILL);
  int status = 0;
  // Waiting until the child is gone makes sure that its lock is really left behind by a dead
  // holder when mSet asks for it.
  ASSERT_EQ(child, waitpid(child, &status, 0));

  uint32_t v = 1;
  int32_t uid = 0;
  ASSERT_NE(nullptr, table->mSet(&uid, &v)) << genErrText;
  EXPECT_EQ(1, uid);
  // The mutex tells the next holder that its owner died, and the count is
  // rebuilt from the used flags; a semaphore only gives the lock back.
  EXPECT_EQ(GetParam() == LockKind::Mutex ? 2u : 1u, table->mHoldNum);
  EXPECT_EQ(1, table->mReset(uid));
}

INSTANTIATE_TEST_SUITE_P(Locks, GenShmTwoProcesses, ::testing::Values(LockKind::Mutex, LockKind::Sem),
                         [](const ::testing::TestParamInfo<LockKind>& info) {
                           // Gives each lock kind a readable test name. Test names allow only
                           // letters, digits and underscores in such a suffix.
                           return info.param == LockKind::Mutex ? "Mutex" : "Semaphore";
                         });
