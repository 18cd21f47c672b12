/*
 * Works out ports, frames per packet, gain and codec values from the arguments and the current
 * parameters.
 */
#include "config/cfg_para.h"
#include "dsp_main.h"

// Two ports a channel: base 4000 gives channel 3 port 4006 here and 4007 from rtcpPortOfRtcp.
uint16_t rtcpPortOfRtp(int ch) { return uint16_t(qevDspParaNow().localRtpPort + 2 * ch); }

uint16_t rtcpPortOfRtcp(int ch) { return uint16_t(rtcpPortOfRtp(ch) + 1); }

namespace {

uint8_t framesWithin(uint8_t ptime, uint8_t frameMs, uint8_t maxFrames) {
  // With 10 ms frames, 25 gives 2 and 70 gives the maximum of 6.
  if (ptime > 60) return maxFrames;
  if (ptime < frameMs) return 1;
  return uint8_t(ptime / frameMs);
}

}  // namespace

uint8_t ptimeToFramesCh(uint8_t codec, uint8_t ptime) {
  switch (codec) {
    case 2:
    case 5: return framesWithin(ptime, 30, 2);
    case 1:
    case 10:
    case 11: return framesWithin(ptime, 10, 6);
    case 3:
    case 4: return framesWithin(ptime, 20, 3);
    default: return 1;
  }
}

uint8_t dspGainLimit(uint8_t gain) { return gain > 38 ? 38 : gain < 18 ? 18 : gain; }

// Codes 0, 5 and those above 11 become 3.
uint8_t dspCodecOrDefault(uint8_t codec) { return (codec >= 1 && codec <= 4) || (codec >= 6 && codec <= 11) ? codec : 3; }
