// The debug command line: one TCP client at a time, served on the event
// loop's thread, so its commands reach every service without a lock.
#pragma once

#include <cstdint>

constexpr uint32_t CLI_LINE_MAX = 511;     // bytes of one command line
constexpr uint32_t CLI_TOKEN_MAX = 31;     // characters of one token
constexpr uint32_t CLI_TOKENS_MAX = 10;    // tokens of one line
constexpr uint32_t CLI_OUT_CAP = 64 * 1024;  // unsent output before a client is dropped
constexpr uint32_t CLI_SNDBUF = 16 * 1024;   // the client socket's kernel send buffer

struct CliSrvConfig {
  int32_t enable;     // CLI_ENABLE: 0 = no server
  char address[64];   // CLI_ADDRESS: the listening IPv4 address
  int32_t port;       // CLI_PORT
  int32_t maint;      // CLI_MAINT: 1 = power, fan and thermal commands allowed
};

// Reads [VORN] of /GW/config/ETC_CONFIG.ini; keys missing keep their
// defaults (off, 127.0.0.1, 20002, no maintenance).
void cliSrvReadConfig(CliSrvConfig* cfg);

// Opens the listener when the configuration enables it.  1 when listening
// (or already), 0 when off or on failure (logged).
int cliSrvStart();
// Closes the client and the listener.
void cliSrvStop();

// The configuration in use (read by cliSrvStart).
const CliSrvConfig* cliSrvConfig();
// The bound port, 0 when not listening.
uint16_t cliSrvPort();
// 1 while a client is connected.
int cliSrvConnected();

// Interprets one command line (without its line end) in place.
void cliCmdProc(char* line);
