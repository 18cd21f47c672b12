/*
 * Collects units and block loads in two lists and renders them as the text of a system information
 * file, with a separate helper for log level text. addUnit and load only append, and sysInfoText
 * reads both lists without changing them, so its output follows the order of those calls. The
 * family table ties the parts together: a name gives a block id, and the id gives the port.
 */
#include "SimSystem.h"

#include <cstdio>
#include <sstream>

namespace {

struct Family {
  int blkId;
  std::vector<const char*> names;
};

// Table order is the output order of the names that no load mentioned. No name is in two families,
// so the first match in blkIdOf is the only one.
const std::vector<Family>& families() {
  static const std::vector<Family> all = {
      {SimSystem::ZUV_ID, {"EZUV", "NZUV", "GZUV", "P1ZUV", "P2ZUV", "VZUV", "V2ZUV", "DOWKE"}},
      {SimSystem::VORN_ID, {"DEREZ", "GVORN"}},
      {SimSystem::TEPH_ID, {"ETEPH", "GTEPH", "P1TEPH", "P2TEPH"}},
      {SimSystem::FAROX_ID, {"EFAROX", "GFAROX"}},
      {SimSystem::HEDU_ID, {"EHEDU", "NHEDU", "GHEDU", "P1HEDU", "P2HEDU", "VHEDU", "V2HEDU"}},
  };
  return all;
}

// One more than the highest index simSysUnitIndex returns, so sectionsLine has a place for each
// known type.
constexpr int SIM_UNIT_INDEXES = 8;

std::string hexId(int id) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%04X", id);
  return buf;
}

}  // namespace

int simSysUnitIndex(int unitType) {
  switch (unitType) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 5: return 4;
    case 6: return 5;
    case 100: return 6;
    case 110: return 7;
    default: return -1;
  }
}

int SimSystem::blkIdOf(const std::string& name) {
  for (const Family& f : families())
    for (const char* n : f.names)
      if (name == n) return f.blkId;
  return 0;
}

// The default covers HEDU_ID and also the 0 that blkIdOf returns for an unknown name.
uint16_t SimSystem::portOf(int blkId) const {
  switch (blkId) {
    case ZUV_ID: return ports_.zuv;
    case VORN_ID: return ports_.vorn;
    case TEPH_ID: return ports_.teph;
    case FAROX_ID: return ports_.farox;
    default: return ports_.hedu;
  }
}

void SimSystem::addUnit(const std::string& sysName, int unitType) { units_.push_back({sysName, unitType}); }

// sysName has to match an added unit: otherwise the block still gets its BLOCK_INFO record, but no
// section carries its load line.
void SimSystem::load(const std::string& sysName, const std::string& blkName, const std::string& command,
                     int heartbeat) {
  loads_.push_back({sysName, blkName, command, heartbeat});
}

std::string SimSystem::sectionsLine() const {
  std::string line;
  // Units A of type 1 and B of type 110 give " A spare1 spare2 spare3 spare4 spare5 spare6 B"; the
  // leading space lets sysInfoText append this directly to a unit's name.
  for (int i = 0; i < SIM_UNIT_INDEXES; ++i) {
    std::string name = "spare" + std::to_string(i);
    for (const Unit& u : units_)
      if (simSysUnitIndex(u.type) == i) name = u.sysName;
    line += " " + name;
  }
  return line;
}

std::string SimSystem::sysInfoText() const {
  std::ostringstream out;
  out << "# a simulated system of " << units_.size() << " units\n[SYSTEM]\n";
  for (const Unit& u : units_) out << u.sysName << " " << u.type << "\n";
  out << "[COMPONENT]\n";
  for (const Unit& u : units_) out << u.sysName << "_comp ALONE " << u.sysName << "\n";
  out << "[CIMP_LOCATION]\n";
  for (const Unit& u : units_) out << u.sysName << " rack-1\n";
  out << "[IP_VERSION]\nIP_VERSION IPV4\n[APPL_ENABLE]\nDWO_ENABLE 0\nRVT_ENABLE 0\n[BLOCK_INFO]\n";
  std::vector<std::string> listed = {"EZUV"};
  auto line = [&](const std::string& name) {
    int id = blkIdOf(name);
    out << name << " " << hexId(id) << " $KVR_ROOT/bin " << portOf(id) << "\n";
  };
  line("EZUV");
  // A block loaded by two units is listed once, at its first load; EZUV is already written and is
  // skipped.
  for (const Load& l : loads_) {
    bool seen = false;
    for (const std::string& n : listed) seen = seen || n == l.name;
    if (seen) continue;
    listed.push_back(l.name);
    line(l.name);
  }
  for (const Family& f : families()) {
    for (const char* n : f.names) {
      bool seen = false;
      for (const std::string& m : listed) seen = seen || m == n;
      if (!seen) line(n);
    }
  }
  out << "[SYSLOAD_INFO]\n";
  std::string sections = sectionsLine();
  for (const Unit& u : units_) out << u.sysName << sections << "\n";
  for (const Unit& u : units_) {
    out << "[" << u.sysName << "]\n";
    for (const Load& l : loads_)
      if (l.sysName == u.sysName) out << l.name << " NORM " << l.heartbeat << " " << l.command << "\n";
  }
  return out.str();
}

std::string SimSystem::logLevelText(const std::vector<std::string>& names) {
  std::string text = "# a simulated system\n";
  for (const std::string& n : names)
    text += "[" + n + "_0]\nloglevel: LOG_CRIT LOG_MAJ LOG_MIN LOG_WARN LOG_INFO LOG_DEB0 LOG_DEB1 LOG_DEB2\n"
            "logformat: DATE\ndestmask: FILE\ndestfile: /GW/log/" + n + ".log\nprocmask: APP\n";
  return text;
}
