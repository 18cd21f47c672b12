// DSP commands of a voice channel's media flow: voice, record and standard
// playback modes, flow control, and the data and end-of-file messages that
// carry media to the DSP in pieces, with the answers to the DSP's own.
#pragma once

#include <cstdint>

// Bytes a sync data message carries.
constexpr int FLOW_SYNCDAT_BYTES = 200;
// The room of an end-of-file message, without and with its header words.
constexpr uint32_t FLOW_SYNCEOF_MAX = 238;
constexpr uint32_t FLOW_SYNCEOF_MAX_HEADER = 234;
// Codecs of the playback table.
constexpr uint16_t FLOW_PLAYBACK_CODECS = 18;

// All return 0, or -1 on failure (nothing sent when an argument is refused).
int mm_set_channel_vop_mode(uint32_t ch, uint16_t codec);
int mm_set_channel_record_mode(uint32_t ch, uint16_t codec, uint16_t src_type);
// codec below FLOW_PLAYBACK_CODECS.
int mm_set_channel_stdplayback_mode(uint32_t ch, uint16_t codec, uint16_t dst_type);
int char_mm_set_flowcon(uint32_t ch, uint16_t enabled);
// data: FLOW_SYNCDAT_BYTES bytes.
int mm_flow_syncdat(uint32_t ch, const uint8_t* data, uint16_t pkt_type, uint8_t is_header);
// pkt_len 1 to FLOW_SYNCEOF_MAX (FLOW_SYNCEOF_MAX_HEADER with the header).
int mm_flow_synceof(uint32_t ch, const uint8_t* data, uint32_t pkt_len, uint16_t pkt_type, uint8_t is_header);
int mm_flow_syncdat_resp(uint32_t ch);
int mm_flow_synceof_resp(uint32_t ch);
