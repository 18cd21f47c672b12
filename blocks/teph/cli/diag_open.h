// The diagnostics start and stop: the collector's address, the raw
// Ethernet (and IP/UDP) header the DSP puts on the diagnostic data it sends
// there, the device's diagnostics switch, and switching every selected
// channel's traces off again; and the IRM SPU conversion table query.
// Nothing in the block runs them; an engineer does, with a collector on the
// maintenance network.
#pragma once

#include <cstdint>

constexpr uint16_t DIAG_DEVICE_SWITCH = 0x00EC;
constexpr uint16_t DIAG_FC_OVER_CTL = 0x0001;
constexpr uint16_t DIAG_FC_OVER_IPUDP = 0x0004;
constexpr uint16_t DIAG_UDP_SOURCE_PORT = 37000;
constexpr int DIAG_ARP_TRIES = 5;
constexpr int DIAG_ARP_GAP_MS = 40;

// The collector: its address text (dotted, at most 15 characters kept) and
// UDP port into the diagnostics settings; diagaddr from the text (0 for a
// text that is no address).  Two INFO lines.
void diagServerSet(const char* text, uint16_t port);
// " Open Diagnostics Server: %s : %d" with the settings' server.
void diagServerShow();
// With diag set by the trace file: the server from diag_ip (port 0), the
// reference diagnostics over CTL Ethernet, then the device switch on.  0,
// or -1 (nothing done without diag, or the first step that failed).
int diagStart();
// The reference diagnostics header: path "CTL_ETH" (towards the collector's
// MAC, resolved in up to five tries 40 ms apart) or "CTL_HOST" (zero MAC).
// 0 when acknowledged, else -1.
int diag_over_ctl(const char* path);
// The open diagnostics over IP/UDP: Ethernet, IPv4 and UDP headers from the
// unit towards the collector.  0 or -1.
int diag_over_ipudp();
// With diag set: the command trace off for the device, then for every
// selected channel its traces off and its marks cleared; then the selection,
// the trace tables and diag_ip are cleared and diag is 0.  0, or -1 without
// diag.
int diagStop();
// A channel marked as tracing over path (no DSP command).  0, or -1 for a
// channel outside the table.
int diagMarkOn(int ch, const char* path);
// Asks the DSP for its IRM SPU conversion table (the table arrives as a
// diagnostics report) and waits for the acknowledgement; 0, or -1 with an
// INFO line.  The maintenance builders hold a query of their own that
// logs its failure at MIN; this is the diagnostics module's.
int diagQueryIrmSpuConvTable();
