/*
 * Plays the simulated board inside the process that uses it. Register accesses in the model's
 * range arrive at two callbacks, which first poll the control file and then pass the address to
 * the SPI, trunk, DXT and VXT parts. Control lines change the state in hwBoard or go on to those
 * parts as word lists. Installation loads the start values and registers the callbacks before it
 * replays the control file.
 */
#include "hw/HwSimBoard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "gen/GenBoardPath.h"
#include "gen/GenRecordFile.h"
#include "hw/HwMem.h"
#include "hw/HwSimDxt.h"
#include "hw/HwSimPriv.h"
#include "hw/HwSimSpi.h"
#include "hw/HwSimTrk.h"
#include "hw/HwSimVxt.h"

namespace {

constexpr long HW_SIM_POLL_NS = 50L * 1000 * 1000;

HwSimBoard hwBoard;
bool hwInstalled = false;
off_t hwCtlOffset = 0;
// Holds the tail of the control file that has no newline yet.
std::string hwCtlPartial;
struct timespec hwLastPoll = {0, 0};
HwWin hwCtlSpace = {nullptr, 0, 0, false};  // the whole space, for "reg" lines

void hwSimRecordLine(const char* event, uint32_t reg, uint8_t value) {
  char buf[128];
  snprintf(buf, sizeof buf, "{\"event\":\"%s\",\"reg\":\"0x%08X\",\"value\":\"0x%02X\"}", event, reg, value);
  hwSimBoardRecord(buf);
}

int hwSimRegRead(void*, uint32_t phys, uint8_t* value) {
  hwSimBoardPoll();
  // The first part to answer ends the search; a result of 0 sends the read on to the mapped byte.
  if (hwSimSpiRead(phys, value)) return 1;
  if (hwSimTrkRegRead(phys, value)) return 1;
  if (hwSimDxtRegRead(phys, value)) return 1;
  return hwSimVxtRegRead(phys, value);
}

int hwSimRegWrite(void*, uint32_t phys, uint8_t value) {
  hwSimBoardPoll();
  // The controller's registers are the model's; the file byte at
  // 0x11C00004 stays the watchdog's.
  if (hwSimSpiWrite(phys, value)) return 1;
  // These parts see the write but do not claim it: the function goes on to return 0, so the byte
  // is stored as well.
  hwSimVxtRegWrite(phys, value);
  hwSimTrkRegWrite(phys, value);
  hwSimDxtRegWrite(phys, value);
  if (phys == HW_SIM_POWER_CUT && value == 0) hwSimRecordLine("powerCut", phys, value);
  if (phys >= HW_SIM_RESET_LINE0 && phys <= HW_SIM_SLOT_POWER) {
    // Addresses 0x11C00815 to 0x11C00819 give indexes 0 to 4, the last being slot power. The
    // 16-bit type keeps -1 apart from every byte value, so the first write after installation is
    // recorded even when it is 0xFF.
    int16_t& last = hwBoard.lastLine[phys - HW_SIM_RESET_LINE0];
    if (last != value) hwSimRecordLine(phys == HW_SIM_SLOT_POWER ? "slotPower" : "resetLine", phys, value);
    last = value;
  }
  return 0;
}

// One "reg <address> <value>" line: the byte as another master writes it.
void hwSimCtlReg(uint32_t reg, uint8_t value) {
  // The whole space is mapped at the first reg line and kept. The store uses the plain byte
  // address, so it neither enters the model nor leaves a record, and an address outside the space
  // is dropped.
  if (hwCtlSpace.base == nullptr && !hwWinMap(&hwCtlSpace, HW_SIM_MEM_BASE, HW_SIM_MEM_SIZE, false)) return;
  volatile uint8_t* p = hwWinByte(hwCtlSpace, reg);
  if (p != nullptr) *p = value;
}

void hwSimCtlLine(const std::string& line) {
  // Text from # on is dropped; without a # the whole line is kept. Lines with fewer than two words
  // are ignored.
  std::istringstream in(line.substr(0, line.find('#')));
  std::string word, a, b;
  if (!(in >> word >> a)) return;
  in >> b;
  // Base 0 accepts decimal and 0x forms. A missing second word converts to 0, so "temp 35" also
  // sets the second byte to 0, and branches that need a value test b for emptiness.
  long va = strtol(a.c_str(), nullptr, 0);
  long vb = strtol(b.c_str(), nullptr, 0);
  HwSimI2c& i2c = hwBoard.i2c;
  if (word == "temp") {
    i2c.temp = int8_t(va);
    i2c.tempFrac = uint8_t(vb);
  } else if (word == "fan" && va >= 1 && va <= 4 && !b.empty()) {
    // Fans count from 1 and the arrays from 0: "fan 3 4200" sets index 2 in both.
    i2c.fanLowRpm[va - 1] = uint16_t(vb);
    i2c.fanHighRpm[va - 1] = uint16_t(vb);
  } else if (word == "nack" && a == "select" && !b.empty()) {
    // Has to be tested ahead of the general nack branch, which would look up "select" as a device
    // name.
    i2c.failSelect = int32_t(vb);
  } else if (word == "nack" && !b.empty()) {
    int dev = hwSimDevByName(a);
    if (dev >= 0) i2c.nack[dev] = int32_t(vb);
  } else if (word == "vxt") {
    std::vector<std::string> words = {a};
    for (std::string w; in >> w;) words.push_back(w);
    // The second word was read before the loop, so it is put back at position 1: "vxt p q r"
    // collects p and r, then becomes p, q, r.
    if (!b.empty()) words.insert(words.begin() + 1, b);
    hwSimVxtCtl(words);
  } else if (word == "trk") {
    std::vector<std::string> words = {a};
    if (!b.empty()) words.push_back(b);
    for (std::string w; in >> w;) words.push_back(w);
    hwSimTrkCtl(words);
  } else if (word == "dxt") {
    std::vector<std::string> words = {a};
    if (!b.empty()) words.push_back(b);
    for (std::string w; in >> w;) words.push_back(w);
    hwSimDxtCtl(words);
  } else if ((word == "hook" || word == "digit") && !b.empty()) {
    std::vector<std::string> words = {word, a, b};
    for (std::string w; in >> w;) words.push_back(w);
    hwSimVxtPortCtl(words);
  } else if (word == "reg" && !b.empty()) {
    hwSimCtlReg(uint32_t(va), uint8_t(vb));
  } else if (word == "spi" && a == "busy" && !b.empty()) {
    HwSimSpiSlot& s = hwSimSpi()->slot[0];
    s.statusMode = vb > 0 ? HW_SIM_SPI_STAT_BUSY : HW_SIM_SPI_STAT_IDLE;
    s.busyReads = vb > 0 ? uint32_t(vb) : 0;
  }
}

}  // namespace

