// The system information file of a simulated system of several units.
//
// Every block family (the names one kind of block has on the different
// unit types) has one block id and one port: the supervisor EZUV/GZUV/...,
// the line-card block DEREZ/GVORN, the media-gateway block ETEPH/GTEPH/...,
// the maintenance block EFAROX/GFAROX and the relay EHEDU/NHEDU/GHEDU/....
// The ids rise from the supervisor to the relay, so a relay dials its line-
// card, media-gateway and maintenance blocks and the supervisor dials it.
// A system's id is its unit type code.
//
// BLOCK_INFO lists the supervisor's record EZUV first (no load section
// names it, so every process gives it its own system), then the loaded
// blocks in load order, then every other name of the families.  Every
// unit's SYSLOAD_INFO line names the load sections of all units, each at
// its unit index (NPU 0, GWU 1, ECU 2 ...; missing units get a spare name),
// so each block record carries the system of the unit that loads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SimSysPorts {
  uint16_t zuv;
  uint16_t vorn;
  uint16_t teph;
  uint16_t farox;
  uint16_t hedu;  // the relay's links are at hedu + 1
};

class SimSystem {
 public:
  static constexpr int ZUV_ID = 0x0100;
  static constexpr int VORN_ID = 0x0200;
  static constexpr int TEPH_ID = 0x0300;
  static constexpr int FAROX_ID = 0x0400;
  static constexpr int HEDU_ID = 0x0500;

  explicit SimSystem(const SimSysPorts& ports) : ports_(ports) {}

  void addUnit(const std::string& sysName, int unitType);
  // A block loaded by a unit: one of the family names, with the load line's
  // command words (program and instance first).
  void load(const std::string& sysName, const std::string& blkName, const std::string& command, int heartbeat = 10);

  std::string sysInfoText() const;
  // One log section per name: /GW/log/<name>.log, levels CRIT to DEB2.
  static std::string logLevelText(const std::vector<std::string>& names);

  // The family's block id of a name, 0 for none.
  static int blkIdOf(const std::string& name);

 private:
  struct Unit {
    std::string sysName;
    int type;
  };
  struct Load {
    std::string sysName;
    std::string name;
    std::string command;
    int heartbeat;
  };
  uint16_t portOf(int blkId) const;
  std::string sectionsLine() const;
  SimSysPorts ports_;
  std::vector<Unit> units_;
  std::vector<Load> loads_;
};

// The unit index of a type (NPU 0, GWU 1, ECU 2, PRU1 3, PRU2 4, VPU 5,
// NPU2 6, VPU2 7), -1 for none.
int simSysUnitIndex(int unitType);
