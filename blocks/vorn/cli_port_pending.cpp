/*
 * Gives a cliCmdPort that answers 0 whatever the tokens are.
 */
#include "cli_cmd.h"

int cliCmdPort(const CliTokens&) { return 0; }
