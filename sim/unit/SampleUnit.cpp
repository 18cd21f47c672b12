#include "SampleUnit.h"

#include "FwKit.h"
#include "LayoutMark.h"
#include "LogLevelCheck.h"
#include "SimStubs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gen/GenFileMode.h"
#include "hw/HwSimBoard.h"

namespace {

const char* const DEFAULT_RELAY_SCRIPT =
    "# The fake relay of the sample unit: once the line-card block is\n"
    "# connected, the inter-unit link comes up and the configuration block\n"
    "# asks for the slot status.\n"
    "wait 500\n"
    "status 1\n"
    "wait 500\n"
    "card WIRL 7E 80 00 00 00 0C 00 00 30 20 60 00  # SLOT_STATUS_REQ, port 0\n";

const char* const DEFAULT_NPU_SCRIPT =
    "# The NPU end of the sample unit's link: it starts once the line-card\n"
    "# block is heard on the link (connected to its relay); the configuration\n"
    "# block asks for the slot status.\n"
    "card WIRL 7E 80 00 00 00 0C 00 00 30 20 60 00  # SLOT_STATUS_REQ, port 0\n";

// The board at power-on (hw/HwSimBoard.h); the layout writes its register
// space into sim/board.mem.
const char* const BOARD_INI_TEXT =
    "# the board of the sample unit\n"
    "[BOARD]\n"
    "BOARD_TYPE 5     # 40-port line card\n"
    "PCB_VER 2\n"
    "PLD_VER 3\n"
    "RESET_CAUSE 0x01\n"
    "STATUS 0x0C      # both supplies present and good\n"
    "[I2C]\n"
    "TEMP 35\n"
    "MUX_CHANNEL 2    # left on the sensor's channel: FAROX reads it without switching\n"
    "FAN_LOW 2000\n"
    "FAN_HIGH 5000\n"
    "NACK_TEMP 0\n"
    "NACK_FAN 0\n"
    "[VXT]\n"
    "CHIPS 3          # line chips behind the SPI controller\n";

std::string hex4(int v) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

// The root may lie in a directory others can write, and whoever made a
// directory under it first could have put a symbolic link where the layout
// writes: every directory the layout makes under the root must be a real
// one (a link is refused), so no write lands outside it.  *why names the
// directory that failed.
bool makeDirs(const std::string& root, const std::string& rel, std::string* why) {
  const std::string path = root + rel;
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = slash == std::string::npos ? path : path.substr(0, slash);
    struct stat st;
    if ((mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) ||
        (part.size() > root.size() && lstat(part.c_str(), &st) != 0)) {
      *why = part + ": " + strerror(errno);
      return false;
    }
    if (part.size() > root.size() && S_ISLNK(st.st_mode)) {
      *why = part + ": a symbolic link where the layout makes a directory: refused";
      return false;
    }
    if (part.size() > root.size() && !S_ISDIR(st.st_mode)) {
      *why = part + ": not a directory";
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

// Why a layout file cannot be written: its open or write failed, or it is
// not a plain file of the layout's own user.
std::string writeRefusal(const std::string& path, int err) {
  if (err == ELOOP) return path + ": a symbolic link where the layout writes a file: refused";
  return path + ": cannot be written: " + strerror(err);
}

// The unit's files are its user's alone to write, whatever mask the caller
// runs with (and also when an earlier layout left them open to others).
// Never through a symbolic link, and never into something that is not a
// plain file of the layout's user (a FIFO would hang the open, another
// user's file is not the layout's): *why names such a file.
bool writeFile(const std::string& path, const std::string& text, mode_t mode, std::string* why) {
  int fd = genOpen(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  int err = fd < 0 ? errno : 0;
  if (fd >= 0 && fstat(fd, &st) != 0) err = errno;
  if (fd >= 0 && err == 0 && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) err = EPERM;
  bool ok = err == 0 && ftruncate(fd, 0) == 0 && (mode == 0 || fchmod(fd, mode) == 0);
  if (ok && !text.empty()) ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  if (!ok && err == 0) err = errno;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok && why != nullptr)
    *why = err == EPERM ? path + ": not a plain file of the layout's user: refused" : writeRefusal(path, err);
  return ok;
}

bool writeText(const std::string& path, const std::string& text, std::string* why = nullptr) {
  return writeFile(path, text, 0, why);
}

// The stack tool a block runs on a fatal signal, so that the unit writes
// its crash record: a stack text recognisable as the stub's.
const char* const STACK_STUB_TEXT =
    "#!/bin/sh\n"
    "# Stands for the stack tool in the simulated unit: a recognisable stack, no real one.\n"
    "echo \"Thread 1 (process ${1:-unknown}) [sample unit stack stub]\"\n"
    "echo \"#0  0x0000000000000000 in sampleUnitStackStub ()\"\n"
    "echo \"#1  0x0000000000000000 in main ()\"\n";

// The board's time zone: /etc/localtime points into the zone files, and
// the supervisor takes the zone's name from the link.
bool linkZone(const std::string& root, std::string* why) {
  const std::string link = root + "/etc/localtime";
  unlink(link.c_str());
  if (symlink(SAMPLE_ZONE_FILE, link.c_str()) == 0) return true;
  *why = link + ": " + strerror(errno);
  return false;
}

// The fake API server as the run command starts it, on the message path
// to TEPH (its real program under sim/holma keeps its name).
const char* const HOLMA_TEXT =
    "#!/bin/sh\n"
    "root=$(dirname \"$0\")/..\n"
    "exec \"$root/sim/holma/FAKEHOLMA\" --deliver-to ETEPH --script \"$root/sim/HOLMA.script\" \"$@\"\n";

bool writeStub(const std::string& path, std::string* why, const char* text = SIM_STUB_TEXT) {
  return writeFile(path, text, 0755, why);
}

bool linkTo(const std::string& target, const std::string& link) {
  if (target.empty()) return true;
  unlink(link.c_str());
  return symlink(target.c_str(), link.c_str()) == 0;
}

std::string logSection(const std::string& name, const std::string& lowest) {
  std::string levels = "LOG_CRIT LOG_MAJ LOG_MIN LOG_WARN LOG_INFO LOG_DEB0 LOG_DEB1 LOG_DEB2";
  levels.resize(levels.find(lowest) + lowest.size());
  return "[" + name + "_0]\n"
         "loglevel: " + levels + "\n"
         "logformat: DATE\n"
         "destmask: FILE\n"
         "destfile: /GW/log/" + name + ".log\n"
         "procmask: APP\n";
}

// Moves an edited file aside to the first of <file>.edited, <file>.edited.2,
// ... that does not exist: an earlier edited copy is never replaced.
bool moveAside(const std::string& file, std::string* aside) {
  for (int n = 1; n < 1000; ++n) {
    *aside = file + ".edited" + (n == 1 ? "" : "." + std::to_string(n));
    if (link(file.c_str(), aside->c_str()) == 0) return unlink(file.c_str()) == 0;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// A layout file is written anew on every start.  One that differs from
// what the layout wrote last (or, without that copy, from what it writes
// now) was edited: it is moved aside (moveAside) and the move noted, so
// that no edit is lost without a word.
bool writeLaidOut(const std::string& root, const std::string& rel, const std::string& text, std::string* notes,
                  std::string* why) {
  const std::string file = root + rel;
  const std::string copy = root + SAMPLE_LAYOUT_COPIES + rel.substr(rel.rfind('/'));
  std::string now, before, aside;
  if (simReadPlainFile(file, &now) && now != text && (simReadPlainFile(copy, &before) ? now != before : true)) {
    if (!moveAside(file, &aside)) {
      *why = file + ": cannot be moved aside: " + strerror(errno);
      return false;
    }
    if (notes != nullptr) *notes += file + " was edited; laid out anew, the edited one is now " + aside + "\n";
  }
  return writeText(file, text, why) && writeText(copy, text, why);
}

}  // namespace

SampleUnit::SampleUnit(const std::vector<uint16_t>& ports) : relayScript_(DEFAULT_RELAY_SCRIPT) {
  auto port = [&](size_t n) { return n < ports.size() ? ports[n] : uint16_t(PORT_BASE + n); };
  // The supervisor has the lowest id; the relay and DSP blocks are below
  // the line-card and media-gateway blocks (they connect to them), the
  // configuration and call blocks above the relay (they connect to it).
  blocks_ = {
      {"EZUV", 0x0500, port(0), "", 2},
      {"EHEDU", 0x0200, port(3), "FAKEPEER 0 EHEDU", 2},
      {"EYOSK", 0x0300, port(2), "FAKEPEER 0 EYOSK", 2},
      {"WIRL", 0x0A01, port(4), "FAKEPEER 0 WIRL", 2},
      {"PELVA", 0x0A02, port(5), "FAKEPEER 0 PELVA", 2},
      {"DEREZ", 0x0601, port(1), "VORN 0", 2},
      {"ETEPH", 0x0701, port(6), "TEPH 0", 2},
      {"DOWKE", 0x0500, port(0), "", 2},
  };
}

void SampleUnit::addFarox(const std::string& bin, uint16_t port) {
  faroxBin_ = bin;
  // Copies: the records move when the list grows.
  const SampleBlock zuv = *block("EZUV");
  const SampleBlock hedu = *block("EHEDU");
  blocks_.push_back({"GFAROX", 0x0801, port, "FAROX 0", 2});
  // Names FAROX knows the supervisor and the relay by: no program logs
  // under them.
  blocks_.push_back({"GZUV", zuv.blkId, zuv.port, "", 2, false, true});
  blocks_.push_back({"GHEDU", hedu.blkId, hedu.port, "", 2, false, true});
  block("EHEDU")->command = "FAKEPEER 0 EHEDU+GFAROX";  // the fake relay connects to FAROX too
}

const SampleBlock* SampleUnit::block(const std::string& name) const {
  for (const SampleBlock& b : blocks_)
    if (b.name == name) return &b;
  return nullptr;
}

void SampleUnit::addHedu(const std::string& heduBin, uint16_t npuPort) {
  heduBin_ = heduBin;
  npuPort_ = npuPort;
  if (relayScript_ == DEFAULT_RELAY_SCRIPT) relayScript_ = DEFAULT_NPU_SCRIPT;
  block("EHEDU")->command = "HEDU 0";
  for (const char* name : {"WIRL", "PELVA"}) {
    SampleBlock* b = block(name);
    b->npu = true;
    b->command = std::string("FAKEPEER 0 ") + name + "+NHEDU";
  }
  // The relay block dials the local blocks below its id, and FAROX only a
  // relay of its own load section, which its name for the relay (GHEDU, a
  // supervisor's record) is not: the relay's names take the highest id of
  // the unit, above FAROX's.  The NPU's relay has the same block id (a
  // relay tells the other by its unit type).
  for (const char* name : {"EHEDU", "GHEDU"})
    if (SampleBlock* b = block(name)) b->blkId = RELAY_BLK_ID;
  blocks_.push_back({"NHEDU", RELAY_BLK_ID, npuPort, "FAKEPEER 0 NHEDU", 2, true});
  // The relay's local block table names the maintenance block EFAROX: the
  // load entry takes that name, so that the relay finds FAROX on its own
  // system and its first name by block id is EFAROX; FAROX's own name
  // moves to the supervisor's records.
  SampleBlock* farox = block("GFAROX");
  if (farox == nullptr) {
    // Without FAROX the relay's row only has to exist: above the relay's
    // id, it is never dialled.
    blocks_.push_back({"EFAROX", RELAY_BLK_ID + 0x0200, block("EZUV")->port, "", 2, false, true});
    addRelayNames();
    return;
  }
  farox->name = "EFAROX";
  const SampleBlock own = *farox;
  // FAROX logs under its own name, GFAROX, not under the load entry's.
  farox->tableOnly = true;
  blocks_.push_back({"GFAROX", own.blkId, own.port, "", 2});
  addRelayNames();
}

void SampleUnit::addRelayNames() {
  // The relay looks up, at its start, the names a board's system tables
  // give the line-card and media-gateway blocks of other units and the
  // NPU's blocks it reports to: rows a board has, so that the relay starts
  // without a line for each missing one.  The generic names share their
  // block's id (the relay rewrites a message to them for the peer's unit
  // type); the NPU's blocks take ids above every other block of the unit.
  // All are listed with the supervisor's records: nothing starts or dials
  // them.
  const SampleBlock vorn = *block("DEREZ");
  const SampleBlock teph = *block("ETEPH");
  const uint16_t never = block("EZUV")->port;
  blocks_.push_back({"GVORN", vorn.blkId, vorn.port, "", 2, false, true});
  blocks_.push_back({"GTEPH", teph.blkId, teph.port, "", 2, false, true});
  int id = RELAY_BLK_ID + 0x0201;
  for (const char* name : {"P1KALF", "TIKLO", "BRAFE", "GORZA"}) blocks_.push_back({name, id++, never, "", 2, false, true});
}

SampleBlock* SampleUnit::block(const std::string& name) {
  for (SampleBlock& b : blocks_)
    if (b.name == name) return &b;
  return nullptr;
}

std::string SampleUnit::sysInfoText() const {
  const bool npu = npuPort_ != 0;
  std::ostringstream out;
  out << "# The sample unit: an ECU with a 40-port line card\n";
  out << "[SYSTEM]\n" << SYS_NAME << " " << UNIT_TYPE << "\n";
  if (npu) out << NPU_SYS_NAME << " " << NPU_TYPE << "\n";
  out << "[COMPONENT]\n" << COMP_NAME << " ALONE " << SYS_NAME << "\n";
  out << "[CIMP_LOCATION]\n" << SYS_NAME << " rack-1\n";
  out << "[IP_VERSION]\nIP_VERSION IPV4\n";
  out << "[APPL_ENABLE]\nDWO_ENABLE 0\nRVT_ENABLE 0\n";
  out << "[BLOCK_INFO]\n";
  for (const SampleBlock& b : blocks_)
    out << b.name << " " << hex4(b.blkId) << " " << (b.command.empty() ? "/GW/bin" : SAMPLE_BIN_DIR) << " " << b.port
        << "\n";
  // Each system reads its own line; both list every section, so that every
  // block of either system is found.
  out << "[SYSLOAD_INFO]\n" << SYS_NAME << " " << SYS_NAME << " " << COMP_NAME;
  if (npu)
    out << " " << NPU_SYS_NAME << "\n" << NPU_SYS_NAME << " " << NPU_SYS_NAME << " " << SYS_NAME << " " << COMP_NAME;
  out << "\n[" << SYS_NAME << "]\n";
  for (const SampleBlock& b : blocks_)
    if (!b.command.empty() && !b.npu) out << b.name << " NORM " << b.heartbeat << " " << b.command << "\n";
  out << "# the supervisor's records: listed, never started\n[" << COMP_NAME << "]\n";
  for (const SampleBlock& b : blocks_)
    if (b.command.empty()) out << b.name << " CRI " << b.heartbeat << " DOWKE 0\n";
  if (npu) {
    out << "# the NPU: its relay and blocks, which the run command starts\n[" << NPU_SYS_NAME << "]\n";
    for (const SampleBlock& b : blocks_)
      if (b.npu) out << b.name << " NORM " << b.heartbeat << " " << b.command << "\n";
  }
  return out.str();
}

std::vector<std::string> SampleUnit::logSections() const {
  std::vector<std::string> names;
  for (const SampleBlock& b : blocks_)
    if (b.name != "DOWKE" && !b.tableOnly) names.push_back(b.name + "_0");
  return names;
}

std::string SampleUnit::logLevelText() const {
  std::string text = "# The sample unit's logs: one file per block under /GW/log\n";
  for (const SampleBlock& b : blocks_) {
    if (b.name == "DOWKE" || b.tableOnly) continue;
    // The usual levels, CRIT to INFO, unless debug lines are asked for.  The
    // relay block writes a line per relayed message from DEB2 on.
    std::string lowest = !debug_ ? "LOG_INFO" : b.name == "EHEDU" && npuPort_ != 0 ? "LOG_DEB0" : "LOG_DEB2";
    text += logSection(b.name, lowest);
  }
  return text;
}

int SampleUnit::writeLogLevels(const std::string& root, std::string* why) const {
  // A file that differs from what the layout wrote last was edited by the
  // user (quieter logs, say): it stays.  The copy tells the two apart.
  const std::string file = root + "/GW/config/QK_LOG_LEVEL.ini";
  const std::string laid = root + SAMPLE_LOG_LEVEL_COPY;
  std::string now, before;
  if (simReadPlainFile(file, &now) && (!simReadPlainFile(laid, &before) || now != before)) return 1;
  const std::string text = logLevelText();
  return writeText(file, text, why) && writeText(laid, text, why) ? 1 : 0;
}

int sampleUnitRootTaken(const std::string& root, std::string* why) {
  return simLayoutTakes(root,
                        {{SAMPLE_LAYOUT_MARK, SAMPLE_LAYOUT_MARK_TEXT},
                         {std::string(SAMPLE_LAYOUT_COPIES) + "/version.ini", SAMPLE_VERSION_TEXT}},
                        why);
}

int SampleUnit::write(const std::string& root, const std::string& dowkeBin, const std::string& vornBin,
                      const std::string& tephBin, const std::string& fakeBin, std::string* why,
                      std::string* notes) const {
  // The mark first: a layout cut short is still known as the layout's.
  if (!makeDirs(root, "/sim", why) || !writeText(root + SAMPLE_LAYOUT_MARK, SAMPLE_LAYOUT_MARK_TEXT, why)) return 0;
  for (const char* dir : {"/GW/config", "/GW/log", "/GW/fail", "/bin", "/sim/holma", SAMPLE_LAYOUT_COPIES, "/tmp", "/usr/bin", "/etc",
                          "/sys/class/leds/svc", "/GW/firmware"}) {
    if (!makeDirs(root, dir, why)) return 0;
  }
  if (!writeLogLevels(root, why) || !sampleCheckLogLevels(root + "/GW/config/QK_LOG_LEVEL.ini", logSections(), why) ||
      !linkZone(root, why))
    return 0;
  struct File {
    const char* path;
    std::string text;
  };
  const File files[] = {
      {"/GW/config/SYS_INFO.ini", sysInfoText()},
      {"/GW/config/ecu_info", std::to_string(ECU_NUMBER) + "\n"},
      {"/GW/version.ini", SAMPLE_VERSION_TEXT},
      {"/sim/board.ini", BOARD_INI_TEXT},
      {"/sim/EHEDU.script", relayScript_},
  };
  for (const File& f : files)
    if (!writeLaidOut(root, f.path, f.text, notes, why)) return 0;
  // The service LED's blink delays are the unit's own state, as a board's
  // sysfs files are (TEPH writes them as it starts): set anew, no layout.
  for (const char* led : {"/sys/class/leds/svc/delay_on", "/sys/class/leds/svc/delay_off"}) {
    if (!writeText(root + led, "500\n", why)) return 0;
  }
  if (!hwSimBoardCreate(root + "/sim/board.ini", root + HW_SIM_MEM_FILE, why)) return 0;
  if (!fwKitInstallVxt(root + "/GW/firmware", why)) return 0;
  if (!fwKitInstallTrk(root + "/GW/firmware", why)) return 0;
  if (!fwKitInstallDxt(root + "/GW/firmware", why)) return 0;
  // Each program the blocks run by name that would act on the machine (or
  // stands for a board's own) is a stub in the unit's bin/, first in its
  // PATH: a reboot, a sync of the machine's disks, a pkill of the
  // machine's processes only record their call.
  for (const char* stub : {"/GW/config/restart_system.sh", "/GW/gw", "/bin/cli", "/bin/reboot", "/bin/upgrade",
                           "/bin/msp-control", "/bin/pkill", "/bin/sync"}) {
    if (!writeStub(root + stub, why)) return 0;
  }
  if (!writeStub(root + "/usr/bin/pstack", why, STACK_STUB_TEXT)) return 0;
  const std::pair<const std::string*, const char*> links[] = {
      {&dowkeBin, "/bin/DOWKE"}, {&vornBin, "/bin/VORN"}, {&tephBin, "/bin/TEPH"}, {&fakeBin, "/bin/FAKEPEER"},
      {&faroxBin_, "/bin/FAROX"}, {&heduBin_, "/bin/HEDU"}, {&holmaBin_, "/sim/holma/FAKEHOLMA"}};
  for (const auto& l : links) {
    if (!linkTo(*l.first, root + l.second)) {
      *why = root + l.second + ": " + strerror(errno);
      return 0;
    }
  }
  // The fake API server delivers its answers to TEPH as block messages, as
  // its script says ("deliver queue" there and SIGUSR1: the response queue).
  if (!holmaBin_.empty() &&
      (!writeText(root + "/sim/HOLMA.script", "deliver message\n", why) ||
       !writeStub(root + "/bin/FAKEHOLMA", why, HOLMA_TEXT)))
    return 0;
  return 1;
}
