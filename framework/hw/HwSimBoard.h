// The simulated board of a sandboxed unit: what its registers and its i2c
// devices do, in the process that uses them.
//
// At start the board is described by /sim/board.ini:
//
//   [BOARD]                  register values the unit's layout writes into
//   BOARD_TYPE 5             /sim/board.mem (hwSimBoardCreate); decimal or 0x..
//   PCB_VER, PLD_VER, RESET_CAUSE, STATUS (0x11C00804), CARD_ID (0x11C00811)
//   [I2C]                    the i2c model of each process that opens the bus
//   TEMP 35                  the sensor's temperature (its first byte)
//   TEMP_FRAC 0              the sensor's second byte (0x80: half a degree)
//   TEMP_CHANNEL 2           the multiplexer channel the sensor sits behind;
//                            0: directly on the bus
//   MUX_CHANNEL 0            the multiplexer's channel at power-on; it keeps
//                            the last channel written
//   FAN_LOW 2000             rpm of every fan at low and at high speed
//   FAN_HIGH 5000
//   NACK_MUX, NACK_TEMP, NACK_FAN, NACK_0x40   transfers the device leaves
//                            unanswered (-1: all)
//   FAIL_SELECT 0            address selections that fail (-1: all)
//
// Lines appended to /sim/board.ctl change the board at run time (each
// process reads the whole file once and then what is appended):
//
//   temp <degrees> [<second byte>]   fan <1..4> <rpm>     (at both speeds)
//   nack <mux|temp|fan|0x40|select> <count>        reg <address> <value>
//   hook <port> off|on|flash         digit <port> <code> ...   (HwSimVxt.h)
//   spi busy <reads>                 the controller's rate: every line
//                                    transfer of slot 0 reads busy that often
//                                    (50, the busy poll's bound, is the
//                                    slowest rate that works; 0 idle at once)
//
// What the board did goes to /sim/board.jsonl, one JSON object a line:
// power cut (0 written to 0x11C00840), reset and power lines of slot 0
// when their value changes, fan speed settings, and every i2c operation
// ({"event":"i2c","op":"open"}, "select" with "addr", the transfer with
// "addr", "cmd", "value" and "ok", "close").
//
// Registers with behaviour: the SPI controller 0x11C00000..0x11C0047F
// (HwSimSpi.h; its slot-0 status 0x11C00004 is also a byte of the
// supervisor's watchdog page, whose file byte the model leaves alone), the
// VXT chips behind it, their reset registers and interrupt register
// (HwSimVxt.h, with its [VXT] section and "vxt ..." control lines), the
// trunk card's SLAC on the trunk channel, its status register and its
// exchange lines (HwSimTrk.h, [TRK] and "trk ..." lines).
#pragma once

#include <cstdint>
#include <string>

#include "hw/HwI2c.h"

constexpr const char* HW_SIM_MEM_FILE = "/sim/board.mem";
constexpr const char* HW_SIM_INI_FILE = "/sim/board.ini";
constexpr const char* HW_SIM_CTL_FILE = "/sim/board.ctl";
constexpr const char* HW_SIM_LOG_FILE = "/sim/board.jsonl";

constexpr uint32_t HW_SIM_SPI_STATUS = 0x11C00004;
constexpr uint32_t HW_SIM_RESET_LINE0 = 0x11C00815;
constexpr uint32_t HW_SIM_SLOT_POWER = 0x11C00819;
constexpr uint32_t HW_SIM_POWER_CUT = 0x11C00840;
constexpr uint8_t HW_SIM_SPI_IDLE = 0x01;

// i2c devices of the board.
constexpr uint8_t HW_SIM_ADDR_MUX = 0x70;
constexpr uint8_t HW_SIM_ADDR_TEMP = 0x49;
constexpr uint8_t HW_SIM_ADDR_FAN = 0x1B;
constexpr uint8_t HW_SIM_ADDR_CTRL = 0x40;
enum HwSimDev { HW_SIM_DEV_MUX, HW_SIM_DEV_TEMP, HW_SIM_DEV_FAN, HW_SIM_DEV_CTRL, HW_SIM_DEV_COUNT };
constexpr uint8_t HW_SIM_FAN_HIGH = 11;  // speed setting (register 6)
constexpr uint8_t HW_SIM_FAN_LOW = 3;

struct HwSimI2c {
  uint8_t address;     // of the open transfer
  uint8_t muxChannel;  // 2 sensor, 4 fan controller 0, 8 fan controller 1
  int8_t temp;
  uint8_t tempFrac;     // the sensor's second byte
  uint8_t tempChannel;  // 0: on the bus itself
  uint16_t fanLowRpm[4];   // controller 0 fans 0 and 1, controller 1 fans 0 and 1
  uint16_t fanHighRpm[4];
  uint8_t fanReg[2][8];    // registers 0..7 of each controller (4, 5, 6 stored)
  uint8_t ctrlReg12;
  int32_t nack[HW_SIM_DEV_COUNT];  // transfers left unanswered; negative: all
  uint32_t transfers[HW_SIM_DEV_COUNT];
  int32_t failSelect;  // address selections left to fail; negative: all
};

struct HwSimBoard {
  HwSimI2c i2c;
  int16_t lastLine[5];  // reset lines 0..3 and slot power as last written; -1 none
};

// The model of this process (installed or not).
HwSimBoard* hwSimBoard();
// Reads board.ini's i2c part, replays board.ctl and installs the register
// model; once per process (hwSimBoardReset starts over).
void hwSimBoardInstall();
void hwSimBoardReset();
// Applies lines appended to board.ctl since the last look (at most every
// 50 ms unless forced).
void hwSimBoardPoll(bool force = false);
// Appends one record ("{...}") to board.jsonl.
void hwSimBoardRecord(const std::string& json);

// The i2c model's side of HwI2c.  Open: false when the sandbox has no
// board description (the bus is absent).
bool hwSimI2cOpen();
void hwSimI2cClose();
int hwSimI2cAddress(uint8_t addr);
int hwSimI2cTransfer(uint8_t readWrite, uint8_t command, uint32_t size, HwI2cData* data);

// The unit's layout: board.mem of the register space's size from board.ini
// (plain paths, not board paths).  1, or 0 with the reason in *why.
int hwSimBoardCreate(const std::string& iniPath, const std::string& memPath, std::string* why);
