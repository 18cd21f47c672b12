/*
 * Watches for sockets whose receive or send queue stays filled, and warns, logs or kills the
 * owning process as the count of such checks grows. Each timer tick runs nsInfoCheck, which lists
 * the sockets, enters their queue sizes into nsInfoTbl by inode and lets nsInfoCheckProc count,
 * drop drained records and compare the counts with the ticks in nsCfg. A notice puts the owner's
 * descriptor number into a second index, through which ProcSocketBusy finds the record when the
 * block answers. Tables and hashes must change together, since the hashes hold pointers into
 * nsInfoTbl and nsBlockNames. Call nsInfoInit first, then nsInfoReadCfg, then nsInfoStart.
 */
#include "DowkeSockWatch.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "DowkeMsg.h"
#include "DowkeState.h"
#include "ce/CeConn.h"
#include "ce/CeMsg.h"
#include "cm/CmFuncTrace.h"
#include "gen/GenBoardPath.h"
#include "gen/GenKeyHash.h"
#include "ucfg/UCfg.h"
#include "ucfg/UStr.h"
#include "ulog/ULog.h"

nsInfo nsInfoTbl[NS_INFO_MAX];
NsCfg nsCfg;
char nsBlockNames[NS_BLOCK_MAX][NS_BLOCK_NAME_SIZE];
int32_t nsBlockCount = 0;

namespace {

constexpr char NS_CFG_FILE[] = "/GW/config/ETC_CONFIG.ini";
constexpr char NS_CFG_SECTION[] = "DOWKE";
constexpr char NS_CFG_DELIMS[] = " \t";
constexpr uint32_t NS_HASH_BUCKETS = 127;
constexpr uint32_t NS_HASH_LOAD = 4;
constexpr uint32_t NS_HASH_GROW = 127;
constexpr int NS_EVENT_TEXT_SIZE = 256;
constexpr int NS_NAME_SIZE = 100;

// The descriptor index: the owner's process and its descriptor number.
struct NsSockKey {
  int32_t pid;
  int32_t sockId;
};

GenKeyHash<nsInfo*> nsInfoInodeHash(4, nullptr, NS_HASH_BUCKETS, NS_HASH_LOAD, NS_HASH_GROW);
GenKeyHash<nsInfo*> nsInfoSockHash(sizeof(NsSockKey), nullptr, NS_HASH_BUCKETS, NS_HASH_LOAD, NS_HASH_GROW);
GenKeyHash<char*> nsBlockHash(NS_BLOCK_NAME_SIZE, nullptr, NS_HASH_BUCKETS, NS_HASH_LOAD, NS_HASH_GROW);

NsSocketLine nsLines[NS_INFO_MAX];

const char* nsSwitchText(int32_t on) { return on ? "ENABLE" : "DISABLE"; }

// The hash is set up for keys of NS_BLOCK_NAME_SIZE bytes, so the bytes behind the name are
// zeroed; leftovers there would make equal names differ.
void nsBlockKey(const char* name, char* key) {
  memset(key, 0, NS_BLOCK_NAME_SIZE);
  uStrLCopy(key, name, NS_BLOCK_NAME_SIZE);
}

NsSockKey nsSockKeyOf(int32_t pid, int32_t sockId) {
  NsSockKey key;
  memset(&key, 0, sizeof key);
  key.pid = pid;
  key.sockId = sockId;
  return key;
}

struct NsIntKey {
  const char* key;
  int32_t* value;
  int32_t def;
  bool isSwitch;
  int32_t least;  // values below it keep the default
};

void nsReadInt(const std::string& path, const NsIntKey& k) {
  int32_t v = k.def;
  uCfgGetInt(path.c_str(), NS_CFG_SECTION, k.key, &v, NS_CFG_DELIMS);
  if (k.isSwitch) v = v != 0 ? 1 : 0;
  // A value that is too low is replaced by the default, not raised to the least: an interval of 0
  // becomes 5, not 1. The least of 1 for the renotify tick keeps nsNoticeDue from dividing by
  // zero.
  if (!k.isSwitch && v < k.least) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] DOWKE->%s : %d refused (below %d), %d kept", "nsInfoReadCfg", k.key, v,
         k.least, k.def);
    v = k.def;
  }
  *k.value = v;
  if (k.isSwitch)
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] DOWKE->%s : %s", "nsInfoReadCfg", k.key, nsSwitchText(v));
  else
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] DOWKE->%s : %d", "nsInfoReadCfg", k.key, v);
}

