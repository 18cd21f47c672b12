// The relay's handling of what arrives from outside: a link message (its
// header already in host order, as the transport hands it) for the relay
// itself or a local block, and a local block's IPCS_rqMsgRelay body, on
// either side (NPU or unit), with the test mode on or off.  No link or
// block is connected, so every path ends in its refusal lines; nothing may
// read past the input or write past a buffer.
//
// Input: byte 0 the case (bit 0: relay body / link message, bit 1: NPU
// side, bit 2: test mode on, bit 3: link record 1), bytes 1-3 the test
// mode's drop percentages and delay, the rest the message.
#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "hedu/Hedu.h"

namespace {

void setUp(uint8_t mode, const uint8_t* knobs) {
  static bool once = [] {
    gheduLinkInfoInit(nullptr);
    return true;
  }();
  (void)once;
  g_MySystemType = (mode & 2) ? HEDU_UNIT_NPU : HEDU_UNIT_GWU;
  heduMaltro.on = (mode & 4) ? 1 : 0;
  heduMaltro.txErr = knobs[0];
  heduMaltro.rxErr = knobs[1];
  heduMaltro.delay = knobs[2];
  for (GhedLinkInfo& l : g_GhedLinkInfo) {
    l.connected = uint8_t(knobs[2] & 1 ? 1 : 255);
    l.systemType = knobs[0] % 7;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size < 4) return 0;
  uint8_t mode = data[0];
  setUp(mode, data + 1);
  const uint8_t* msg = data + 4;
  size_t len = size - 4;
  if (mode & 1) {
    CeMsg in;
    in.head.msgId = IPCS_rqMsgRelay;
    in.head.bodyLen = uint32_t(len);
    in.body = new char[len + 1];
    if (len != 0) memcpy(in.body, msg, len);
    cb_rqIPCMsgRelay(&in, nullptr, nullptr);
    return 0;
  }
  if (len < HEDU_HEAD_LEN) return 0;
  GhedMsgHead head;
  memcpy(&head, msg, sizeof head);
  // The transport hands whole frames only: a length that does not match
  // the header never reaches the handler.
  if (uint64_t(head.bodyLen) + HEDU_HEAD_LEN != len) return 0;
  std::vector<uint8_t> copy(msg, msg + len);
  GhedLinkInfo* link = &g_GhedLinkInfo[(mode & 8) ? 1 : 0];
  if (heduMaltro.on && heduMaltroRx(link, copy.data(), uint32_t(len), nullptr) != HEDU_MALTRO_PASS) return 0;
  gheduUtilProcGhedLinkRxMsg(link, copy.data(), uint32_t(len), nullptr);
  return 0;
}
