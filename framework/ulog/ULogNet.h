// Network log datagrams: an 80-byte name field, then the log line.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

int uLogNetEstablishClient(const char* host, int remotePort);
int uLogNetEstablishServer(int listenPort);
int uLogNetSend(int sock, const char* data, int len);
int uLogNetRecv(int sock, char* buf, int size);
int uLogNetMakeReusable(int sock);
int uLogNetMakeNonBlocking(int fd);
int uLogNetGetHostAddr(const char* host, struct sockaddr_in* addr);
int uLogNetMakeAddr(uint16_t family, const char* host, struct sockaddr* addr, uint16_t port);
