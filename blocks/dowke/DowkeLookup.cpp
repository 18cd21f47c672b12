// Finding a load entry in the block table, and the hooks that only trace.
#include "DowkeMsg.h"
#include "DowkeState.h"
#include "cm/CmFuncTrace.h"

namespace {

// The first entry, sections 0-19 in order, for which match(i, k) holds.
template <typename Match>
bool dowkeFindFirst(Match match, int32_t* i, int32_t* k) {
  // Duplicates resolve to the lowest section, then the lowest entry. The predicate runs only for
  // entries below dowkeEntryCount(s), so it can index blkEntry and dowkeLoad without a range check
  // of its own.
  for (int32_t s = 0; s < MAX_SECTION; ++s) {
    for (int32_t e = 0; e < dowkeEntryCount(s); ++e) {
      if (!match(s, e)) continue;
      *i = s;
      *k = e;
      return true;
    }
  }
  return false;
}

}  // namespace

int FN_FindEntryByEnt(uint32_t entId, int32_t* i, int32_t* k) {
  // Without this test an entry whose entityID is 0 would count as a hit.
  if (entId == 0) return 0;
  return dowkeFindFirst([entId](int32_t s, int32_t e) { return dowkeLoad(s, e).blk.entityID == entId; }, i, k);
}

int FN_FindEntryByPid(pid_t pid, int32_t* i, int32_t* k) {
  // Zero and negative values, which waitpid can return, name no single process; 0 would otherwise
  // match an entry whose mPid is 0.
  if (pid <= 0) return 0;
  return dowkeFindFirst([pid](int32_t s, int32_t e) { return blkEntry[s][e].mPid == pid; }, i, k);
}

int FN_FindEntryByPidCfg(pid_t pid, SwcLoadInfo** load) {
  int32_t i = 0, k = 0;
  if (!FN_FindEntryByPid(pid, &i, &k)) return 0;
  *load = &dowkeLoad(i, k);
  return 1;
}

// Compares the blkID field itself, so unlike FN_FindEntryByBlkId it neither masks the argument nor
// refuses 0.
int FN_FindEntryByLoadId(int32_t blkId, int32_t* i, int32_t* k) {
  return dowkeFindFirst([blkId](int32_t s, int32_t e) { return dowkeLoad(s, e).blk.blkID == blkId; }, i, k);
}

// The wanted block id is the low 16 bits of the argument, but it is compared with bits 8-23 of
// entityID: id 0x23 finds entityID 0x00002305. Passing that whole entity id would search for
// 0x2305 instead.
int FN_FindEntryByBlkId(uint32_t id, int32_t* i, int32_t* k) {
  uint32_t blkId = id & 0xFFFFu;
  if (blkId == 0) return 0;
  return dowkeFindFirst(
      [blkId](int32_t s, int32_t e) { return ((dowkeLoad(s, e).blk.entityID >> 8) & 0xFFFFu) == blkId; }, i, k);
}

int FN_FindEntryByBlkId(uint32_t id, SwcLoadInfo** load) {
  int32_t i = 0, k = 0;
  if (!FN_FindEntryByBlkId(id, &i, &k)) return 0;
  *load = &dowkeLoad(i, k);
  return 1;
}

// Severity comes from the load table and the state from blkEntry, where OAMS_nfProcChanged sets
// it. Anything other than REMOTE_STATUS_UP counts as not loaded, not just REMOTE_STATUS_DOWN.
int FN_FindCriNotLoaded(int32_t* i, int32_t* k) {
  return dowkeFindFirst(
      [](int32_t s, int32_t e) {
        return dowkeLoad(s, e).severity == SWC_SEV_CRI && blkEntry[s][e].mRemoteStatus != REMOTE_STATUS_UP;
      },
      i, k);
}

int FN_FindMajNotLoaded(int32_t* i, int32_t* k) {
  return dowkeFindFirst(
      [](int32_t s, int32_t e) {
        return dowkeLoad(s, e).severity == SWC_SEV_MAJ && blkEntry[s][e].mRemoteStatus != REMOTE_STATUS_UP;
      },
      i, k);
}

void StsChgLdngBlk() { CmFuncTrace trace("StsChgLdngBlk", __FILE__, __LINE__); }

void StsChgLdngBlk(const char* status, int32_t i, int32_t k) {
  (void)status;
  (void)i;
  (void)k;
  StsChgLdngBlk();
}

void PrnAlmBlk(int32_t kind, int32_t i, int32_t k, int32_t value) {
  (void)kind;
  (void)i;
  (void)k;
  (void)value;
  CmFuncTrace trace("PrnAlmBlk", __FILE__, __LINE__);
}

void PrnAlmBlk_All() { CmFuncTrace trace("PrnAlmBlk_All", __FILE__, __LINE__); }

void PrnAlmHa() { CmFuncTrace trace("PrnAlmHa", __FILE__, __LINE__); }

void PrnStatus(int32_t, int32_t, int32_t, int32_t) { CmFuncTrace trace("PrnStatus", __FILE__, __LINE__); }

void PrnFault(int32_t, int32_t, int32_t, int32_t) { CmFuncTrace trace("PrnFault", __FILE__, __LINE__); }

// No queue is touched: the result is a constant, 1 here and in dowkeQueueExpire but 0 in
// dowkeDeleteQueueItem.
int dowkeInsertQueueItem() {
  CmFuncTrace trace("dowkeInsertQueueItem", __FILE__, __LINE__);
  return 1;
}

int dowkeDeleteQueueItem() {
  CmFuncTrace trace("dowkeDeleteQueueItem", __FILE__, __LINE__);
  return 0;
}

int dowkeQueueExpire() {
  CmFuncTrace trace("dowkeQueueExpire", __FILE__, __LINE__);
  return 1;
}
