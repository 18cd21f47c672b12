// Bring-up of the two DXT chips of a 4-port line card: power and reset of
// the slot, then per chip the ready wait, revision, firmware download (image
// A or B by revision), the table load of revision-2 chips with the
// capability bit, interrupt enables, cached channel commands, the selected
// BBD set, chip set-up, the PCM interface and both channels.  The images
// come from checked files, again before each chip; one that is refused
// fails the bring-up before that chip is touched, and the line names the
// chips already up.  The bring-up runs in steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* DXT_FW_A_FILE = "dxt_firmware_a.bin";
constexpr size_t DXT_FW_A_SIZE = 2288;
constexpr const char* DXT_FW_B_FILE = "dxt_firmware_b.bin";
constexpr size_t DXT_FW_B_SIZE = 33776;
constexpr const char* DXT_TABLE_FILE = "dxt_table.bin";
constexpr size_t DXT_TABLE_SIZE = 3980;
constexpr uint32_t DXT_POWER_REG = 0x11C00819;
constexpr uint32_t DXT_RESET_REG = 0x11C00815;

struct DxtImages {
  std::vector<uint8_t> fwA, fwB, table, bbd;
};

struct DxtPcmIfSettings {
  uint8_t kind, clock, bitA, bitB, bitC, fieldD, fieldE, bitF, bitG;
};

// The table image check: records inside the file, types 0 to 2, ended by
// a count of 0.  1, or 0 with the reason.
int dxtTableCheck(const uint8_t* data, size_t len, std::string* why);
// Every image the bring-up may need; 0 after the refusal's CRIT line.
int dxtImagesLoad(DxtImages* img);

// One step of the card's bring-up, a few hundred milliseconds at most at
// any SPI rate, so the block's loop runs between steps.  start begins the
// card over from the slot's power and reset and chip 0, whatever a
// bring-up in progress had done.  1 the card is up, 2 it failed,
// VORN_INIT_MORE the bring-up goes on at the next step.
int dxtSlotInitStep(uint8_t slot, uint8_t pcmCoding, uint8_t firstTs, bool start);
int DXT_DwldFirmware(uint8_t slot, int chip, const uint8_t* image, size_t len);
int dxtRevisionRead(uint8_t slot, int chip);
int dxtTableLoad(uint8_t slot, int chip, const uint8_t* table, size_t len);
int dxtPcmIfInit(uint8_t slot, int chip);
int dxtPcmIfConfig(uint8_t slot, int chip, const DxtPcmIfSettings& s);
int dxtInitChanCmds(uint8_t slot, int chip, uint8_t pcmCoding, uint8_t firstTs);
int dxtChanInit(uint8_t slot, int chip, int chan);