// Replaces the registered names by the configured ones. When the field cannot be read, the names
// registered before stay in force.
void nsReadBlockList(const std::string& path) {
  UCfgStrList tokens;
  if (!uCfgGetField(path.c_str(), NS_CFG_SECTION, "SOCKET_BUFFER_KVRE_REGD_BLOCK_LIST", &tokens, NS_CFG_DELIMS))
    return;
  // The hash entries must go first, because their keys are built from the name text that the
  // memset then clears.
  for (int i = 0; i < NS_BLOCK_MAX; ++i) nsBlockDelete(nsBlockNames[i]);
  memset(nsBlockNames, 0, sizeof nsBlockNames);
  nsBlockCount = 0;
  for (GenListNode<GenStrHolder*>* n = tokens.mHead; n != nullptr; n = n->mNext) {
    const char* token = n->mVal != nullptr && n->mVal->mStr != nullptr ? n->mVal->mStr : "";
    // Tokens beyond the table are still walked, so that each refused name shows up in the log.
    if (nsBlockCount >= NS_BLOCK_MAX) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] DOWKE->SOCKET_BUFFER_KVRE_REGD_BLOCK_LIST(%03d) : %s (FAIL)", "nsInfoReadCfg",
           nsBlockCount, token);
      continue;
    }
    uStrLCopy(nsBlockNames[nsBlockCount], token, NS_BLOCK_NAME_SIZE);
    if (nsBlockAdd(nsBlockNames[nsBlockCount])) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] DOWKE->SOCKET_BUFFER_KVRE_REGD_BLOCK_LIST(%03d) : %s", "nsInfoReadCfg",
           nsBlockCount, token);
      ++nsBlockCount;
    } else {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] DOWKE->SOCKET_BUFFER_KVRE_REGD_BLOCK_LIST(%03d) : %s (FAIL)", "nsInfoReadCfg",
           nsBlockCount, token);
      // The count stays, so the next token reuses this slot. A name listed twice ends here too, as
      // nsBlockAdd refuses duplicates.
      nsBlockNames[nsBlockCount][0] = '\0';
    }
  }
}

// Who owns a record's socket this pass.
struct NsOwner {
  bool known = false;
  bool registered = false;
  uint32_t entityId = 0;
  char name[NS_NAME_SIZE] = "";
  bool nameRead = false;
};

// An owner is known when its pid belongs to a load entry. Otherwise known and registered stay
// false and the name is left for nsNameOf to read from /proc when it is needed.
NsOwner nsOwnerOf(const nsInfo* info) {
  NsOwner owner;
  int32_t i = 0, k = 0;
  if (info->pid > 0 && FN_FindEntryByPid(pid_t(info->pid), &i, &k)) {
    const SwcLoadInfo& load = dowkeLoad(i, k);
    owner.known = true;
    owner.entityId = load.blk.entityID;
    uStrLCopy(owner.name, load.blk.blkName, sizeof owner.name);
    owner.nameRead = true;
    owner.registered = nsBlockFind(load.blk.blkName) != 0;
  }
  return owner;
}

const char* nsNameOf(NsOwner* owner, const nsInfo* info) {
  if (!owner->nameRead) {
    FN_ProcName(pid_t(info->pid), owner->name, sizeof owner->name);
    owner->nameRead = true;
  }
  return owner->name;
}

// Both terms need a known owner, since registered is set only for one. A notice therefore never
// goes out with the entity id 0 of an unknown owner.
bool nsNoticeEligible(const NsOwner& o) {
  return (nsCfg.allBlock && o.known) || (nsCfg.regdBlock && o.registered);
}

