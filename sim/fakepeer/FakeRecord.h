// The fake peer's record: one JSON object per line in the sandbox file
// "/sim/<ROLE>.jsonl", for every connection change and every message the
// peer receives or sends, decoded where it knows the format (the relay
// header, the card message).
#pragma once

#include <cstdint>
#include <string>

#include "ce/CeConn.h"
#include "ce/CeMsg.h"

// Opens the record of a role for appending and writes the line of a new
// start ({"event":"new-start"}).  1/0.
int fakeRecordOpen(const char* role);

// A connection came up or went away.
void fakeRecordConn(const char* event, CeConn* conn);
// A message received on a connection, or sent on one ("rx" / "tx").
void fakeRecordMsg(const char* event, const CeMsgHead& head, const void* body, uint32_t peerEntId);
// A line of its own: {"t":..,"role":..,"event":event,"text":text}.
void fakeRecordNote(const char* event, const std::string& text);

// JSON text of a string (quoted, escaped).
std::string fakeJsonText(const std::string& text);
std::string fakeHex(const void* data, size_t len);
