// The sample unit: an ECU (unit type 3, ECU number 1) with a 40-port line
// card, laid out under one sandbox root that serves as KVR_ROOT and
// QK_HOME.  Its supervisor DOWKE starts, from the unit's load section, the
// line-card block VORN, the media-gateway block TEPH and the fake peers that play the DSP block (EYOSK),
// the relay block (EHEDU), the configuration block (WIRL) and the call
// block (PELVA); with addHedu the relay is the real one and the
// configuration and call blocks are blocks of the NPU (see there).
//
// The system name is the loopback address 127.0.0.2 (KVR_HOSTNAME): a block
// listens on "localhost" and on its system name at the same port, so the
// name must resolve, and to another address than localhost.
//
// Every block of BLOCK_INFO is listed in a load section, so that each
// learns which system loads its peers: the unit's own section for the
// blocks DOWKE starts, and the section named after the unit's component
// for the supervisor's two records, which DOWKE does not start.
//
// The blocks have severity NORM: a block that ends is started again and
// does not restart the unit.  The board programs the blocks may run
// (restart_system.sh, gw, cli, reboot, upgrade, msp-control) and the tools
// they run that would act on the machine (pkill, sync) are stubs that only
// record their call in "/sim/stub.calls"; "$KVR_ROOT/bin" goes first in
// PATH.
//
// The unit takes its root whole: a root is laid out when it is empty or
// was laid out before (sim/sample-unit.mark, written first; a layout older
// than the mark left its copy of the version line, sim/layout/version.ini).
//
// Layout under the root:
//   sim/sample-unit.mark                                 the layout's mark, written first
//   GW/config/SYS_INFO.ini, QK_LOG_LEVEL.ini, ecu_info   system tables, logs, ECU number
//   GW/version.ini                                       the software version line
//   etc/localtime                                        the board's time zone (Asia/Seoul)
//   sim/QK_LOG_LEVEL.ini                                 the log settings as last laid out: a
//                                                        QK_LOG_LEVEL.ini that differs was
//                                                        edited and is kept
//   sim/layout/<file>                                    the other files as last laid out: an
//                                                        edited one is moved to <file>.edited
//   GW/log/<block>.log                                   the logs
//   GW/fail/                                             start-up failure logs
//   GW/config/restart_system.sh, GW/gw                   recording stubs
//   bin/DOWKE, bin/VORN, bin/TEPH, bin/FAKEPEER          links to the programs
//   bin/FAROX                                            with addFarox
//   bin/HEDU                                             with addHedu
//   bin/FAKEHOLMA, sim/holma/FAKEHOLMA, sim/HOLMA.script with addFakeHolma: the
//                                                        program behind a starter that
//                                                        delivers to TEPH by message
//   bin/cli, bin/reboot, bin/upgrade, bin/msp-control    recording stubs
//   bin/pkill, bin/sync                                  recording stubs
//   usr/bin/pstack                                       stack tool stub (crash records)
//   tmp/XCRITLOG                                         crash records of the blocks
//   sys/class/leds/svc/delay_on, delay_off               the service LED's blink times
//   GW/firmware/<image>, MANIFEST                        the line chips' stand-in images (FwKit.h)
//   sim/board.ini                                        the board at power-on: 40 ports, good supplies
//   sim/board.mem                                        its register space, mapped by the unit's processes
//   sim/board.ctl, sim/board.jsonl                       changes at run time, what the board did
//   sim/EHEDU.script                                     what the fake relay (or NPU end) does
//   sim/<ROLE>.jsonl                                     what each fake peer received and sent
//   sim/stub.calls                                       the stubs' calls
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SampleBlock {
  std::string name;     // entity name
  int blkId;            // 16-bit block id
  uint16_t port;
  std::string command;  // load-line command words; "" for a record DOWKE does not start
  int heartbeat;        // H, seconds
  bool npu = false;     // a block of the NPU system (addHedu)
  bool tableOnly = false;  // no program logs under the name: no log section
};

class SampleUnit {
 public:
  static constexpr const char* SYS_NAME = "127.0.0.2";
  static constexpr const char* COMP_NAME = "ecu";
  static constexpr int UNIT_TYPE = 3;  // ECU
  static constexpr int ECU_NUMBER = 1;
  static constexpr uint16_t PORT_BASE = 17000;
  static constexpr int PORT_COUNT = 7;

  // Ports: supervisor, DEREZ, EYOSK, EHEDU, WIRL, PELVA, ETEPH (PORT_BASE +
  // 0..6 for those not given).
  explicit SampleUnit(const std::vector<uint16_t>& ports = {});

