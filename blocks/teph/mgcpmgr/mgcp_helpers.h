// Small helpers of the media threads' module that no path of the block
// calls: a word an engineer may set and nothing reads, the channel-load
// word (which nothing writes, so it reads 0) and a predicate over codec and
// mode values.
#pragma once

#include <cstdint>

void mgcpSpareWordSet(uint32_t value);
uint32_t mgcpSpareWordGet();
// The channel-load word, two ways of reading it; the SRTP connection
// set-up shows it as the mode of its first line.
uint32_t mgcpChannelLoad();
uint32_t mgcpChannelLoadOf(int ch);
// kind 0: 1 for value 2..4; kind 1: 1 for a codec number 1, 2, 3, 4, 10 or
// 11; kind 2: 2; anything else 0.
int mgcpKindCheck(int kind, int value);