bool nsActionEligible(const NsOwner& o) { return nsNoticeEligible(o) || (nsCfg.unknownBlock && !o.known); }

bool nsNoticeDue(uint32_t count) {
  uint32_t tick = uint32_t(nsCfg.notifyTick);
  // Due at the notify tick and then at every renotify tick: with 60 and 12 that is at 60, 72, 84
  // and so on. The first test keeps the unsigned subtraction from wrapping.
  return count >= tick && (count - tick) % uint32_t(nsCfg.renotifyTick) == 0;
}

void nsNotify(nsInfo* info, NsOwner* owner) {
  ULOG(ULOG_WARN, ULOG_CAT_APP, "PROCESS[%s %d] : NOTIFY? (socket buffer is used for a long time)",
       nsNameOf(owner, info), info->pid);
  if (!nsCfg.notifyEnable || !nsNoticeEligible(*owner)) return;
  // Looked up once per record. A failed lookup leaves -1, which is not 0, so /proc is not searched
  // again at the next notice.
  if (info->sockId == 0) {
    info->sockId = nsInfoGetSocket(pid_t(info->pid), uint32_t(info->inode));
    nsInfoUpdateSockId(info);
  }
  // The counts are turned into seconds: 60 checks at an interval of 5 are reported as 300.
  const uint32_t words[5] = {uint32_t(info->sockId), uint32_t(info->recvQ),
                             uint32_t(info->recvQCnt) * uint32_t(nsCfg.interval), uint32_t(info->sendQ),
                             uint32_t(info->sendQCnt) * uint32_t(nsCfg.interval)};
  dowkeSendWords(OAMS_nfLongTimeUsingSocketBuffer, owner->entityId, words, 5);
  uint32_t kill = uint32_t(nsCfg.killTick);
  // Below the kill tick each notice asks for a new answer. From the kill tick on the flag is kept,
  // or the notice at count 120 would wipe out an answer given after 108 just before nsKill tests
  // it in the same check.
  if (uint32_t(info->recvQCnt) < kill && uint32_t(info->sendQCnt) < kill) info->busy = 0;
}

void nsEvent(nsInfo* info, NsOwner* owner) {
  ULOG(ULOG_WARN, ULOG_CAT_APP, "PROCESS[%s %d] : EVENT? (socket buffer is used for a long time)",
       nsNameOf(owner, info), info->pid);
  uint32_t tick = uint32_t(nsCfg.eventTick);
  // nsInfoCheckProc calls this at every check past the tick; the equality limits the event to the
  // check in which a queue's count reaches it.
  bool exact = uint32_t(info->recvQCnt) == tick || uint32_t(info->sendQCnt) == tick;
  if (!nsCfg.eventEnable || !nsActionEligible(*owner) || !exact) return;
  char text[NS_EVENT_TEXT_SIZE];
  snprintf(text, sizeof text, "PROCESS[%s %d]: socket buffer is used for a long time", nsNameOf(owner, info),
           info->pid);
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "SEND EVENT(STATUS) TO GUI: %s", text);
}

void nsKill(nsInfo* info, NsOwner* owner) {
  const char* name = nsNameOf(owner, info);
  ULOG(ULOG_WARN, ULOG_CAT_APP, "PROCESS[%s %d] : KILL? (socket buffer is used for a long time)", name, info->pid);
  // Sockets of processes that are no loaded block are only killed when
  // SOCKET_BUFFER_CHECK_UNKNOWN_BLOCK asks for it (off by default).
  if (!nsCfg.killEnable || info->busy || !nsActionEligible(*owner)) return;
  ULOG(ULOG_CRIT, ULOG_CAT_APP, "PROCESS[%s %d] : KILLED (socket buffer is used for a long time)", name, info->pid);
  // The record is not removed here. Once the socket is missing from a listing its sizes count as 0
  // and nsInfoCheckProc drops it.
  kill(pid_t(info->pid), SIGKILL);
}

