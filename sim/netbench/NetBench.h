// Two units on one machine: an NPU and a GWU, each in a network namespace
// of its own (joined by a veth pair, addresses only inside the
// namespaces), each process started there with its own host name (UTS
// namespace), IPC namespace and /GW tree (KVR_ROOT), and with the unit's
// hosts file bound over /etc/hosts (on a board the relay's board-path
// hosts file and the resolver's are the same file).
//
// Each unit's supervisor DOWKE starts its blocks from the load entries of
// one SYS_INFO.ini (SimSystem): the NPU its relay NHEDU and a probe block
// GVORN (a block of the NPU that can dial its relay and hand it messages),
// the GWU its relay GHEDU and probe blocks as its line-card, media-gateway
// and maintenance blocks.  In place of the GWU the second unit may be ECU
// number 1 (link number 1), with the same probes.  Every process of the
// bench finds the handshake's access multiplier in a key file of its unit
// (KVR_ACCESS_KEY_FILE), not the built-in value.  Its processes search the
// unit's bin/ (the programs, and a recording stub for the board's cli,
// which the supervisor runs by name) and the system's directories, never
// the caller's PATH.  They start from an empty environment with a list of
// their own (startProgram), and carry the bench's token of the run, by
// which down() tells them from anyone else's.  Making namespaces needs
// root; available() says why not.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct NetUnit {
  std::string ns;       // network namespace name (ip netns)
  std::string ifname;   // its end of the veth pair
  std::string addr;     // its inter-unit address
  std::string sysName;  // its system and host name
  int type;             // unit type code = system id
  std::string root;     // KVR_ROOT and QK_HOME
};

struct NetBenchBins {
  std::string dowke;
  std::string hedu;
  std::string probe;
};

class NetBench {
 public:
  static constexpr const char* NPU_SYS = "npu-unit";
  static constexpr const char* GWU_SYS = "gwu-unit";
  static constexpr const char* ECU_SYS = "ecu-unit";
  static constexpr const char* NPU_ADDR = "10.77.0.1";
  static constexpr const char* GWU_ADDR = "10.77.0.2";
  // A second address of the GWU's end that no system of the tables has.
  static constexpr const char* STRANGER_ADDR = "10.77.0.9";
  static constexpr uint16_t PORT_BASE = 18000;  // each unit has the whole port range

  // The two units under dir (dir/npu, dir/gwu); names carry a tag so that
  // benches of parallel runs do not meet.  unitType: 2 a GWU, 3 an ECU as
  // the second unit (its address and directory are the GWU's).
  explicit NetBench(const std::string& dir, int unitType = 2);
  ~NetBench();
  NetBench(const NetBench&) = delete;
  NetBench& operator=(const NetBench&) = delete;

  // Whether namespaces can be made here; the reason when not.
  static bool available(std::string* why);

  const NetUnit& npu() const { return npu_; }
  const NetUnit& gwu() const { return gwu_; }
  uint16_t heduPort() const { return uint16_t(PORT_BASE + 4); }