HwSimBoard* hwSimBoard() { return &hwBoard; }

void hwSimBoardReset() {
  // Clearing by bytes works because the struct holds only plain numbers; a string or vector member
  // would need another way.
  memset(&hwBoard, 0, sizeof hwBoard);
  hwInstalled = false;
  hwCtlOffset = 0;
  hwCtlPartial.clear();
  hwLastPoll = {0, 0};
  hwCtlSpace = {nullptr, 0, 0, false};
  hwSimSpiReset();
  hwSimVxtReset();
  hwSimTrkReset();
  hwSimDxtRemove();
}

void hwSimBoardInstall() {
  if (hwInstalled) return;
  // Set before the work below, because a replayed reg line maps a window, which can open the
  // register space and call this function again.
  hwInstalled = true;
  for (int16_t& l : hwBoard.lastLine) l = -1;
  hwSimI2cInit(&hwBoard.i2c, genBoardPathStr(HW_SIM_INI_FILE));
  hwSimSpiReset();
  hwSimVxtInstall(genBoardPathStr(HW_SIM_INI_FILE));
  hwSimTrkInstall(genBoardPathStr(HW_SIM_INI_FILE));
  // The 4-port card's chips take the VXT chips' places.
  hwSimDxtRemove();
  if (hwSimIniNumber(genBoardPathStr(HW_SIM_INI_FILE), "BOARD", "CARD_ID", 0) == HW_SIM_DXT_CARD)
    hwSimDxtInstall(genBoardPathStr(HW_SIM_INI_FILE));
  // Accesses outside this inclusive range skip the callbacks, so a register with behaviour beyond
  // it needs a wider range.
  HwRegModel model = {HW_SIM_SPI_BASE, HW_SIM_POWER_CUT, hwSimRegRead, hwSimRegWrite, nullptr};
  hwMemSetModel(&model);
  // Comes last so that control lines change the start values loaded above rather than being
  // overwritten by them.
  hwSimBoardPoll(true);
}

void hwSimBoardPoll(bool force) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  // The nanosecond difference may be negative and the seconds make up for it: from 10.98 s to
  // 11.01 s is 1000000000 - 970000000 = 30000000 ns, under the limit, so an unforced poll returns.
  long elapsed = (now.tv_sec - hwLastPoll.tv_sec) * 1000000000L + (now.tv_nsec - hwLastPoll.tv_nsec);
  if (!force && elapsed < HW_SIM_POLL_NS) return;
  hwLastPoll = now;
  int fd = open(genBoardPathStr(HW_SIM_CTL_FILE).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  char buf[4096];
  std::string text;
  ssize_t n;
  // Reading from the kept offset yields only what was appended since the last poll.
  while ((n = pread(fd, buf, sizeof buf, hwCtlOffset)) > 0) {
    text.append(buf, size_t(n));
    hwCtlOffset += n;
  }
  close(fd);
  hwCtlPartial += text;
  size_t start = 0;
  // Only complete lines are applied. If "temp 3" arrives first and "5" with its newline later, the
  // line runs once, as "temp 35".
  for (size_t nl; (nl = hwCtlPartial.find('\n', start)) != std::string::npos; start = nl + 1)
    hwSimCtlLine(hwCtlPartial.substr(start, nl - start));
  hwCtlPartial.erase(0, start);
}

void hwSimBoardRecord(const std::string& json) {
  std::string line = json + "\n";
  // Text and newline go out in one append call.
  genRecordAppend(genBoardPathStr(HW_SIM_LOG_FILE).c_str(), line.data(), line.size());
}
