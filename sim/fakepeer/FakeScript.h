// Commands of the fake peer, one a line ('#' starts a comment):
//
//   wait <ms>                  pause the commands that follow
//   status <n>                 the link state n (1 up, 0 down) from now on:
//                              IPCS_nfIpcStatus to the local blocks (relay)
//   card <WIRL|PELVA>[><BLK>] <hex>
//                              a card message to DEREZ (or BLK) through the
//                              relay, as sent by that block (hex bytes,
//                              blanks allowed); the unit's relay keeps it
//                              while the block is not connected, the NPU
//                              relay puts it on the link at once
//   raw <hex>                  an IPCS_rqMsgRelay body exactly as given, to
//                              DEREZ (relay)
//   send <hex id> [<hex>]      a message of that id and body to DEREZ
//   ack on|off                 answer link checks (relay, NPU relay)
//   repeat <n> <command>       the command n times
//   exit <status>              end the program
//   dsp ...                    the DSP role's commands (FakeDsp.h)
//   wirl ... / pelva ...       the configuration and call blocks towards
//                              the media-gateway block (FakeCall.h)
//
// The script file runs first, once; lines appended to the control file
// after the peer's start follow within 100 ms (what it held before is
// left alone).  Nothing runs before the trigger peer is connected
// for the first time.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "sk/SkPTm.h"

// Reads the script and starts polling the control file.  1/0.
int fakeScriptInit();
// The trigger peer is connected: the commands start (once).
void fakeScriptStart();
// Runs one command line now; false (with a record) when it is not understood.
bool fakeCommand(const std::string& line);
// Hex bytes of the rest of a command line (blanks allowed); false when bad.
bool fakeHexArgs(std::istream& in, std::vector<uint8_t>* out);
