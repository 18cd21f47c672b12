// Child exits, the restart policy, the supervisor's signal handler, the
// table guard and the block table dump.
//
// Signals reach the supervisor through the event world's self-pipe, so
// Sig_Handl runs from the loop like every other call-back.  Exited children
// are collected with waitpid after every successful wait of the loop; a
// process that is no block's (a helper program of the supervisor, a
// stray intermediate process) is reaped without a word.
#pragma once

#include <sys/types.h>

#include <cstdint>

struct SkSensorSig;

// The table guard: a nesting count.  The outermost take blocks every
// signal and the matching release puts the mask of that take back, so
// signals are held only while a table change is under way.  Both return 0.
int FN_SigBlock();
int FN_SigUnblock();

class DowkeTableGuard {
 public:
  DowkeTableGuard() { FN_SigBlock(); }
  ~DowkeTableGuard() { FN_SigUnblock(); }
  DowkeTableGuard(const DowkeTableGuard&) = delete;
  DowkeTableGuard& operator=(const DowkeTableGuard&) = delete;
};

// The end of the block program with that pid: its record is cleared and
// the restart policy decides what follows.  Nothing for pid 0 or less and
// for a pid that belongs to no load entry.
void FN_SigChildHandle(pid_t pid);
// After a block ended or failed to start: restart it after 1 s while its
// run count lasts, restart the unit for a critical block (unitRestart), or
// leave it down.
void dowkeAfterBlockEnd(int32_t i, int32_t k, int unitRestart);
// Collects every exited child; the loop calls it after each successful wait.
void FN_WaitChild();
// Handler of the supervisor's signal sensors.
void Sig_Handl(SkSensorSig* sensor);
// Registers Sig_Handl for the signal; 1, or 0 when the world refused it.
int dowkeRegisterSig(int sigNo);
// Logs the block table; returns 1.
int FN_PrnBlkEntry();

// State of this module, for tests and the dump.
int32_t dowkeSigUsr2Count();
int dowkeSigIgnored(int sigNo);
