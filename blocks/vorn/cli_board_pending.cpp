/*
 * Claims no line, so cliCmdProc goes on to the port group.
 */
#include "cli_cmd.h"

int cliCmdBoard(const CliTokens&) { return 0; }
