// The entity: dispatch rules of the catalogs and the default hook, handler
// table registration, connection requests, its log lines and destruction.
#include "CeTestWorld.h"

using namespace cetest;

namespace {

constexpr uint32_t MSG_READ = 0x06070011;
constexpr uint32_t MSG_NULL_ROW = 0x06070012;
constexpr uint32_t MSG_COPIED = 0x06070013;
constexpr uint32_t MSG_UNKNOWN = 0x06070014;

struct Delivery {
  uint32_t msgId;
  bool readRecord;  // the connection's own read record (no copy)
  std::string body;
  bool terminated;
};
std::vector<Delivery> deliveries;

void noteDelivery(CeMsg* msg, CeConn* conn, bool owned) {
  Delivery d{msg->head.msgId, msg == conn->mReadMsg, std::string(), false};
  if (msg->body != nullptr) {
    d.body.assign(msg->body, msg->head.bodyLen);
    d.terminated = msg->body[msg->head.bodyLen] == '\0';
  }
  deliveries.push_back(d);
  if (owned && msg != conn->mReadMsg) delete msg;
}

void onRow(CeMsg* msg, CeEntity*, CeConn* conn) { noteDelivery(msg, conn, false); }
void onCopiedRow(CeMsg* msg, CeEntity*, CeConn* conn) { noteDelivery(msg, conn, true); }
void onDefault(CeMsg* msg, CeEntity*, CeConn* conn) { noteDelivery(msg, conn, true); }

const CeMsgHandler tableCopyDefault[] = {
    {"MSG_READ", MSG_READ, 1, onRow},
    {"MSG_NULL_ROW", MSG_NULL_ROW, 1, nullptr},
    {"MSG_COPIED", MSG_COPIED, 0, onCopiedRow},
    {nullptr, 0, 0, nullptr},
};

const CeMsgHandler tableDup[] = {
    {"ONE", 0x01000001, 1, onRow},
    {"TWO", 0x01000002, 1, onRow},
    {"ONE_AGAIN", 0x01000001, 1, onRow},
    {nullptr, 0, 1, nullptr},
};

class CeEntityTest : public World {
 protected:
  void SetUp() override {
    World::SetUp();
    deliveries.clear();
  }

  CeEntity* plainEntity(uint32_t id) {
    CeEntity* e = new CeEntity(id, SYS_1, CE_ENTITY_QUEUE_LEN, CE_ENTITY_QUEUE_TTL, CE_BUFF_LEN_BLOCK,
                               CE_ENTITY_GROW_BLOCK);
    entities_.push_back(e);
    return e;
  }
};

}  // namespace

TEST_F(CeEntityTest, DispatchThroughRowsNullRowsAndTheDefaultHook) {
  CeEntity* b = plainEntity(ENT_B);
  EXPECT_EQ(1u, b->defNoCopy);
  ASSERT_EQ(1, b->registerMsgHandler(tableCopyDefault));
  EXPECT_EQ(0u, b->defNoCopy);
  CeConn* server = listenOn(b);
  CeConn* conn = nullptr;
  int fd = rawClient(server, ENT_A, &conn);

  // No default hook: an unknown id is logged with the rows and dropped.
  rawWrite(fd, wireMsg(MSG_UNKNOWN, "nobody"));
  settle();
  EXPECT_TRUE(deliveries.empty());
  EXPECT_EQ(1, log_.countEnding("ERROR:unknown msgId=6070014"));
  EXPECT_EQ(1, log_.countEnding("INFO:msgName=MSG_COPIED, msgId=6070013"));
  EXPECT_EQ(1, log_.countEnding("ERROR:CeMsgDecode"));
  EXPECT_EQ(CeCONNECTED, conn->state);

  b->unknownMsgFn = onDefault;
  rawWrite(fd, wireMsg(MSG_READ, "r") + wireMsg(MSG_NULL_ROW, "n") + wireMsg(MSG_COPIED, "") +
                   wireMsg(MSG_UNKNOWN, "u"));
  ASSERT_TRUE(runUntil([&] { return deliveries.size() == 4; }));
  EXPECT_EQ(MSG_READ, deliveries[0].msgId);
  EXPECT_TRUE(deliveries[0].readRecord);
  EXPECT_TRUE(deliveries[0].terminated);
  // A row without a handler does not claim its id: the default hook gets a
  // copy (the end row's noCopy is 0).
  EXPECT_EQ(MSG_NULL_ROW, deliveries[1].msgId);
  EXPECT_FALSE(deliveries[1].readRecord);
  EXPECT_EQ("n", deliveries[1].body);
  EXPECT_TRUE(deliveries[1].terminated);
  EXPECT_EQ(MSG_COPIED, deliveries[2].msgId);
  EXPECT_FALSE(deliveries[2].readRecord);
  EXPECT_EQ("", deliveries[2].body);  // a copy of an empty body has none
  EXPECT_EQ(MSG_UNKNOWN, deliveries[3].msgId);
}

