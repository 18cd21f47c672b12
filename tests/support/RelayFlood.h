// A relayed message a peer can send without end, dropped by a block with a
// line: the line goes out once per sender, then the repeats are counted.
// Every block that takes IPCS_rqMsgRelay lists its drop lines as cases of
// the one test below (RelayFlood), so each is flooded the same way.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ce/CeEntity.h"
#include "ce/CeMsg.h"
#include "support/LogCapture.h"
#include "support/Sandbox.h"

using RelayHandlerFn = void (*)(CeMsg* msg, CeEntity* entity, CeConn* conn);

struct RelayFloodCase {
  const char* name;        // the block and the kind of its line
  RelayHandlerFn handler;  // the block's handler of IPCS_rqMsgRelay
  std::string body;        // a relayed body the handler drops
  const char* line;        // a part of the line it drops it with
};

inline std::ostream& operator<<(std::ostream& out, const RelayFloodCase& c) { return out << c.name; }

// Hands the handler the case's message `count` times over conn (null: a
// sender without a connection) and gives how many of its drop lines the log
// holds.
inline int testRelayFlood(const RelayFloodCase& c, CeConn* conn, const TestLogCapture& log, int count = 500) {
  for (int i = 0; i < count; ++i) {
    CeMsg msg;
    msg.head.msgId = IPCS_rqMsgRelay;
    msg.head.bodyLen = uint32_t(c.body.size());
    std::string body = c.body;  // a handler may write into its message
    msg.body = &body[0];
    c.handler(&msg, nullptr, conn);
    msg.body = nullptr;  // not the message's to free
  }
  return log.countContaining(c.line);
}

class RelayFlood : public testing::TestWithParam<RelayFloodCase> {
 protected:
  void SetUp() override { ceMsgNoteReset(); }
  void TearDown() override { ceMsgNoteReset(); }
  TestSandbox sb_;
  TestLogCapture log_{sb_};
};

// The program that includes this header with cases of its block runs it.
TEST_P(RelayFlood, ADroppedMessageSentWithoutEndGetsOneLine) {
  EXPECT_EQ(1, testRelayFlood(GetParam(), nullptr, log_)) << log_.text().substr(0, 4000);
}
