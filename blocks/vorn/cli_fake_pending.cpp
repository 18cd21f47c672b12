/*
 * Answers every command line with 0, whatever its tokens are.
 */
#include "cli_cmd.h"

int cliCmdFake(const CliTokens&) { return 0; }
