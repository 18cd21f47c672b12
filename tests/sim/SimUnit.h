// A simulated unit for process tests of the supervisor and the block
// programs: the system information and log settings files of one unit in a
// sandbox, the probe block and the recording stubs put in place, and
// helpers to start, watch and end the processes.
//
// The unit's system id equals its unit type code.  BLOCK_INFO lists the
// supervisor's record (EZUV) first, then the blocks, and the generic
// supervisor record (DOWKE, same id and port) and the other units'
// supervisor (GZUV, id 0x0501) last.  The unit's load
// section sits at the unit's index in its SYSLOAD_INFO line (GWU: 1), with
// spare sections that do not exist before it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/Sandbox.h"

struct SimBlock {
  std::string name;  // block name; the probe takes it as its own
  int blkId = 0;     // 16-bit block id
  std::string dir;   // third BLOCK_INFO column: the program's directory text
  std::vector<uint16_t> ports;
  std::string severity = "NORM";
  int heartbeat = 10;   // H, seconds
  std::string command;  // load-line command words, the instance second
  bool loaded = true;   // listed in the unit's load section
};

class SimUnit {
 public:
  SimUnit(int unitType, std::string sysName);

  int unitType() const { return unitType_; }
  const std::string& sysName() const { return sysName_; }
  void setSupervisorPort(uint16_t port) { supervisorPort_ = port; }
  void addBlock(const SimBlock& block) { blocks_.push_back(block); }
  // A probe block: program SIMPROBE from "$KVR_ROOT/bin", instance 0.
  SimBlock probe(const std::string& name, int blkId, uint16_t port, const std::string& severity, int heartbeat) const;

  std::string sysInfoText() const;
  // One section per program (EZUV and every block), file destination
  // /GW/log/<name>.log, levels CRIT to INFO and DEB0 to DEB2, category APP.
  std::string logLevelText() const;
  // Writes both files into $QK_HOME/GW/config and makes /GW/fail, /GW/log,
  // /bin and /sim in the sandbox.
  void write(const TestSandbox& sb) const;

 private:
  int unitType_;
  std::string sysName_;
  uint16_t supervisorPort_ = 0;
  std::vector<SimBlock> blocks_;
};

// The unit index of a unit type (GWU 1 ...), -1 for none.
int simUnitIndex(int unitType);


// Puts the probe program at $KVR_ROOT/bin/SIMPROBE and a recording stub at
// each board path given ("/GW/config/restart_system.sh", "/GW/gw") and as
// each program name in $KVR_ROOT/bin ("cli"); puts $KVR_ROOT/bin first in
// PATH for the rest of the test.
void simInstallPrograms(const TestSandbox& sb, const std::vector<std::string>& stubBoardPaths,
                        const std::vector<std::string>& stubNames);

// The calls the stubs recorded, one line each: the program's name and its
// arguments, separated by blanks.
std::vector<std::string> simStubCalls(const TestSandbox& sb);
// The exit status the stub of that name gives from now on.
void simSetStubStatus(const TestSandbox& sb, const std::string& name, int status);

// ---- the probe's record ----

// One line of $KVR_ROOT/sim/<block>.rec: its kind word and its fields.
struct SimRecord {
  std::string kind;  // "start", "rx", "sig", "tx", "exit", "ctl" (a command taken)
  double time = 0;   // wall clock, seconds
  std::vector<std::string> fields;
  std::string line;
  // The value of "name=value" among the fields, "" when absent.
  std::string field(const std::string& name) const;
};
std::vector<SimRecord> simProbeRecords(const TestSandbox& sb, const std::string& block);
std::vector<SimRecord> simProbeRecords(const TestSandbox& sb, const std::string& block, const std::string& kind);
// Appends a command line to the probe's control file; the probe reads it
// within 100 ms and records it ("ctl cmd=<first word>").  A probe started
// later does not run the commands written before it started.  Commands: "mute", "unmute", "longtime <0|1>",
// "send <hex id> [<word> ...]" (to the supervisor), "exit <status>".
void simProbeCommand(const TestSandbox& sb, const std::string& block, const std::string& command);

// ---- processes ----

double simNow();
// Polls cond every 20 ms until it holds or timeoutSec passed; its last value.
bool simWaitFor(const std::function<bool()>& cond, double timeoutSec);
// The processes whose parent is ppid (their names: testCommOf).
std::vector<pid_t> simChildrenOf(pid_t ppid);
bool simProcAlive(pid_t pid);

// DOWKE started as it starts on a board: it detaches, and the test process,
// made a child subreaper, adopts it (and every block it leaves behind).
// The destructor kills whatever of the unit is still running.
class SimSupervisor {
 public:
  SimSupervisor() = default;
  ~SimSupervisor();
  SimSupervisor(const SimSupervisor&) = delete;
  SimSupervisor& operator=(const SimSupervisor&) = delete;

  // Starts DOWKE with its program path as argv[0] and the given arguments;
  // returns the time of the start, or 0 when the daemon did not appear.
  double start(const std::vector<std::string>& args = {});
  pid_t pid() const { return pid_; }
  int signal(int sigNo) const;
  // Waits for the daemon's end: its wait status, or -1 after timeoutSec.
  int waitExit(double timeoutSec);
  // Kills the daemon and every process adopted from it.
  void killAll();

 private:
  pid_t pid_ = 0;
  bool reaped_ = false;
};

// Runs a program to its end with the given arguments; its standard output
// in *out, its wait status as result (-1 when it could not run).
int simRunProgram(const std::string& path, const std::vector<std::string>& args, std::string* out);
