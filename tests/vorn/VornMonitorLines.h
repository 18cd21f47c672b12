// The lines the board's monitors print for the debug client on their own: a
// running unit's client can get them between a command's own answers.  A
// test names each line its board is expected to cause, and only those exact
// lines are kept out of an answer; any other line stays in it, so a monitor
// text printed by a command by mistake fails the comparison.
#pragma once

#include <set>
#include <string>

namespace vorntest {

class VornMonitorLines {
 public:
  // The unit's start, which may go on after the client connected: both
  // supplies found good once the debounce is over, and the fans, started
  // high, set low at a normal temperature.
  VornMonitorLines()
      : lines_{"Power1 Status is good", "Power2 Status is good", "Fan Speed Down due to normal temp"} {}
  void allow(const std::string& line) { lines_.insert(line); }
  bool has(const std::string& line) const { return lines_.count(line) != 0; }

 private:
  std::set<std::string> lines_;
};

}  // namespace vorntest
