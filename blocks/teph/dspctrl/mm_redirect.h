// DSP commands that steer where a voice channel's packets go: IP redirect
// (ports, layer-3 header, the answer to its indication), THC redirect, the
// answer to a source-header change and the IP version.  Each returns 0, or
// -1 on failure.
#pragma once

#include <cstdint>

// remote_ip in host order.  Success marks the channel's audio as present.
int8_t mm_ip_redirect_set_layer3_hdr(uint32_t ch, uint32_t remote_ip, uint16_t remote_port, uint16_t local_port);
// Records the outcome in the channel's set_parameter_exist (present or none).
int8_t mm_ip_redirect_init(uint32_t ch, uint16_t port_a, uint16_t port_b);
int8_t mm_ip_redirect_ind_resp(uint32_t ch, uint16_t local_port);
// The packets received on peer_id go to ch's stream.
int8_t mm_thc_redirect_rx(uint32_t ch, uint16_t peer_id);
// Goes out without waiting for an answer: the result is the send's.
int8_t mm_voip_srchdrchng_resp(uint32_t ch);
// mode 0 IPv4, any other IPv6.
int8_t mm_set_channel_ip_mode(uint32_t ch, uint16_t mode);
