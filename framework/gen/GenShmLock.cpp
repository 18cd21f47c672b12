#include "gen/GenShmLock.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>
#include <cstring>

#include "gen/GenErr.h"

namespace {

enum { SEM_LOCK = 0, SEM_PROCS = 1, SEM_CLOSE = 2, SEM_NUM = 3 };

union SemArg {
  int val;
  unsigned short* array;
};

// Writes a reason that quotes the system error of the failed call, and
// leaves that error in errno for the caller's own reason.
void failWithErrno(const char* fmt) {
  int err = errno;
  genErrSet(fmt, strerror(err));
  errno = err;
}

}  // namespace

int GenSem::sem_op(int semId, int amount) {
  if (amount == 0) {
    genErrSet("<sem_op()> Value is 0!!!");
    return -1;
  }
  // One record per call: threads of one process may lock side by side.
  struct sembuf op = {SEM_LOCK, short(amount), SEM_UNDO};
  int rc;
  do {
    rc = semop(semId, &op, 1);
  } while (rc == -1 && errno == EINTR);
  if (rc == -1) {
    failWithErrno("<sem_op()> semop() error(%s)");
    return -1;
  }
  return 0;
}

int GenSem::mOpen(key_t key) {
  if (key == 0 || key == key_t(-1)) return -1;
  int semId = semget(key, SEM_NUM, 0);
  if (semId == -1) {
    failWithErrno("<GenSem::mOpen()> semget() error(%s)");
    return -1;
  }
  // The process count does not wait: a set that already counts
  // IPC_SEM_MAXPROC_NUM openers refuses the next one instead of hanging it.
  struct sembuf op = {SEM_PROCS, -1, SEM_UNDO | IPC_NOWAIT};
  if (semop(semId, &op, 1) == -1) {
    failWithErrno("<GenSem::mOpen()> Can't Open semop() error(%s)");
    return -1;
  }
  return semId;
}

int GenSem::mClose(int semId) {
  struct sembuf take[3] = {{SEM_CLOSE, 0, 0}, {SEM_CLOSE, 1, SEM_UNDO}, {SEM_PROCS, 1, SEM_UNDO}};
  if (semop(semId, take, 3) == -1) {
    failWithErrno("<GenSem::mClose()> semop() error(%s)");
    return -1;
  }
  struct sembuf give = {SEM_CLOSE, -1, SEM_UNDO};
  int procs = semctl(semId, SEM_PROCS, GETVAL);
  if (procs == -1) {
    failWithErrno("<GenSem::mClose()> Can't GETVAL semctl() error(%s)");
    semop(semId, &give, 1);
    return -1;
  }
  if (procs > IPC_SEM_MAXPROC_NUM) {
    genErrSet("<GenSem::mClose()> Invalid Stats(semval > IPC_SEM_MAXPROC_NUM");
    semop(semId, &give, 1);
    return -1;
  }
  if (semop(semId, &give, 1) == -1) {
    failWithErrno("<GenSem::mClose()> Can't Unlock semop() error(%s)");
    return -1;
  }
  return 0;
}

int GenSem::mCreate(key_t key) {
  int semId = semget(key, SEM_NUM, IPC_CREAT | IPC_EXCL | 0600);
  if (semId == -1) {
    failWithErrno("<GenSem::mCreate()> semget() error(%s)");
    return -1;
  }
  unsigned short first[SEM_NUM] = {1, IPC_SEM_MAXPROC_NUM, 0};
  SemArg arg;
  arg.array = first;
  if (semctl(semId, 0, SETALL, arg) == -1) {
    failWithErrno("<GenSem::mCreate()> SETALL semctl() error(%s)");
    semctl(semId, 0, IPC_RMID);
    return -1;
  }
  return semId;
}

int GenSem::mRemove(int semId) {
  if (semctl(semId, 0, IPC_RMID) == -1) {
    failWithErrno("<GenSem::mRemove()> semctl() error(%s)");
    return -1;
  }
  return 0;
}

int GenMutex::mInit() {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return 0;
  int ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
           pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
           pthread_mutex_init(&mMutex, &attr) == 0;
  if (pthread_mutexattr_destroy(&attr) != 0) ok = 0;
  return ok;
}

namespace {

// Result of a lock call: a dead owner's lock is taken over and made
// consistent; the caller is told so that it can repair what the dead
// owner may have left half done.
int lockResult(pthread_mutex_t* m, int rc, int* ownerDied) {
  if (ownerDied) *ownerDied = 0;
  if (rc == EOWNERDEAD) {
    rc = pthread_mutex_consistent(m);
    if (rc == 0 && ownerDied) *ownerDied = 1;
  }
  if (rc != 0) {
    errno = rc;
    return 0;
  }
  return 1;
}

}  // namespace

int GenMutex::mLock(int* ownerDied) { return lockResult(&mMutex, pthread_mutex_lock(&mMutex), ownerDied); }

int GenMutex::mTryLock(int* ownerDied) { return lockResult(&mMutex, pthread_mutex_trylock(&mMutex), ownerDied); }

int GenMutex::mUnlock() {
  int rc = pthread_mutex_unlock(&mMutex);
  if (rc != 0) errno = rc;
  return rc == 0;
}

int GenMutex::mDestroy() { return pthread_mutex_destroy(&mMutex); }

int GenShmHead::mOpenSem(key_t key) {
  std::memset(static_cast<void*>(&mSem), 0, sizeof mSem);
  int semId = GenSem::mOpen(key);
  if (semId == -1) {
    int err = errno;
    genErrSet("mSem->mOpen(0x%x) Fail. err(%s)", unsigned(key), strerror(err));
    return 0;
  }
  mSem.mKey = key;
  mSem.mSemId = semId;
  mSem.mIsOpen = 1;
  mLockKind = 0;
  return 1;
}

int GenShmHead::mInitMutex() {
  if (!mMutex.mInit()) {
    genErrSet("<GenShmArray::mInit> mMutex.mInit() Fail");
    return 0;
  }
  mSem.mIsOpen = 0;
  mLockKind = 1;
  return 1;
}

int GenShmHead::mTake(int* ownerDied) {
  *ownerDied = 0;
  if (mLockKind) {
    if (mMutex.mLock(ownerDied)) return 1;
    int err = errno;
    genErrSet("mMutex.mLock() Fail. err(%s)", strerror(err));
    return 0;
  }
  // A block laid out without a lock has set id 0, which is some other
  // owner's set: locking it would stall or corrupt an unrelated program.
  if (!mSem.mIsOpen) {
    genErrSet("mSem.mLock(%d) Fail. err(no lock set up for this block)", int(mSem.mSemId));
    return 0;
  }
  if (GenSem::mLock(mSem.mSemId) == 0) return 1;
  int err = errno;
  genErrSet("mSem.mLock(%d) Fail. err(%s)", int(mSem.mSemId), strerror(err));
  return 0;
}

int GenShmHead::mGive() {
  if (mLockKind) {
    if (mMutex.mUnlock()) return 1;
    int err = errno;
    genErrSet("mMutex.mUnlock() Fail. err(%s)", strerror(err));
    return 0;
  }
  if (GenSem::mUnlock(mSem.mSemId) == 0) return 1;
  int err = errno;
  genErrSet("mSem.mUnlock(%d) Fail. err(%s)", int(mSem.mSemId), strerror(err));
  return 0;
}
