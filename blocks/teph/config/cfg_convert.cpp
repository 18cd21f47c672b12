/*
 * Maps configured values to ranges and codes for the DSP, and formats or compares small items such
 * as addresses and device names. The functions keep no state between calls, and the value
 * conversions replace an out-of-range input with a bound or a default instead of reporting an
 * error.
 */
#include "cfg_convert.h"

#include <cstdio>
#include <cstring>

uint8_t gainClamp(int value) { return uint8_t(value > 38 ? 38 : value < 18 ? 18 : value); }

uint8_t ptimeToFrames(int kind, int ms) {
  int frame = 0, most = 0;
  if (kind == 2 || kind == 5) {
    frame = 30;
    most = 2;
  } else if (kind == 1 || kind == 10 || kind == 11) {
    frame = 10;
    most = 6;
  } else if (kind == 3 || kind == 4) {
    frame = 20;
    most = 3;
  } else {
    return 1;
  }
  // Above 60 ms the codec's maximum applies; otherwise the division rounds down, so kind 3 with 50
  // ms gives 2 frames, and a time shorter than one frame still gives 1.
  if (ms > 60) return uint8_t(most);
  if (ms < frame) return 1;
  return uint8_t(ms / frame);
}

uint16_t rtpPortCheck(uint32_t port) { return port >= 10000 && port <= 60000 ? uint16_t(port) : 30000; }

uint8_t cfgCodecToDsp(uint8_t configured) {
  static const uint8_t DSP_CODE[] = {4, 3, 11, 10, 2};
  // The configured number is the index: 0 gives 4 and 4 gives 2. Numbers from 5 up give 1, which
  // qevCodecFix then turns into 11 or 10 by the pcm type.
  return configured < sizeof DSP_CODE ? DSP_CODE[configured] : 1;
}

uint8_t qevCodecFix(uint8_t code, uint8_t pcmType) {
  if (code > 11 || code == 0 || code == 5) return 3;
  if (code == 1) return pcmType == 0 ? 11 : 10;
  return code;
}

uint8_t codecFramesLimit(uint8_t code, uint8_t frames) {
  bool g711 = code == 1 || code == 10 || code == 11;
  if (frames == 0 && !g711) frames = 2;
  if (g711) return frames > 6 ? 6 : frames;
  if (code == 2 || code == 5) return frames > 2 ? 2 : frames;
  if (code == 3 || code == 4) return frames > 3 ? 3 : frames;
  if (code == 8 || code == 9) return 1;
  return frames > 4 ? 2 : frames;
}

char* ipToText(uint32_t addr, char* buf, size_t size) {
  if (buf == nullptr || size == 0) return buf;
  int n = snprintf(buf, size, "%u.%u.%u.%u", addr >> 24, addr >> 16 & 0xFF, addr >> 8 & 0xFF, addr & 0xFF);
  // A cut address could read as a different valid one, so it is replaced by empty text.
  if (n < 0 || size_t(n) >= size) buf[0] = '\0';
  return buf;
}

int qevSameSubnet(uint32_t addr, uint32_t own, uint32_t netmask) {
  return (addr & netmask) == (own & netmask) ? 1 : 0;
}

const char* qevDeviceName(int code) {
  struct Row {
    int code;
    const char* name;
  };
  static const Row ROWS[] = {{0, "VDxxx"},    {1, "VD530"},    {2, "VD520"},    {3, "VD510"},    {4, "VD505"},
                             {5, "VD61x"},    {7, "VD620"},    {9, "VD7xx"},    {0x30, "VD803"}, {0x31, "VD801"},
                             {0x32, "VD805"}, {0x33, "VD810"}, {0x34, "VD815"}, {0x35, "VD820"}};
  // The codes have gaps (no 6 or 8, then a jump to 0x30), hence a search rather than an index.
  for (const Row& r : ROWS)
    if (r.code == code) return r.name;
  return "Unknown";
}

int qevMemEq16(const uint8_t* a, const uint8_t* b) {
  return memcmp(a, b, QEV_CMP16_LEN) == 0 ? 1 : 0;
}

int qevMemIsBlank16(const uint8_t* a) {
  // A block of the parameter area that nothing ever fills.
  static const uint8_t BLANK[QEV_CMP16_LEN] = {};
  return qevMemEq16(a, BLANK);
}
