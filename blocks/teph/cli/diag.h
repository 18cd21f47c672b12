// DSP diagnostics: which traces run on which channels, read from the trace
// configuration file at device initialisation, and the commands that
// switch a trace on or off for a channel or the whole device.
#pragma once

#include <cstdint>

#include "mgcpmgr/call_info.h"

constexpr const char* DIAG_CONF_PATH = "/GW/yarl.conf";
constexpr int DIAG_IP_TEXT = 20;
constexpr int DIAG_FAX_LEVEL_DEFAULT = 10;
constexpr int DIAG_FAX_LEVEL_MAX = 15;
constexpr uint16_t DIAG_SERVER_PORT_DEFAULT = 37000;
constexpr uint16_t DIAG_DEVICE = 0xffff;

// Diagnostics codes.
constexpr uint16_t DIAG_SPU_0 = 0x1010, DIAG_SPU_1 = 0x1011, DIAG_SPU_2 = 0x1012;
constexpr uint16_t DIAG_TASK = 0x1013;
constexpr uint16_t DIAG_PKT_RX = 0x0802, DIAG_PKT_TX = 0x0803;
constexpr uint16_t DIAG_SRTP_0 = 0x1030, DIAG_SRTP_1 = 0x1031;
constexpr uint16_t DIAG_TDM_TX = 0x0E01, DIAG_TDM_RX = 0x0E00;
constexpr uint16_t DIAG_CMD_TRACE = 0x00FB;

struct QevDiagConf {
  int32_t trace;
  int32_t diag;  // 1 when the file gave a valid diag_ip
  uint8_t channel[QEV_CHANNEL_MAX];
  uint8_t tdm_trace[QEV_CHANNEL_MAX];
  uint8_t spu_trace[QEV_CHANNEL_MAX];
  uint8_t task_trace[QEV_CHANNEL_MAX];
  uint8_t pkt_trace[QEV_CHANNEL_MAX];
  uint8_t print_api_trace[QEV_CHANNEL_MAX];
  uint8_t srtp_trace[QEV_CHANNEL_MAX];
  char diagip[DIAG_IP_TEXT];
  int32_t fax_level;
  uint32_t diagaddr;
  char serverText[DIAG_IP_TEXT];
  uint16_t serverPort;
};

// Written by load_conf before the worker threads start, read afterwards.
extern QevDiagConf qevDiagConf;

// The settings at start (fax level 10, server port 37000, nothing traced).
void diagConfReset();
// Reads the trace file (a board path); 0, or -1 when it is missing, cannot
// be opened, is not a regular file or may be written by others.
int load_conf(const char* path);
// 1 for a dotted IPv4 address of four decimal parts up to 255.
int diagAddrCheck(const char* text);
// Text with white space cut at both ends, in place; returns text.
char* diagTrim(char* text);

// One diagnostics code on a channel or the device (DIAG_DEVICE); path
// "IPUDP", "CTL_ETH" or "CTL_HOST".  0, or -1.
int send_diag_command(uint16_t ch, uint16_t code, int on, const char* path, int value);
int diagSpuTrace(uint16_t ch, int on, const char* path);
int diagTaskTrace(uint16_t ch, int on, const char* path);
int diagPktTrace(uint16_t ch, int on, const char* path);
int diagSrtpTrace(uint16_t ch, int on, const char* path);
int diag_tdm_tx(uint16_t ch, int on, const char* path);
int diag_tdm_rx(uint16_t ch, int on, const char* path);
int set_diag_cmd_trace(uint16_t ch, int on, const char* path);
// diag_on 0 and diag_path cleared.
void diagChannelClear(int ch);
// After the channel's DSP channel was created: its selected traces on
// again over "CTL_ETH" (SPU, task, packet, TDM receive and transmit,
// SRTP).  0, or -1 when one failed (the others are still tried).
int diagChannelReactivate(int ch);
