// Commands of the fake peer, one a line ('#' starts a comment):
//
//   wait <ms>                  pause the commands that follow
//   status <n>                 IPCS_nfIpcStatus with word n to DEREZ and
//                              ETEPH (relay)
//   card <WIRL|PELVA>[><BLK>] <hex>
//                              a card message to DEREZ (or BLK) through the
//                              relay, as sent by that block (hex bytes,
//                              blanks allowed)
//   raw <hex>                  an IPCS_rqMsgRelay body exactly as given, to
//                              DEREZ (relay)
//   send <hex id> [<hex>]      a message of that id and body to DEREZ
//   ack on|off                 answer link checks (relay)
//   repeat <n> <command>       the command n times
//   exit <status>              end the program
//
// The script file runs first; lines appended to the control file follow
// within 100 ms.  Nothing runs before the trigger peer is connected.
#pragma once

#include <cstdint>
#include <string>

#include "sk/SkPTm.h"

// Reads the script and starts polling the control file.  1/0.
int fakeScriptInit();
// The trigger peer is connected: the commands start (once).
void fakeScriptStart();
// Runs one command line now; false (with a record) when it is not understood.
bool fakeCommand(const std::string& line);
