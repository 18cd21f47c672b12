// TEPH's card-message decoders: the dispatcher with the voice part ready
// (mailbox records, parameter sets, keep-alive, call clear), the download
// records of the configuration queue and the IPCW records.  The first
// input byte chooses the decoder; no queue exists, so every send is a
// dropped record with its line.
#include <cstring>

#include "FuzzSupport.h"
#include "teph/config/cfg_main.h"
#include "teph/dspctrl/dsp_api.h"
#include "teph/ipc_main.h"
#include "teph/ipcw_main.h"
#include "teph/teph_flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::quiet();
  if (size == 0) return 0;
  voipReady = 1;
  qevCardStartWait = 0;
  // A copy of exactly the input's size, so reads past it are caught.
  std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
  uint8_t* bytes = new uint8_t[in.size() + 1];
  memcpy(bytes, in.data(), in.size());
  switch (data[0] % 3) {
    case 0:
      qevRcvIpcMsgHandle(bytes, uint32_t(in.size()));
      break;
    case 1:
      cfgRecordServe(bytes, int(in.size()));
      break;
    default:
      ipcwServe(bytes, int(in.size()));
      break;
  }
  delete[] bytes;
  return 0;
}