  std::vector<SampleBlock>& blocks() { return blocks_; }
  const std::vector<SampleBlock>& blocks() const { return blocks_; }
  SampleBlock* block(const std::string& name);
  const SampleBlock* block(const std::string& name) const;
  // Adds the maintenance block GFAROX (program FAROX at `port`) with the
  // names it knows its supervisor and relay by (GZUV, GHEDU: the ids of
  // EZUV and EHEDU); write() then links the program too.
  void addFarox(const std::string& bin, uint16_t port);
  // Makes the relay block HEDU the unit's relay (program HEDU as EHEDU
  // instance 0, linking to the NPU) and adds the NPU system 127.0.0.3,
  // whose relay NHEDU (at `npuPort`, its link listener at npuPort + 1) the
  // fake peer plays as the NPU end of the link, with the configuration and
  // call blocks WIRL and PELVA moved there as its blocks.  The NPU's load
  // section is for the run command, which starts it (the supervisor starts
  // its own system's blocks only).  The relays take RELAY_BLK_ID, and
  // FAROX's load entry the relay's name for it, EFAROX, so that the relay
  // dials VORN, TEPH and FAROX.  write() then links HEDU too.
  void addHedu(const std::string& heduBin, uint16_t npuPort);
  // The blocks log down to DEB2 (the relay to DEB0) instead of the usual
  // CRIT to INFO: the run command's --debug, and tests that read debug lines.
  void setDebug(bool on) { debug_ = on; }
  // Links the fake API-server block (program FAKEHOLMA, not a block: the
  // run command starts it beside the supervisor) for TEPH's DSP queues.
  void addFakeHolma(const std::string& bin) { holmaBin_ = bin; }
  static constexpr const char* NPU_SYS_NAME = "127.0.0.3";
  // The relay's block id with addHedu (above every other block of the unit).
  static constexpr int RELAY_BLK_ID = 0x0900;
  static constexpr int NPU_TYPE = 1;
  uint16_t npuPort() const { return npuPort_; }
  // The relay's script (of the NPU end with addHedu); the default asks for
  // the slot status as the configuration block once the line-card block is
  // connected to its relay.
  void setRelayScript(const std::string& text) { relayScript_ = text; }

  std::string sysInfoText() const;
  std::string logLevelText() const;

  // The log-level sections the unit's programs open ("<name>_0").
  std::vector<std::string> logSections() const;

  // Writes the layout under root (created when missing), its mark first,
  // with links to the programs; an empty program path leaves its link out.
  // Whether the root may be taken is the caller's to judge first
  // (sampleUnitRootTaken).  A kept
  // QK_LOG_LEVEL.ini the unit's programs could not use fails the layout,
  // naming file and line.  A layout file the user edited is moved aside,
  // one line per file in *notes (when given).  1, or 0 with the reason in
  // *why.
  int write(const std::string& root, const std::string& dowkeBin, const std::string& vornBin,
            const std::string& tephBin, const std::string& fakeBin, std::string* why,
            std::string* notes = nullptr) const;
  // The same without a link to TEPH.
  int write(const std::string& root, const std::string& dowkeBin, const std::string& vornBin,
            const std::string& fakeBin, std::string* why) const {
    return write(root, dowkeBin, vornBin, "", fakeBin, why);
  }

 private:
  std::vector<SampleBlock> blocks_;
  std::string relayScript_;
  std::string faroxBin_;
  std::string heduBin_;
  std::string holmaBin_;
  uint16_t npuPort_ = 0;
  bool debug_ = false;

  void addRelayNames();
  int writeLogLevels(const std::string& root, std::string* why) const;
};

// The log settings as the layout last wrote them (under the root).
constexpr const char* SAMPLE_LOG_LEVEL_COPY = "/sim/QK_LOG_LEVEL.ini";
// What the layout wrote last of its other files, one copy per file name
// (under the root): a file that differs was edited.
constexpr const char* SAMPLE_LAYOUT_COPIES = "/sim/layout";
// The layout's mark (under the root) and its text: a root holding it was
// laid out before and is laid out again.
constexpr const char* SAMPLE_LAYOUT_MARK = "/sim/sample-unit.mark";
constexpr const char* SAMPLE_LAYOUT_MARK_TEXT = "laid out by kvr-sample-unit\n";
// The unit's version line (GW/version.ini).  The layout keeps its own copy
// of it under SAMPLE_LAYOUT_COPIES, as the layouts before the mark did
// too: a root holding that copy was laid out before.
constexpr const char* SAMPLE_VERSION_TEXT = "KVR-SIM 1.0.0\n";
// Whether the layout may take the root (simLayoutTakes, LayoutMark.h): it
// is empty (or not there yet), holds the layout's mark, or holds the
// layout's copy of the version line (a layout older than the mark), each
// with its whole text.  Anything else there is someone's own,
// which the layout would overwrite (bin/, etc/localtime, ...) and the unit
// would write over: refused.  1, or 0 with the reason in *why.
int sampleUnitRootTaken(const std::string& root, std::string* why);
// Where the board's /etc/localtime points.
constexpr const char* SAMPLE_ZONE_FILE = "/usr/share/zoneinfo/Asia/Seoul";

// "$ROOT/bin" as the program directory of BLOCK_INFO.
constexpr const char* SAMPLE_BIN_DIR = "$KVR_ROOT/bin";
