// The frame counts a packet may carry per DSP codec code.
#pragma once

#include <cstdint>

// frames 0 become 2 (except for the G.711 codes 1, 10 and 11); then G.711
// allows up to 6, G.723.1 (2, 5) up to 2, G.729 (3, 4) up to 3, codes 8 and
// 9 always 1, and any other code up to 4, more becoming 2.
int codecFramesLimit(uint8_t code, int frames);
