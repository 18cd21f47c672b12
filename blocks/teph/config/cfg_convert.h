// Conversions of the configured parameter values into what the DSP
// commands take, and small text helpers of the configuration side.
#pragma once

#include <cstddef>
#include <cstdint>

// Gains outside 18 .. 38 dB are pulled to the nearer bound.
uint8_t gainClamp(int value);
// A packet time in ms as frames of the codec kind (1, 10, 11: 10-ms frames;
// 3, 4: 20-ms; 2, 5: 30-ms; others 1 frame).
uint8_t ptimeToFrames(int kind, int ms);
// Ports outside 10000 .. 60000 become 30000.
uint16_t rtpPortCheck(uint32_t port);
// The configured codec number as a DSP codec code.
uint8_t cfgCodecToDsp(uint8_t configured);
// A DSP codec code the voice path can use; G.711 by the pcm type.
uint8_t qevCodecFix(uint8_t code, uint8_t pcmType);
// The frames per packet a codec allows.
uint8_t codecFramesLimit(uint8_t code, uint8_t frames);

constexpr size_t QEV_IP_TEXT_SIZE = 16;
// The address (host order) as dotted decimal in the caller's buffer; the
// buffer, or "" in it when it is too small.
char* ipToText(uint32_t addr, char* buf, size_t size);
// 1 when addr lies in the subnet of own under netmask, else 0.
int qevSameSubnet(uint32_t addr, uint32_t own, uint32_t netmask);
// The DSP device's name, "Unknown" for an unlisted code.
const char* qevDeviceName(int code);

constexpr size_t QEV_CMP16_LEN = 16;
// 1 when the two 16-byte buffers are equal, else 0.
int qevMemEq16(const uint8_t* a, const uint8_t* b);
// 1 when the 16-byte buffer is all zero, else 0.
int qevMemIsBlank16(const uint8_t* a);
