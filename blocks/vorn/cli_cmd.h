// The command interpreter's pieces: the token table and the command groups.
// Each group returns 1 when the line's first word is one of its commands
// (whether or not its condition held), 0 to let the next group look.
#pragma once

#include <cstdint>

#include "cli_srv.h"

struct CliTokens {
  char text[CLI_TOKENS_MAX][CLI_TOKEN_MAX + 1];
  uint32_t n;
};

// Decimal value of a token: optional '-', then the leading digits; none give 0.
int32_t cliTokenInt(const char* token);
// 1 when the token is "ON".
bool cliTokenIsOn(const char* token);
// Byte of two hexadecimal digits, 0-9 and upper-case A-F only (others count 0).
uint8_t cliHexByte(const char* two);
// Value of the hexadecimal digits (0-9, A-F, a-f) at the start of the text;
// no digits give 0.
uint32_t cliHexToUint(const char* text);
// 1 when CLI_MAINT allows power, fan and thermal commands; else prints
// "Command disabled" and gives 0.
int cliMaintCheck();

// Trace switches: HOOKDSCT, TSWT, TSWO, SPITRACE, MSGR, MSGT, MSGO, CIDR.
int cliCmdTrace(const CliTokens& tokens);
// Board registers, sensors, fans, power, thresholds, SHOWPARAM, TONETEST,
// SLOT and POWERRESET.
int cliCmdBoard(const CliTokens& tokens);
// SLI and TRK port commands, UPDATEBBD.
int cliCmdPort(const CliTokens& tokens);
// FAKEMSG: card messages built here and handed to the services.
int cliCmdFake(const CliTokens& tokens);