// Counts a queue: non-empty and not shrinking counts on, else starts over.
void nsCount(int32_t* prev, int32_t* cur, int32_t* count) {
  // Sizes of 100, 100 and 50 in successive checks give counts of 1, 2 and 0. The comparison is
  // unsigned because the kernel's queue words are 32-bit unsigned values kept in signed fields.
  if (*cur != 0 && uint32_t(*cur) >= uint32_t(*prev))
    ++*count;
  else
    *count = 0;
  *prev = *cur;
  *cur = 0;
}

}  // namespace

// Empties the tables and sets the hashes up anew. nsCfg is untouched, but the registered names are
// lost until nsInfoReadCfg runs again.
int nsInfoInit() {
  CmFuncTrace trace("nsInfoInit", __FILE__, __LINE__);
  memset(nsInfoTbl, 0, sizeof nsInfoTbl);
  memset(nsBlockNames, 0, sizeof nsBlockNames);
  nsBlockCount = 0;
  nsInfoInodeHash.mInit(4, nullptr, NS_HASH_BUCKETS, NS_HASH_LOAD, NS_HASH_GROW);
  nsInfoSockHash.mInit(sizeof(NsSockKey), nullptr, NS_HASH_BUCKETS, NS_HASH_LOAD, NS_HASH_GROW);
  nsBlockHash.mInit(NS_BLOCK_NAME_SIZE, nullptr, NS_HASH_BUCKETS, NS_HASH_LOAD, NS_HASH_GROW);
  return 1;
}

int nsInfoReadCfg() {
  CmFuncTrace trace("nsInfoReadCfg", __FILE__, __LINE__);
  std::string path = genBoardPathStr(NS_CFG_FILE);
  // With these defaults the first notice and the event fall due after 60 checks of 5 s, or 300 s,
  // and the kill after 120, or 600 s. A negative tick is compared as unsigned, so -1 becomes
  // 4294967295, which a 32-bit signed count cannot reach.
  const NsIntKey keys[] = {
      {"SOCKET_BUFFER_CHECK_INTERVAL", &nsCfg.interval, 5, false, 1},
      {"SOCKET_BUFFER_CHECK_KVRE_ALL_BLOCK", &nsCfg.allBlock, 0, true, 0},
      {"SOCKET_BUFFER_CHECK_KVRE_REGD_BLOCK", &nsCfg.regdBlock, 1, true, 0},
      {"SOCKET_BUFFER_CHECK_UNKNOWN_BLOCK", &nsCfg.unknownBlock, 0, true, 0},
      {"SOCKET_BUFFER_NOTIFY_ENABLE", &nsCfg.notifyEnable, 0, true, 0},
      {"SOCKET_BUFFER_EVENT_ENABLE", &nsCfg.eventEnable, 0, true, 0},
      {"SOCKET_BUFFER_KILL_ENABLE", &nsCfg.killEnable, 0, true, 0},
      {"SOCKET_BUFFER_NOTIFY_TICK", &nsCfg.notifyTick, 60, false, INT32_MIN},
      {"SOCKET_BUFFER_RENOTIFY_TICK", &nsCfg.renotifyTick, 12, false, 1},
      {"SOCKET_BUFFER_EVENT_TICK", &nsCfg.eventTick, 60, false, INT32_MIN},
      {"SOCKET_BUFFER_KILL_TICK", &nsCfg.killTick, 120, false, INT32_MIN},
  };
  for (const NsIntKey& k : keys) nsReadInt(path, k);
  nsReadBlockList(path);
  return 1;
}

int nsBlockFind(const char* name) {
  char key[NS_BLOCK_NAME_SIZE];
  nsBlockKey(name != nullptr ? name : "", key);
  char** found = nullptr;
  return nsBlockHash.mFind(key, found) ? 1 : 0;
}

int nsBlockAdd(const char* name) {
  CmFuncTrace trace("nsBlockAdd", __FILE__, __LINE__);
  if (name == nullptr) return 0;
  char key[NS_BLOCK_NAME_SIZE];
  nsBlockKey(name, key);
  if (nsBlockFind(name)) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "Already Block(%s) Exist!!", key);
    return 0;
  }
  // The entry holds the caller's pointer, not a copy of the text, so the name must stay in place
  // while it is registered; nsReadBlockList passes slots of nsBlockNames.
  char* stored = const_cast<char*>(name);
  return nsBlockHash.mInsert(key, &stored, 1);
}

