// The maintenance block in the test's process with a relay that records
// every frame FAROX sends through it: the inner id, the destination and
// the inner body's bytes.
#pragma once

#include <vector>

#include "FaroxInProc.h"
#include "farox/FaroxArm.h"
#include "farox/FaroxTemp.h"
#include "farox/FaroxUsb.h"

namespace faroxtest {

struct RelayedFrame {
  uint32_t innerId;
  uint32_t dst;
  std::vector<uint8_t> bytes;
};
inline std::vector<RelayedFrame> relayed;

inline void recordRelayed(CeMsg* msg, CeEntity*, CeConn*) {
  GhedMsgHead h;
  if (!cmRelayHeadRead(msg->body, msg->head.bodyLen, &h)) return;
  const uint8_t* inner = reinterpret_cast<const uint8_t*>(msg->body) + CM_RELAY_HEAD_LEN;
  relayed.push_back({h.msgId, h.dstEntId, std::vector<uint8_t>(inner, inner + h.bodyLen)});
}
inline const CeMsgHandler relayRecorder[] = {
    {"IPCS_rqMsgRelay", IPCS_rqMsgRelay, 1, recordRelayed},
    {nullptr, 0, 1, nullptr},
};

class FaroxWatchBase : public FaroxInProc {
 protected:
  void SetUp() override {
    FaroxInProc::SetUp();
    faroxTempReset();
    faroxArmReset();
    faroxUsbReset();
    relayed.clear();
    zuv_ = connectPeer(cmBlk.table[FAROX_ROW_SUPERVISOR].info.entityID, zuvTable);
    relay_ = dialledRelay(relayRecorder);
    ASSERT_TRUE(runUntil([] {
      return cmBlk.table[FAROX_ROW_SUPERVISOR].conn != nullptr && cmBlk.table[FAROX_ROW_RELAY].conn != nullptr;
    }));
  }
  void TearDown() override {
    unsetenv("KVR_FAROX_TEMP");
    unsetenv("KVR_FAROX_USB_SEC");
    faroxTempReset();
    faroxArmReset();
    faroxUsbReset();
    relayed.clear();
    FaroxInProc::TearDown();
  }
  void startup() {
    CeMsg in = {};
    in.head.msgId = OAMS_nfStartup;
    cb_nfStartup(&in, cmBlk.entity, nullptr);
  }
  // Waits until `count` frames arrived, and a little longer for more.
  bool frames(size_t count, int maxMs = 3000) {
    bool got = runUntil([&] { return relayed.size() >= count; }, maxMs);
    settle();
    return got;
  }
};

}  // namespace faroxtest
