// The line-card block's handler of what its DSP peer sends: a record of
// answers, tone events and caller-ID messages as a message body.
#include <cstring>

#include "FuzzSupport.h"
#include "ce/CeMsg.h"
#include "vorn/vornsvc.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  CeMsg msg;
  msg.head.bodyLen = uint32_t(size);
  msg.body = new char[size + 1];  // the record owns its body
  memcpy(msg.body, data, size);
  msg.body[size] = '\0';
  cb_YARLMsgRx(&msg, nullptr, nullptr);
  return 0;
}
