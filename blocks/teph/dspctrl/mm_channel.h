// DSP commands that create and destroy the DSP channel behind a voice
// channel, and those of its time-division side: loopbacks, time-slot mode,
// the TDM diagnostics switches and the voice-band test.  Each returns 0, or
// -1 when the channel is not in the table, the send failed, a failure
// answer came or no answer came in time.
#pragma once

#include <cstdint>

// type 0 voice, 1 fax, 2 IP redirect.  Sent on the supervisor channel; on
// success the channel counts as created (stage 1, parameters not set).
int8_t mm_create_channel(uint16_t ch, uint8_t type);
// Sent on the supervisor channel; on success the channel's create,
// parameter and audio fields and its stage are cleared.
int8_t mm_destroy_channel(uint16_t ch);
// type 1 loops the channel's TDM path to peerCh; anything else ends the
// loop.  The channel's loopback flag follows an acknowledged command only.
int8_t mm_set_tdmloopback(uint16_t ch, uint8_t type, uint16_t peerCh);
int8_t mm_loopback(uint16_t ch, uint16_t flag);
int8_t mm_set_ts_mode(uint16_t ch, uint16_t mode);
// on 1 switches the diagnostics on, any other value off.
int8_t mm_tdm_tx(uint16_t ch, uint16_t on);
int8_t mm_tdm_rx(uint16_t ch, uint16_t on);
int8_t mm_vbe_test();
