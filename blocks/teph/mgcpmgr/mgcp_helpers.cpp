/*
 * Keeps two process-wide atomic words, one settable and one constant at 0, behind small accessors,
 * and classifies codec and mode values without any state.
 */
#include "mgcp_helpers.h"

#include <atomic>

namespace {

std::atomic<uint32_t> spareWord{0};
const std::atomic<uint32_t> channelLoad{0};

}  // namespace

void mgcpSpareWordSet(uint32_t value) { spareWord = value; }

uint32_t mgcpSpareWordGet() { return spareWord.load(); }

uint32_t mgcpChannelLoad() { return channelLoad.load(); }

// The channel is ignored, as one word stands for all of them: channel 5 reads the same 0 as
// channel 0.
uint32_t mgcpChannelLoadOf(int) { return channelLoad.load(); }

int mgcpKindCheck(int kind, int value) {
  switch (kind) {
    case 0: return value >= 2 && value <= 4 ? 1 : 0;
    case 1: return value == 1 || value == 2 || value == 3 || value == 4 || value == 10 || value == 11 ? 1 : 0;
    case 2: return 2;
    default: return 0;
  }
}
