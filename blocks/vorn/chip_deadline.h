// The deadline of the line-card chip being brought up.  A bring-up that
// stalls on a chip gives up in time, so the block's loop goes on answering
// heartbeats.  Outside a bring-up there is none.
#pragma once

#include <cstdint>

// From now on the chip has ms milliseconds.
void vornChipDeadlineStart(uint32_t ms);
// The bring-up of the chip ended.
void vornChipDeadlineClear();
// Whether the chip's time is up; never outside a bring-up.
bool vornChipPastDeadline();
