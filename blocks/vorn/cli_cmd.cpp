/*
 * Turns one typed line into a command: upper-cases it, splits it into tokens and offers them to
 * the trace, board, port and fake-message groups in turn until one claims the line. The trace
 * switches are served here and set flags that other parts of the block own. The number parsers and
 * the maintenance check are shared with the other groups.
 */
#include <cctype>
#include <cstring>
#include <string>

#include "cli.h"
#include "cli_cmd.h"
#include "dispatch.h"
#include "ipc.h"
#include "sli_port.h"
#include "spi.h"
#include "tsw.h"

namespace {

const char* const cliHelpLines[] = {
    "WMEM ADDR BYTE", "RMEM ADDR",        "READTEMP", "POWERCUT",
    "MONITOR ON/OFF", "FANHIGH",          "FANLOW",   "SETTEMP LOW HIGH CRIT FANLOW FANHIGH",
    "MSGR",           "MSGT",             "MSGO",     "TSWT",
    "TSWO",           "CIDR",             "SHOWPARAM", "HOOKDSCT ON/OFF",
    "SPITRACE ON/OFF", "POWERRESET SLOT",
};

bool cliIsAllowedChar(char c) {
  return isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'Z') || c == ' ' || c == '-' || c == '.';
}

// Splits at runs of blanks; a token over the limit refuses the whole line,
// so no command runs on a cut-off word.
int cliSplit(const char* line, CliTokens* tokens) {
  tokens->n = 0;
  const char* p = line;
  while (*p != '\0') {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    size_t len = strcspn(p, " ");
    // The limit leaves one byte of each text slot for the terminator written below.
    if (len > CLI_TOKEN_MAX) {
      cliPrint("Token too long (max %u characters)", CLI_TOKEN_MAX);
      return 0;
    }
    // Tokens beyond the table are dropped without a message, though their length is still checked.
    if (tokens->n < CLI_TOKENS_MAX) {
      memcpy(tokens->text[tokens->n], p, len);
      tokens->text[tokens->n][len] = '\0';
      ++tokens->n;
    }
    p += len;
  }
  return 1;
}

void cliCmdHelp() {
  for (const char* line : cliHelpLines) cliPrint("%s", line);
}

// The count is tested first, because text slots past n are never filled in.
bool cliIsOn(const CliTokens& tokens) { return tokens.n >= 2 && cliTokenIsOn(tokens.text[1]); }

// A line that names no command is answered, so an operator can tell a typing
// error from a command that has nothing to say; characters a command never
// holds show as '?'.
void cliUnknown(const CliTokens& tokens) {
  std::string words;
  for (uint32_t t = 0; t < tokens.n; ++t) {
    if (t > 0) words += ' ';
    for (const char* p = tokens.text[t]; *p != '\0'; ++p) words += cliIsAllowedChar(*p) ? *p : '?';
  }
  cliPrint("Unknown command: %s", words.c_str());
}

}  // namespace

int32_t cliTokenInt(const char* token) {
  bool negative = *token == '-';
  if (negative) ++token;
  // 64 bits hold the one step past INT32_MAX that ends the loop. 3000000000 stops there and
  // becomes 2147483647, while "-12AB" gives -12.
  int64_t value = 0;
  while (isdigit(static_cast<unsigned char>(*token)) && value <= INT32_MAX) value = value * 10 + (*token++ - '0');
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(negative ? -value : value);
}

bool cliTokenIsOn(const char* token) { return strcmp(token, "ON") == 0; }

namespace {

int cliHexDigit(char c, bool lowerToo) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (lowerToo && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

uint8_t cliHexByte(const char* two) {
  int high = cliHexDigit(two[0], false);
  // The second character is read only if the first is not the terminator, so an empty string is
  // not overrun. "1F" gives 31, and "G5" gives 5.
  int low = two[0] != '\0' ? cliHexDigit(two[1], false) : -1;
  return static_cast<uint8_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low));
}

uint32_t cliHexToUint(const char* text) {
  uint32_t value = 0;
  // Each digit shifts the value by four bits, so only the last eight digits would survive in a
  // longer number.
  for (int digit; (digit = cliHexDigit(*text, true)) >= 0; ++text) value = (value << 4) | uint32_t(digit);
  return value;
}

int cliMaintCheck() {
  const CliSrvConfig* cfg = cliSrvConfig();
  // A missing configuration counts as maintenance off, as does any value other than 1.
  if (cfg != nullptr && cfg->maint == 1) return 1;
  cliPrint("Command disabled");
  return 0;
}

int cliCmdTrace(const CliTokens& tokens) {
  const char* word = tokens.text[0];
  if (strcmp(word, "HOOKDSCT") == 0) {
    if (tokens.n != 2) return 1;  // a known word without its argument does nothing
    sliHookTrace = cliIsOn(tokens) ? 1 : 0;
    cliPrint("%s", sliHookTrace ? "HOOK DSC TRACE ENABLED" : "HOOK DSC  TRACE DISABLED");
  } else if (strcmp(word, "TSWT") == 0) {
    tswTrace = 1;
    cliPrint("TSW Trace Enabled.");
  } else if (strcmp(word, "TSWO") == 0) {
    tswTrace = 0;
    cliPrint("TSW Trace Disabled.");
  } else if (strcmp(word, "CIDR") == 0) {
    // A toggle, unlike the other trace words, so the printed line is how the operator learns the
    // new state.
    cidRxTrace = cidRxTrace ? 0 : 1;
    cliPrint("%s", cidRxTrace ? "CID Rx Trace Enabled." : "CID Rx Trace Disabled.");
  } else if (strcmp(word, "MSGR") == 0) {
    msgRxTrace = 1;
    cliPrint("Rx Message Trace Enabled.");
  } else if (strcmp(word, "MSGT") == 0) {
    msgTxTrace = 1;
    cliPrint("Tx Message Trace Enabled.");
  } else if (strcmp(word, "MSGO") == 0) {
    msgRxTrace = 0;
    msgTxTrace = 0;
    cliPrint("Rx/Tx Message Trace Disabled.");
  } else if (strcmp(word, "SPITRACE") == 0) {
    spiTrace = cliIsOn(tokens) ? 1 : 0;
    cliPrint("%s", spiTrace ? "SPI TRACE ENABLED" : "SPI TRACE DISABLED");
  } else {
    return 0;
  }
  return 1;
}

// Changes the caller's buffer in place, so it must be writable.
void cliCmdProc(char* line) {
  if (line == nullptr || line[0] == '\0') return;
  for (char* p = line; *p != '\0'; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  for (const char* p = line; *p != '\0'; ++p) {
    if (!cliIsAllowedChar(*p)) {
      cliPrint("Alphanumeric character available only");
      break;
    }
  }
  CliTokens tokens;
  if (!cliSplit(line, &tokens) || tokens.n == 0) return;
  if (strcmp(tokens.text[0], "HELP") == 0) {
    cliCmdHelp();
    return;
  }
  // The first group that returns 1 ends the search, so a word claimed by two groups would reach
  // only the earlier one.
  if (cliCmdTrace(tokens) || cliCmdBoard(tokens) || cliCmdPort(tokens) || cliCmdFake(tokens)) return;
  cliUnknown(tokens);
}
