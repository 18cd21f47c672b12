// Services the DSP control thread and the fax commands use that belong to
// the channel primitives, the next-hop programming and the trace settings.
// Until those are in the block, dspctrl_pending.cpp stands in for them.
#pragma once

#include <cstdint>

// Programs channel ch's Ethernet header for a new gateway (host order).
// 0, or -1 when nothing was programmed.
int8_t mm_change_ether_header_channel(uint32_t ch, uint32_t gateway);
// Programs the layer-2 header of an IP-redirect stream towards remote_ip
// (host order); success marks the channel's audio present, failure none.
int8_t mm_ip_redirect_set_layer2_hdr(uint32_t ch, uint32_t remote_ip, uint16_t local_port);
// The fax level of the trace settings (default 10).
int32_t dspTraceFaxLevel();
