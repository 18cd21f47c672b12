// The socket-buffer watch: every check interval the supervisor lists the
// board's TCP and UDP sockets with their queue sizes, counts per socket the
// checks in a row in which a queue stayed non-empty without shrinking, and
// at configured counts logs, tells the owning block
// (OAMS_nfLongTimeUsingSocketBuffer), writes a status-event line and, last,
// kills the owner.  A block protects its socket by answering
// OAMS_nfSocketBusy.
//
// Sockets, owners and descriptor numbers are read from /proc (the kernel's
// socket tables and the processes' descriptor links) by the loop thread
// itself: no helper program, and nothing that waits on another process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

class CeMsg;
class CeEntity;
class CeConn;

constexpr int NS_INFO_MAX = 1000;
constexpr int NS_BLOCK_MAX = 100;
constexpr int NS_BLOCK_NAME_SIZE = 100;

struct nsInfo {
  int32_t used;
  int32_t recvQ;
  int32_t recvQCnt;
  int32_t curRecvQ;
  int32_t sendQ;
  int32_t sendQCnt;
  int32_t curSendQ;
  int32_t inode;
  int32_t pid;
  int32_t sockId;  // 0 until looked up, -1 when the owner does not hold it
  int32_t busy;
};

// The configuration of the watch (ETC_CONFIG.ini, section DOWKE).
struct NsCfg {
  int32_t interval;
  int32_t allBlock;
  int32_t regdBlock;
  int32_t unknownBlock;
  int32_t notifyEnable;
  int32_t eventEnable;
  int32_t killEnable;
  int32_t notifyTick;
  int32_t renotifyTick;
  int32_t eventTick;
  int32_t killTick;
};

extern nsInfo nsInfoTbl[NS_INFO_MAX];
extern NsCfg nsCfg;
extern char nsBlockNames[NS_BLOCK_MAX][NS_BLOCK_NAME_SIZE];
extern int32_t nsBlockCount;

// One socket of the listing.
struct NsSocketLine {
  uint32_t inode;
  uint32_t recvQ;
  uint32_t sendQ;
  pid_t pid;
};

int nsInfoInit();
int nsInfoReadCfg();
// The handler of the cyclic check timer; its arguments are not used.
int32_t nsInfoCheck(uintptr_t userVal, void* msg, int32_t size);
// One check over a listing already made (nsInfoCheck lists, then calls it).
int nsInfoCheckLines(const NsSocketLine* lines, int count);
int nsInfoCheckProc();
void ProcSocketBusy(CeMsg* msg, CeEntity* entity, CeConn* conn);
// Arms the check timer; 0 when it could not be armed.
int nsInfoStart();

nsInfo* nsInfoAdd(uint32_t inode);
nsInfo* nsInfoFind(uint32_t inode);
// The record of the owner's descriptor: keyed by process and descriptor,
// so equal descriptor numbers of different processes do not collide.
nsInfo* nsInfoFind(pid_t pid, int32_t sockId);
int nsInfoDelete(uint32_t inode);
nsInfo* nsInfoUpdateSockId(nsInfo* info);
int nsInfoClean();

int nsBlockAdd(const char* name);
int nsBlockFind(const char* name);
int nsBlockDelete(const char* name);

// ---- /proc readers (DowkeSockList.cpp) ----
// The TCP and UDP sockets with a non-empty queue whose owner was found, in
// the order of the kernel's tables (tcp, tcp6, udp, udp6); at most cap; -1
// when none of the tables can be read.
int nsListSockets(NsSocketLine* out, int cap);
// The descriptor number of the socket with that inode in process pid, -1.
int nsInfoGetSocket(pid_t pid, uint32_t inode);
// The command name of a process; 1 when read, else 0 with "UNKNOWN".
int FN_ProcName(pid_t pid, char* name, size_t size);
