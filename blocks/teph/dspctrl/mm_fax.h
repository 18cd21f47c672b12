// DSP commands that configure a voice channel's T.38 fax relay: the fax
// option word (retries, error correction), the special options, and the fax
// level and fax removal setting, which the block carries but does not send.
// Each returns 0, or -1 on failure.
#pragma once

#include <cstdint>

int8_t mm_set_fax_options(uint32_t ch);
int8_t mm_set_fax_special_options(uint32_t ch);
int8_t mm_set_fax_level(uint32_t ch);
// enable 1 switches the removal on.
int8_t mm_set_fax_removal_config(uint32_t ch, uint8_t enable);
