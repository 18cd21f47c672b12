// The debug command line of the media-gateway block: a TCP server on the
// loopback address that serves one client at a time on a thread of its
// own and shows the channel, call and parameter tables.
//
// It runs only when the setting KVR_TEPH_CLI is "1" (KVR_TEPH_CLI_PORT
// moves it off port 20012, for tests).  It only reads block state, so a
// client can neither change a call nor reach the DSP.
#pragma once

#include <cstdint>

constexpr uint16_t CLI_PORT = 20012;
constexpr int CLI_RX_SIZE = 512;
constexpr int CLI_TOKEN_MAX = 10;
constexpr int CLI_TOKEN_LEN = 31;
constexpr const char* CLI_ENABLE_ENV = "KVR_TEPH_CLI";
constexpr const char* CLI_PORT_ENV = "KVR_TEPH_CLI_PORT";

// Listens on 127.0.0.1 at port and starts the server thread.  0, or -1 with
// one MIN line (nothing left open).  A running server is kept.
int cliServiceStart(uint16_t port = CLI_PORT);
// The block's start: the server when the setting enables it.  0 when it is
// off or started, -1 when enabled but not started.
int cliServiceStartIfEnabled();
// Ends the server: the client is dropped, the thread joined, the port freed.
void cliServiceStop();
// 1 while the server thread runs.
int cliServiceRunning();
// The port the server listens on (0 while none).
uint16_t cliServicePort();

// The server thread.
void* cliServerMain(void* arg);
// Interprets one command line (changed in place).
void cliCmdProc(char* line);
// Sends text and a line end to the client, if one is connected; a client
// that takes less is dropped.
void cliPrint(const char* text);
int cliClientConnected();