int nsBlockDelete(const char* name) {
  CmFuncTrace trace("nsBlockDelete", __FILE__, __LINE__);
  if (name == nullptr || !nsBlockFind(name)) return 0;
  char key[NS_BLOCK_NAME_SIZE];
  nsBlockKey(name, key);
  nsBlockHash.mRemove(key);
  return 1;
}

nsInfo* nsInfoFind(uint32_t inode) {
  CmFuncTrace trace("nsInfoFind", __FILE__, __LINE__);
  nsInfo** found = nullptr;
  return nsInfoInodeHash.mFind(&inode, found) ? *found : nullptr;
}

// Finds a record only after nsInfoUpdateSockId has entered it, which nsNotify does with the first
// notice it sends.
nsInfo* nsInfoFind(pid_t pid, int32_t sockId) {
  CmFuncTrace trace("nsInfoFind", __FILE__, __LINE__);
  NsSockKey key = nsSockKeyOf(int32_t(pid), sockId);
  nsInfo** found = nullptr;
  return nsInfoSockHash.mFind(&key, found) ? *found : nullptr;
}

// Takes the first free record and enters it under its inode. Returns null for an inode already
// listed, a full table or a refused insert; the caller still has to fill in the pid.
nsInfo* nsInfoAdd(uint32_t inode) {
  CmFuncTrace trace("nsInfoAdd", __FILE__, __LINE__);
  if (nsInfoFind(inode) != nullptr) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "Already inode(%d) Exist!!", int32_t(inode));
    return nullptr;
  }
  for (nsInfo& info : nsInfoTbl) {
    if (info.used) continue;
    memset(&info, 0, sizeof info);
    info.used = 1;
    info.inode = int32_t(inode);
    nsInfo* stored = &info;
    if (!nsInfoInodeHash.mInsert(&inode, &stored, 1)) {
      // Gives the record back, since without a hash entry no lookup by inode could find it.
      info.used = 0;
      return nullptr;
    }
    return &info;
  }
  return nullptr;
}

// Both hash entries must go before the record is cleared: the descriptor key is built from its pid
// and sockId, and a remaining entry would point to a record that may be given to another socket.
int nsInfoDelete(uint32_t inode) {
  CmFuncTrace trace("nsInfoDelete", __FILE__, __LINE__);
  nsInfo* info = nsInfoFind(inode);
  if (info == nullptr) return 0;
  nsInfoInodeHash.mRemove(&inode);
  // Only the record that holds the descriptor key may drop it.
  if (nsInfoFind(pid_t(info->pid), info->sockId) == info) {
    NsSockKey key = nsSockKeyOf(info->pid, info->sockId);
    nsInfoSockHash.mRemove(&key);
  }
  memset(info, 0, sizeof *info);
  return 1;
}

// Enters the record under its present pid and sockId, so both must be set before the call.
nsInfo* nsInfoUpdateSockId(nsInfo* info) {
  CmFuncTrace trace("nsInfoUpdateSockId", __FILE__, __LINE__);
  if (info == nullptr) {
    ULOG(ULOG_INFO, ULOG_CAT_APP, "nsInfo == NULL");
    return nullptr;
  }
  NsSockKey key = nsSockKeyOf(info->pid, info->sockId);
  nsInfoSockHash.mInsert(&key, &info, 1);
  return info;
}

int nsInfoClean() {
  CmFuncTrace trace("nsInfoClean", __FILE__, __LINE__);
  nsInfoInodeHash.mFreeAll();
  nsInfoSockHash.mFreeAll();
  nsBlockHash.mFreeAll();
  return nsInfoInit();
}