  // Lays out both units (programs linked from bins; extra IPC_CONFIG.ini
  // text for both relays), the bench's mark first, and makes the
  // namespaces.  An earlier layout is taken again, its files made afresh;
  // a directory in it that is not the caller's own, or that others can
  // write, is refused.  Whether the directory may be taken at all is the
  // caller's to judge first (netBenchDirTaken).  1, or 0 with *why.
  int up(const NetBenchBins& bins, const std::string& ipcConfig, std::string* why);
  // Starts a unit's supervisor in its namespaces; its pid (the launcher,
  // which ends as the daemon detaches), -1 on failure.
  pid_t startUnit(const NetUnit& unit);
  // Starts a program of the unit's bin directory with arguments in the
  // unit's namespaces and environment, as the supervisor would; its pid.
  // The environment is built afresh: the unit's PATH, KVR_ROOT, QK_HOME,
  // KVR_ACCESS_KEY_FILE, the run's token (KVR_UNIT_OF_RUN), and of the
  // caller's only the settings the run command passes on that name no
  // file, the sanitizers' options and TZ; nothing else of the caller's (an
  // LD_* variable, a key file of another user's) reaches the units, which
  // run as root.
  pid_t startProgram(const NetUnit& unit, const std::vector<std::string>& argv);
  // Stops every process of both units (pidsOf) and removes the namespaces.
  void down();
  // Runs fn in a child that has joined the unit's network namespace; the
  // child's exit status (fn's result), or -1.
  int inNetns(const NetUnit& unit, const std::function<int()>& fn);
  // The processes of the unit that this bench started, and their
  // children: those of the bench's own real uid whose environment holds
  // the run's token and the unit's KVR_ROOT.  A process of another user's,
  // or one of the caller's that merely names the root, is no part of it.
  std::vector<pid_t> pidsOf(const NetUnit& unit) const;
  // The key file of the handshake's access multiplier that the unit's
  // processes get as KVR_ACCESS_KEY_FILE (mode 0600, a fresh odd number
  // per bench), as an operator sets one for a deployed unit.
  std::string accessKeyFile(const NetUnit& unit) const;
  uint32_t accessMultiplier() const { return accessMultiplier_; }

 private:
  int layout(const NetUnit& unit, const NetBenchBins& bins, const std::string& sysInfo, const std::string& ipcConfig,
             std::string* why);
  std::string dir_;
  NetUnit npu_;
  NetUnit gwu_;
  uint32_t accessMultiplier_;
  // The run's token (KVR_UNIT_OF_RUN=<bench pid>.<random hex>): an
  // environment is read only by its owner and root, so no one else can
  // learn it to carry it.  Empty when no random bytes could be had (up()
  // then refuses).
  std::string token_;
  bool made_ = false;
};

// The bench's mark under its directory and its whole text, written there
// before anything else (NetBench::up): a directory holding it was laid
// out by a bench before and is laid out again.
constexpr const char* NET_BENCH_MARK = "/two-units.mark";
constexpr const char* NET_BENCH_MARK_TEXT = "laid out by kvr-two-units\n";
// A layout older than the mark is known by the NPU's hosts file as the
// bench has always written it for an NPU and a GWU (the names and
// addresses above), which nobody edits: a directory holding it is taken
// as one laid out by the bench.
constexpr const char* NET_BENCH_EARLIER_FILE = "/npu/etc/hosts";
constexpr const char* NET_BENCH_EARLIER_TEXT = "127.0.0.1 localhost\n10.77.0.1 npu-unit\n10.77.0.2 gwu-unit\n";
// Whether kvr-two-units may take the directory: it is empty (or not there
// yet), holds the bench's mark, or, from an older layout, its hosts file
// (simLayoutTakes, unit/LayoutMark.h).  Anything else there is someone's
// own, which the layout would write over.  1, or 0 with the reason in
// *why.
int netBenchDirTaken(const std::string& dir, std::string* why);

// Runs a program with an argument vector; its exit status, -1 when it did
// not run.
int netBenchRun(const std::vector<std::string>& argv);

// A name as the terminal is to show it (the units' directory may have been
// named by anyone): the rule of scripts/shown-text.sh, so that a name reads
// back as exactly one name and no byte of it acts on the terminal.  Control
// bytes (C0, DEL, C1), bytes of no valid UTF-8 sequence, and the marks that
// reorder text or break its line (U+200E, U+200F, U+061C, U+2028-U+202E,
// U+2066-U+2069) show as \xNN byte by byte, a backslash as \\; other UTF-8
// text stays as it is.
std::string netBenchShown(const std::string& text);
// A name as one shell word to paste back (scripts/shown-text.sh's quote):
// as it is when it holds only bytes no shell takes as syntax, else in
// $'...' with what netBenchShown shows as \xNN and \\ read back as those
// bytes, so that pasting a hint that names it runs nothing of the name.
std::string netBenchQuoted(const std::string& text);
