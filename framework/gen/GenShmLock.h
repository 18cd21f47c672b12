// Locks that work across the processes sharing a block: a System V
// semaphore set opened by key (GenSem) or a process-shared mutex kept in
// the block (GenMutex), and the lock part that heads every shared-block
// container (GenShmHead).
//
// The semaphore set has three semaphores: 0 is the lock (free means 1),
// 1 counts down once per opening process from IPC_SEM_MAXPROC_NUM, and 2
// serialises closings.  Lock operations carry SEM_UNDO, so a process that
// dies holding the lock gives it back.  The mutex is robust for the same
// reason: the next locker takes it over and is told that its owner died.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

#include "gen/GenShmMat.h"

constexpr int IPC_SEM_MAXPROC_NUM = 1000;

struct GenSem {
  int32_t mKey;
  int32_t mSemId;
  int32_t mIsOpen;

  // One operation of `amount` on semaphore 0 with SEM_UNDO; 0 or -1.
  static int sem_op(int semId, int amount);
  static int mLock(int semId) { return sem_op(semId, -1); }
  static int mUnlock(int semId) { return sem_op(semId, 1); }
  // Opens the existing set of the key (never creates it) and counts this
  // process in; the set id, or -1.  Keys 0 and -1 give -1 without a reason.
  static int mOpen(key_t key);
  static int mClose(int semId);
  // Creates a new set of the key (IPC_PRIVATE allowed) with its first
  // values, lock free; the set id, or -1 when it exists or fails.
  static int mCreate(key_t key);
  static int mRemove(int semId);
};

struct GenMutex {
  pthread_mutex_t mMutex;

  int mInit();
  // On failure errno holds the reason.  *ownerDied (optional) becomes 1
  // when the previous owner died holding the lock; the lock is then made
  // consistent and held by the caller.
  int mLock(int* ownerDied = nullptr);
  int mTryLock(int* ownerDied = nullptr);
  int mUnlock();
  int mDestroy();
};

// Marks a layout or constructor that sets up the mutex rather than the
// semaphore.
struct GenShmMutexTag {};
inline constexpr GenShmMutexTag genShmMutex{};

// Head of every shared-block container: carving record and lock.
struct GenShmHead {
  GenShmMat mMat;
  GenMutex mMutex;
  int32_t mLockKind;  // nonzero: mMutex; 0: mSem
  GenSem mSem;

  int mOpenSem(key_t key);
  int mInitMutex();
  // Takes the container's lock; refused when none was set up.  *ownerDied
  // as for GenMutex::mLock.
  int mTake(int* ownerDied);
  // Gives it back; on failure the reason replaces any other.
  int mGive();
};