// Stores the new sizes for the listed sockets only. The others still have the zeros nsCount left
// behind, which is how a drained or closed socket is noticed.
int nsInfoCheckLines(const NsSocketLine* lines, int count) {
  for (int n = 0; n < count; ++n) {
    const NsSocketLine& line = lines[n];
    if (line.recvQ == 0 && line.sendQ == 0) continue;
    nsInfo* info = nsInfoFind(line.inode);
    if (info == nullptr) {
      info = nsInfoAdd(line.inode);
      if (info == nullptr) {
        ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] nsInfoAdd() fail !!!", "nsInfoCheck");
        continue;
      }
      // The owner is taken from the listing once, when the record is made; later checks update
      // only the sizes.
      info->pid = int32_t(line.pid);
    }
    info->curRecvQ = int32_t(line.recvQ);
    info->curSendQ = int32_t(line.sendQ);
  }
  return nsInfoCheckProc();
}

int32_t nsInfoCheck(uintptr_t, void*, int32_t) {
  CmFuncTrace trace("nsInfoCheck", __FILE__, __LINE__);
  // Without a listing nothing is known about the sockets: the records keep
  // their counts for the next check rather than being freed as drained.
  int count = nsListSockets(nsLines, NS_INFO_MAX);
  // Only a failed listing skips the pass. An empty one goes on, so that the records of drained
  // sockets are dropped.
  if (count < 0) return 1;
  nsInfoCheckLines(nsLines, count);
  return 1;
}

int nsInfoCheckProc() {
  for (nsInfo& info : nsInfoTbl) {
    if (!info.used) continue;
    nsCount(&info.recvQ, &info.curRecvQ, &info.recvQCnt);
    nsCount(&info.sendQ, &info.curSendQ, &info.sendQCnt);
    // Reached when neither queue counts on, which includes a queue that shrank but is not empty;
    // that socket starts again with a new record at the next check.
    if (info.recvQCnt == 0 && info.sendQCnt == 0) {
      nsInfoDelete(uint32_t(info.inode));
      continue;
    }
    NsOwner owner = nsOwnerOf(&info);
    const uint32_t rc = uint32_t(info.recvQCnt), sc = uint32_t(info.sendQCnt);
    // The notice comes before the kill so that it can settle the busy flag first. At count 120
    // with the defaults both fall into the same check.
    if (nsNoticeDue(rc) || nsNoticeDue(sc)) nsNotify(&info, &owner);
    if (rc >= uint32_t(nsCfg.eventTick) || sc >= uint32_t(nsCfg.eventTick)) nsEvent(&info, &owner);
    if (rc >= uint32_t(nsCfg.killTick) || sc >= uint32_t(nsCfg.killTick)) nsKill(&info, &owner);
  }
  return 1;
}

void ProcSocketBusy(CeMsg* msg, CeEntity*, CeConn* conn) {
  CmFuncTrace trace("ProcSocketBusy", __FILE__, __LINE__);
  if (msg == nullptr || msg->body == nullptr || msg->head.bodyLen < 4 || conn == nullptr) return;
  int32_t sockId = 0;
  memcpy(&sockId, msg->body, 4);
  // The answer protects a descriptor of the answering block's own process.
  int32_t i = 0, k = 0;
  // The pid comes from the block table entry of the connection's remote entity, not from the
  // message body.
  if (!FN_FindEntryByEnt(conn->remoteEntId, &i, &k) || blkEntry[i][k].mPid <= 0) return;
  nsInfo* info = nsInfoFind(pid_t(blkEntry[i][k].mPid), sockId);
  if (info == nullptr) return;
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] OAMS_nfSocketBusy received (pid:%d, sockId:%d)", "ProcSocketBusy", info->pid,
       info->sockId);
  // Holds off nsKill until a later notice, sent while both counts are below the kill tick, clears
  // it.
  info->busy = 1;
}

// Needs nsInfoReadCfg before it, as the interval in nsCfg is 0 until then.
int nsInfoStart() {
  return skTmCycle(dowkeTmHandle, nsCfg.interval, SK_TM_SEC, 0, 0, 0, nullptr, 0, nsInfoCheck) >= 0 ? 1 : 0;
}
