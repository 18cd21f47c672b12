// Checks of what an order asks the block to reach and fetch.  Its texts go
// into command arguments and file names, so they are checked before
// anything is stopped or run.
#pragma once

#include <cstdint>
#include <string>

// A text field as the request holds it: up to its first NUL or its size.
std::string faroxField(const char* field, size_t size);

// An IPv4 literal in the strict dotted form, or an RFC 1123 host name.
bool faroxHostOk(const std::string& host);
bool faroxPortOk(int32_t port);
// A user name or password: no control characters (they would end the
// line of the credentials file the download tool reads).
bool faroxCredOk(const std::string& text);
// A server path: characters [A-Za-z0-9._/-] only, no "..", a "/", at most
// maxLen characters, and a last part that is a usable file name (at least
// minName characters, not beginning with "-").
bool faroxPathOk(const std::string& path, size_t maxLen, size_t minName);

// One server of an order, as the block uses it.
struct FaroxServer {
  const char* label;  // "Private" / "Public"
  int32_t proto;
  std::string host;
  int32_t port;
  std::string user;
  std::string pass;
  bool usable;  // a known protocol and a host, port and credentials that passed
};

// Checks the server's host, port and credentials; false (with the reason
// logged under fn) when one of them fails.  The protocol is not looked at.
bool faroxServerOk(const char* fn, const FaroxServer& server);

// The last occurrence of pattern in text; null when there is none, text
// itself for an empty pattern.
const char* StrRStr(const char* text, const char* pattern);
