// The lines the board's power and thermal monitors print for the debug
// client whenever they find something: a running unit's client can get
// them between a command's own answers.
#pragma once

#include <string>

namespace vorntest {

inline bool vornMonitorLine(const std::string& line) {
  static const char* const LINES[] = {
      "Power1 is not exist", "Power1 Status is good", "Power1 Status is Bad", "Power2 is not exist",
      "Power2 Status is good", "Power2 Status is bad", "POWER 1 Recovered. 1~20 ports enabled",
      "POWER 1 Fault/Empty detected. 1~20 ports blocked", "POWER 2 Recovered. 21~40 ports enabled",
      "POWER 2 Fault/Empty detected. 21~40 ports blocked", "All Slot Reset Because of Power Failure",
      "Critical Temperature Detected. Power will be cut within 3sec", "Temp Sensor Error. Power will be cut after 24hr",
      "High Temperature Detected.", "Temerature is in normal range.", "FAN Error Detected", "FAN Recovered",
      "Temperature Read Error. Check the i2c BUS", "Fan Speed Up due to high temp",
      "Fan Speed Down due to normal temp", "POWER CUT(Temp Sensor & FAN Failure)"};
  for (const char* l : LINES)
    if (line == l) return true;
  return false;
}

}  // namespace vorntest
