// Small operations the rest of the supervisor calls: running a program and
// reading whether it succeeded, counting processes by name, signalling a
// block process, finding a load entry by name, the board's time zone and
// service-status index, two text helpers, the unit restart and the
// wall-clock check.
//
// Nothing here goes through a shell: programs run with fork and execvp and
// an argument vector, processes are found by reading /proc, and signals go
// out with kill(2).  Every helper waits for its own child, so the loop's
// child collection never sees it as a block.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct SwcLoadInfo;

// RunCommand results.
constexpr int RUNCMD_OK = 0;
constexpr int RUNCMD_NO_PIPE = 1;  // the program could not be started at all
constexpr int RUNCMD_FAIL = 2;     // it ran and failed

// Runs the program of argv[0] (found through PATH when it has no "/")
// with its output and errors discarded and waits for it: RUNCMD_OK when it
// exited with status 0, RUNCMD_NO_PIPE when no child could be made,
// RUNCMD_FAIL otherwise (a status other than 0, a signal, exec failure).
int RunCommand(const char* const* argv);

// Runs the program with the supervisor's standard streams and waits; the
// wait status as system() gives it, or -1 when no child could be made.
int dowkeRunProgram(const char* const* argv);

// Puts a freshly forked child into the state a started program expects:
// standard streams on /dev/null, no other descriptor, default signal
// actions and no blocked signal.  0 when /dev/null could not be opened (the
// streams are then closed), else 1.
int dowkeChildReset();

// The words of a text joined by single blanks (for log lines).
std::string dowkeJoinArgv(const char* const* argv);

// Calls fn(pid, user) for every process whose command line holds the name
// and none of the filter words; the number of them, -1 when /proc cannot
// be read.
int dowkeEachProcess(const char* name, const char* const* filters, size_t filterCount, void (*fn)(pid_t, void*),
                     void* user);
// Processes whose command line holds the name, without those whose line
// holds a viewer, shell or listener word; -1 when /proc cannot be read.
int FN_CountProcess(const char* name);
// Whether the child process pid still runs (an exited child that waits to
// be collected does not).
bool dowkeProcessAlive(pid_t pid);
// Sends the signal to pid when it is a live block program; always 0.
int FN_KillPid(pid_t pid, uint8_t sig);
// The entity id of the first load entry with that block name, 0 when none.
uint32_t FN_GetEntIdByName(const char* name);
int FN_FindEntryByName(int32_t* i, int32_t* k, const char* name);
// Reads the zone /etc/localtime points at into the current time-zone index;
// 1 when the zone is a row of the table.
int dowkeGetTimeZoneIdx();
// The board's entry in the service-status table, -1 when none.
int FN_GetUnitNumber();
int isExistFile(const char* path);
// Moves the last 8 characters of text into tail (not terminated; the caller
// gives a zeroed buffer of 9 bytes or more).
void FN_SplitTail8(char* text, char* tail);
void FN_TrimNewline(char* text);
void Send_Status();
int dowkeGetDiskUsage();
void dowkeSetBlkInfoToRmbShm(int32_t i, int32_t k);

// The board's restart script (rb, rs, or a unit type's application).
constexpr char DOWKE_RESTART_SCRIPT[] = "/GW/config/restart_system.sh";

// Restart modes.
constexpr int DOWKE_REBOOT = 1;
constexpr int DOWKE_RESTART = 0;
// Reboots the board (mode 1) or restarts the system through the board's
// restart script; exits the process with status 1 when the script
// succeeded, returns 0 when it failed.
int RebootSystem(int mode, const char* reason);
// Restarts the application of the own unit type through the restart
// script (GWU, ECU, PRU1, PRU2, VPU); 1 when the script succeeded, 0 when
// it failed or the unit type has none.
int RestartAPP();

// Signalling by process id or by name, as the board's shell commands did,
// without a shell.  FN_KillPidCmd: -1 for a pid below 1, else 0 when the
// signal went out and DOWKE_KILL_FAILED when it did not.  FN_KillByNameCmd
// signals every process whose command line holds the name but no viewer
// word (grep, log, vi, tail, head, more, cat); 0, or -1 when refused (no
// name, or a name too long for the board's 1024-character command).
// FN_KillByName does that only when FN_CountProcess finds the name; 0.
constexpr int DOWKE_KILL_FAILED = 1 << 8;  // exit status 1 of kill(1) as system() reports it
int FN_KillPidCmd(pid_t pid, int sig);
int FN_KillByNameCmd(const char* name, int sig);
int FN_KillByName(const char* name, int sig);

// The 1-second wall-clock check; returns 1.
int32_t dowkeCheckTimeChange(uintptr_t userVal, void* msg, int32_t size);
