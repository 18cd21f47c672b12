// What the files of the TCP transport share among themselves.
#pragma once

#include <cstdint>

#include "sk/SkTCP.h"
#include "ulog/ULog.h"

// Makes room for len bytes in the buffer of the unfinished write; what it
// held is not kept.
bool skTCPWriteRoom(SkTCPMsg* msg, uint32_t len);

// Traffic traces stay at a debug level and show the header bytes only, so
// message bodies never reach the log.
void skTCPTraceBytes(const char* what, int fd, const void* data, uint32_t len, uint32_t headLen);

// The connection of a sensor call-back, or null after the handling the
// inconsistency asks for.
template <typename Sensor>
SkTCPConn* skTCPSensorConn(Sensor* sensor, void (*unregister)(Sensor*)) {
  SkTCPConn* conn = static_cast<SkTCPConn*>(sensor->mUserPtr);
  if (conn == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) conn is null", sensor->mFd);
    skTCPMakeClose(sensor->mFd);
    sensor->mFd = -1;
    unregister(sensor);
    return nullptr;
  }
  if (conn->mEntity == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) entity is null", conn->mFd);
    conn->mClean();
    return nullptr;
  }
  if (conn->mMsg == nullptr) {
    ULOG(ULOG_CRIT, ULOG_CAT_APP, "ERROR: fd(%d) msg is null", conn->mFd);
    conn->mEntity->mCloseConn(conn, skTCPStateABORT);
    return nullptr;
  }
  return conn;
}

// Output gathered within a loop pass (SkTCPGather.cpp).  A connection that
// wrote a whole message at once in a pass gathers what the pass sends on
// it after that; a message joins while it fits (0: it does not).
void skTCPGatherJoin(SkTCPConn* conn);
int skTCPGatherMore(SkTCPMsg* msg, const void* data, uint32_t len);
// Writes what conn gathered in the running pass (its write handler then
// takes any rest); 1 while the connection lives.
int skTCPFlushConn(SkTCPConn* conn);
// Drops a connection from the pass's list (it is going).
void skTCPForgetGathered(SkTCPConn* conn);
// A hard close's last try: the gathered bytes are offered to the socket
// once, as they would have been had they been written at once.
void skTCPFlushBeforeClose(SkTCPConn* conn);
