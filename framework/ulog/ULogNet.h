// Network log datagrams: an 80-byte name field, then the log line.
//
// One process-wide IPv4 collector address is shared by the client set-up
// (which sets it), the server set-up (which clears it), the receive call
// (which stores each sender in it) and the send call (which sends to it).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// Largest UDP payload over IPv4; longer datagrams are cut to it.
constexpr int ULOG_NET_MAX = 65507;

// A UDP socket bound to any local port, with the collector address set to
// host (dotted IPv4 address, used as it is, or a host name) and remotePort;
// -1 on failure (logged at CRIT).
int uLogNetEstablishClient(const char* host, int remotePort);
// A UDP socket bound to listenPort on any local address; -1 on failure.
int uLogNetEstablishServer(int listenPort);
// Sends len bytes to the collector address; 1 in every case.  A failure is
// reported in the log file (and once more to the terminal and the network);
// a failure while a failure is being reported is not reported again.
int uLogNetSend(int sock, const char* data, int len);
// Receives one datagram and keeps its sender as the collector address:
// returns the length received (0 for an empty datagram), or -1.
int uLogNetRecv(int sock, char* buf, int size);
int uLogNetMakeReusable(int sock);
int uLogNetMakeNonBlocking(int fd);
int uLogNetGetHostAddr(const char* host, struct sockaddr_in* addr);
// addr must have room for an IPv6 socket address.
int uLogNetMakeAddr(uint16_t family, const char* host, struct sockaddr* addr, uint16_t port);