TEST_F(CeEntityTest, DuplicateIdEndsTheProgramUnlessAVariantIsUsed) {
  CeEntity* e = plainEntity(ENT_A);
  EXPECT_EXIT(e->registerMsgHandler(tableDup), ::testing::ExitedWithCode(1), "");

  EXPECT_EQ(0, e->registerMsgHandlerExcept(0x01000002, tableDup));
  const CeMsgHandler* row = nullptr;
  EXPECT_EQ(1, e->CeMsgCatalog->mFind(0x01000001, row));
  EXPECT_EQ(0, e->CeMsgCatalog->mFind(0x01000002, row));
  // One line from the program that ended, one from the variant.
  EXPECT_EQ(2, log_.countEnding("ERROR: duplicate msge [ONE_AGAIN, 1000001]insert"));

  CeEntity* f = plainEntity(ENT_B);
  EXPECT_EQ(1, f->registerMsgHandlerOnly(0x01000002, tableDup));
  EXPECT_EQ(1u, f->CeMsgCatalog->mHoldNum);
  EXPECT_EQ(1, f->CeMsgCatalog->mFind(0x01000002, row));
}

TEST_F(CeEntityTest, RequestsThatAreRefused) {
  CeEntity* a = makeEntity(ENT_A);
  CeConn* first = a->requestConnection(ENT_B, "127.0.0.1", 9, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(nullptr, a->requestConnection(ENT_B, "127.0.0.1", 10, "127.0.0.1", 0, 0, CE_IPV_4));
  EXPECT_EQ(1, log_.countEnding("ERROR:remoteEntId=1000200 already used"));
  EXPECT_EQ(nullptr, a->requestConnection(0x01000300, "127.0.0.1", 0, nullptr, 0, 0, CE_IPV_4));
  EXPECT_EQ(1, log_.countEnding("ERROR:remoteEntId=1000300, hostName=127.0.0.1, portNum=0"));
  EXPECT_EQ(nullptr, a->requestConnection(0x01000400, "no.such.host.invalid", 5, nullptr, 0, 0, CE_IPV_4));
  EXPECT_EQ(nullptr, a->findConn(0x01000400));
  EXPECT_EQ(1, a->connList->mCount);
  EXPECT_TRUE(statesSeen.empty()) << "a failed start is not reported to the hook";

  // A host name that does not fit its field is cut, not written past it.
  std::string longName(400, 'h');
  CeConn* cut = a->requestConnection(0x01000500, longName.c_str(), 5, longName.c_str(), 0, 0, CE_IPV_4);
  EXPECT_EQ(nullptr, cut);  // it does not resolve either
  EXPECT_TRUE(log_.mentions("ERROR:CeConn hostName of 400 characters cut to 255"));

  char text[CE_CONN_TEXT_SIZE];
  EXPECT_STREQ("Unknown", ceConnStateStr(7, text));
  EXPECT_STREQ("CeINITIALIZED", ceConnStateStr(CeINITIALIZED, text));
  EXPECT_STREQ("GServer", ceConnChoiceStr(1, text));
  EXPECT_STREQ("Unknown", ceConnChoiceStr(4, text));
}

TEST_F(CeEntityTest, OverflowLinesEveryHundredthReport) {
  CeEntity* a = makeEntity(ENT_A);
  CeConn* conn = a->requestConnection(ENT_B, "127.0.0.1", 9, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, conn);
  // The counter is the process's: 200 reports log twice, 100 apart.
  for (int i = 0; i < 200; ++i) a->printConn(conn, CeOVER_FLOW);
  std::vector<std::string> counts = log_.linesFrom("oVcount[");
  ASSERT_EQ(2u, counts.size());
  long first = atol(counts[0].c_str() + strlen("oVcount["));
  EXPECT_EQ(0, first % 100);
  EXPECT_EQ("oVcount[" + std::to_string(first + 100) + "]", counts[1]);
  EXPECT_EQ(2, log_.countContaining("CeOVER_FLOW OCCURED QS(128000) RS(128000)"));

  // Without a hook the other states are the entity's log line.
  a->stateChangedFn = nullptr;
  a->requestDisConn(conn);
  EXPECT_EQ(1, log_.countContaining("e,r(1000100:1000200),state(CeDESTROYED),choice(Client),H(127.0.0.1),P(9)"));
}

TEST_F(CeEntityTest, DestructionReportsEveryConnectionAndClosesPendingSockets) {
  CeEntity* b = makeEntity(ENT_B);
  CeConn* server = listenOn(b);
  CeConn* accepted = nullptr;
  int fd = rawClient(server, ENT_A, &accepted);
  int pending = rawConnect(server->portNum);
  ASSERT_TRUE(runUntil([&] { return b->authConns->mHoldEleNum == 1; }));
  CeConn* client = b->requestConnection(0x01000700, "127.0.0.1", 9, nullptr, 0, 0, CE_IPV_4);
  ASSERT_NE(nullptr, client);

  // A hook that asks again while the entity goes is refused, not looped.
  int asked = 0;
  onState = [&](CeEntity* e, CeConn* c, uint32_t state) {
    if (state != CeDESTROYED || c->choice != CeClient) return;
    ++asked;
    EXPECT_EQ(nullptr, e->requestConnection(c->remoteEntId, c->hostName, c->portNum, nullptr, 0, 0, CE_IPV_4));
  };
  entities_.clear();
  delete b;
  EXPECT_EQ(1, asked);
  EXPECT_TRUE(sawState(accepted, CeDESTROYED));
  EXPECT_TRUE(sawState(client, CeDESTROYED));
  // The listener goes too (started without retry, so only logged).
  EXPECT_EQ(CeDESTROYED, server->state);
  EXPECT_FALSE(sawState(server, CeDESTROYED));
  EXPECT_TRUE(runUntil([&] { return rawPeek(fd) == "RESET" && rawPeek(pending) == "RESET"; }));
}
