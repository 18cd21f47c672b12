// The line service in the test's own process: the board brought up, the
// slot in SERVICE with its 40 ports reset and in standby on the VXT chip
// models, the 50 ms timer stepped by hand, and what reached the line read
// back from the commands the chip models received.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "VornBoard.h"
#include "cm/CmUtil.h"
#include "hw/HwSimSpi.h"
#include "hw/HwSimVxt.h"
#include "vorn/card_api.h"
#include "vorn/cli.h"
#include "vorn/sli_cadence.h"
#include "vorn/sli_port.h"
#include "vorn/sli_timer.h"
#include "vorn/slot_service.h"
#include "vorn/tsw.h"
#include "vorn/vxt.h"
#include "vorn/vxt_event.h"
#include "vorn/vxt_init.h"

namespace vorntest {

inline std::vector<std::string> sliCli;

// Call-block messages queued since the last call: "name port sub".
inline std::vector<std::string> calls() {
  std::vector<std::string> out;
  uint16_t len = 0;
  for (const uint8_t* m = msgTxQueue.mFront(&len); m != nullptr; m = msgTxQueue.mFront(&len)) {
    char buf[96];
    snprintf(buf, sizeof buf, "%s %d %d", cardTxCodeName(m[CARD_OFF_CODE], m[CARD_OFF_SUB], m[CARD_HDR_LEN]),
             cardMsgPort(m) - cmUtilGetDestPort(cmBlk.linkType, 0), m[CARD_OFF_SUB]);
    out.push_back(buf);
    msgTxQueue.mPop();
  }
  return out;
}

class VornSli : public VornBoard {
 protected:
  void SetUp() override {
    VornBoard::SetUp();
    bringUp();
    sliCli.clear();
    cliSetSink([](void*, const char* line) { sliCli.push_back(line); }, nullptr);
    vxtSleepUs = [](uint32_t) {};
    memset(vxtChips, 0, sizeof vxtChips);
    for (int c = 0; c < VXT_CHIP_MAX; ++c) {
      vxtChips[c].slst = 0xFF;
      vxtChips[c].flags = VXT_FLAG_CONFIGURED;
      vxtBuildCommandSets(c, VXT_CARD_40, 0);
    }
    for (uint8_t p = 0; p < VORN_PORT_MAX; ++p) cardApiLineModeStandby(0, p);
    slotRec[0].slotState = SLOT_SERVICE;
    sliSlotPortsInit(0);
    // The first idle steps apply the reset's pending settings.
    step(1);
    marks();
    sent();
  }
  void TearDown() override {
    cliSetSink(nullptr, nullptr);
    sliLoopClosed = cardApiIsLoopClosed;
    slotSetTrkPortOps(nullptr);
    slotRec[0] = SlotRec{};
    memset(sliPort, 0, sizeof sliPort);
    VornBoard::TearDown();
  }

  // n runs of the 50 ms timer.
  static void step(int n) {
    SkPTmCbInfo info = {};
    for (int i = 0; i < n; ++i) Sli50msTimer(&info);
  }

  static SliPortRec& rec(uint8_t port) { return sliPort[0][port]; }

  // A line event of the chip model, served by the driver's poll.
  static void line(uint8_t port, const std::string& what) {
    hwSimVxtPortCtl({"hook", std::to_string(port), what});
    vxtPollChips();
  }
  static void digits(uint8_t port, std::initializer_list<int> codes) {
    std::vector<std::string> w = {"digit", std::to_string(port)};
    for (int c : codes) w.push_back(std::to_string(c));
    hwSimVxtPortCtl(w);
    vxtPollChips();
  }

  // A card message of the call block for a port, through the dispatcher.
  static void deliver(uint8_t code, uint8_t port, uint8_t sub, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> m = cardMsg(code, port, sub, uint16_t(CARD_HDR_LEN + body.size()));
    std::copy(body.begin(), body.end(), m.begin() + CARD_HDR_LEN);
    m[CARD_OFF_SRC] = CARD_TASK_PELVA;
    cb_rqVORNMsg(m.data(), uint16_t(m.size()));
  }
  static void ringStart(uint8_t port, uint8_t cadence) { deliver(CARD_RX_SLI, port, 0, {1, cadence, 0}); }
  static void ringStop(uint8_t port) { deliver(CARD_RX_SLI, port, 0, {0, 0, 0}); }

  // ---- what reached a line ----

  // Per port: how much of its chip's command log was looked at.
  static size_t mark_[VORN_PORT_MAX];
  static void marks() {
    int chip;
    uint32_t chan;
    for (uint8_t p = 0; p < VORN_PORT_MAX; ++p)
      if (hwSimVxtPortOf(p, &chip, &chan)) mark_[p] = hwSimVxt(chip)->cmdLog.size();
  }
  static std::string opName(const std::vector<uint32_t>& cmd) {
    uint32_t h = cmd[0], w1 = cmd.size() > 1 ? cmd[1] : 0, w2 = cmd.size() > 2 ? cmd[2] : 0;
    uint32_t kind = h & 0x1F00FF00u;
    auto is = [&](uint32_t c, uint32_t m, uint32_t e) { return kind == vxtHdr(c, m, e, 0, 0); };
    if (is(1, 0, 7)) {
      static const char* const MODES[] = {"disabled", "ring", "standby", "active"};
      uint32_t m = w1 >> 16 & 0xF;
      std::string s = m < 4 ? MODES[m] : "mode" + std::to_string(m);
      if (m == 3 && (w1 >> 31)) s = "prs";
      if (w1 >> 27 & 1) s += "+mw";
      return s;
    }
    if (is(1, 0, 6)) return "cadence " + std::to_string((w2 >> 8 & 0xFF) * 25) + "/" + std::to_string((w2 & 0xFF) * 25);
    if (is(6, 7, 23)) return w1 >> 31 ? "cid on" : "cid off";
    if (is(6, 7, 25)) return "cid data";
    if (is(6, 2, 3)) return w1 >> 31 ? "gen on" : "gen off";
    if (is(6, 6, 11)) return "gen data";
    if (is(1, 0, 14)) return "gain";
    if (is(6, 1, 5)) return "hookdisc";
    if (is(6, 2, 2)) return w1 >> 27 & 1 ? "cid enable" : "cid disable";
    return "";
  }
  // The line operations sent for a port since the last look (read requests
  // and coefficient loads left out).
  static std::vector<std::string> ops(uint8_t port) {
    int chip;
    uint32_t chan;
    std::vector<std::string> out;
    if (!hwSimVxtPortOf(port, &chip, &chan)) return out;
    const auto& log = hwSimVxt(chip)->cmdLog;
    for (size_t i = mark_[port]; i < log.size(); ++i) {
      const auto& cmd = log[i];
      if ((cmd[0] >> 16 & 0xFF) != chan || (cmd[0] & VXT_RW)) continue;
      std::string name = opName(cmd);
      if (!name.empty()) out.push_back(name);
    }
    mark_[port] = log.size();
    return out;
  }

  // Steps of 50 ms until n of them ran; each line operation of the port
  // with the time (ms after the first step's start) it went out.
  static std::vector<std::string> timeline(uint8_t port, int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) {
      step(1);
      for (const std::string& op : ops(port)) out.push_back(std::to_string(i * 50) + " " + op);
    }
    return out;
  }
};

inline size_t VornSli::mark_[VORN_PORT_MAX];

}  // namespace vorntest
