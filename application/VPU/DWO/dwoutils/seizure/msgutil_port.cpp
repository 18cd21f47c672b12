// Per-channel port tables kept in "portinfo.dat": one section per table,
// keys "0" to "33".
#include <cstdio>

#include "dwoutil.h"
#include "msgutil.h"

namespace {

const char kPortFile[] = "portinfo.dat";

// Taking the array by reference keeps sizeof at 16; through a plain pointer it would be the
// pointer's size. The longest int text needs 12 bytes.
void channelKey(int channel, char (&key)[16]) { snprintf(key, sizeof key, "%d", channel); }

}  // namespace

int get_set_port_shm(const char* section, int op, int channel, int value, int withLog) {
  char key[16];
  // A reset ignores channel, value and withLog: it logs in any case and writes 0 under each key
  // from "0" to "33".
  if (op < 0) {
    DWO_LOG(0, "reset %s", section);
    DWO_LOG(0, "MAX_SIP_PORT: %d", MAX_SIP_PORT);
    for (int ch = 0; ch < MAX_SIP_PORT; ++ch) {
      channelKey(ch, key);
      dwo_WriteProfileInt(section, key, 0, kPortFile);
    }
    return 0;
  }
  channelKey(channel, key);
  // A set returns 0, not the value it was given; only a get returns table content.
  if (op > 0) {
    dwo_WriteProfileInt(section, key, value, kPortFile);
    if (withLog) DWO_LOG(0, "%s: Set Ch(%d) = %d", section, channel, value);
    return 0;
  }
  int got = dwo_GetProfileInt(section, key, 0, kPortFile);
  if (withLog) DWO_LOG(0, "%s:Get Ch(%d) -> nRet = %d", section, channel, got);
  return got;
}

// The variants with and without _no_log_print use the same FAX_PORT section and differ only in
// logging.
int set_fax_port_shm_no_log_print(int channel, int value) { return get_set_port_shm("FAX_PORT", 1, channel, value, 0); }
int get_fax_port_shm_no_log_print(int channel) { return get_set_port_shm("FAX_PORT", 0, channel, 0, 0); }
int set_fax_port_shm(int channel, int value) { return get_set_port_shm("FAX_PORT", 1, channel, value, 1); }
int get_fax_port_shm(int channel) { return get_set_port_shm("FAX_PORT", 0, channel, 0, 1); }
int reset_fax_port_shm() { return get_set_port_shm("FAX_PORT", -1, 0, 0, 1); }
// Sets and gets of this table and of RTP_PORT are never logged here, as they pass 0 for withLog.
int set_no_wait_voice_tone_shm(int channel, int value) {
  return get_set_port_shm("NO_WAIT_VOICE_TONE", 1, channel, value, 0);
}
int get_no_wait_voice_tone_shm(int channel) { return get_set_port_shm("NO_WAIT_VOICE_TONE", 0, channel, 0, 0); }
int reset_no_wait_voice_tone_shm() { return get_set_port_shm("NO_WAIT_VOICE_TONE", -1, 0, 0, 1); }
int set_rtp_port_shm(int channel, int value) { return get_set_port_shm("RTP_PORT", 1, channel, value, 0); }
int get_rtp_port_shm(int channel) { return get_set_port_shm("RTP_PORT", 0, channel, 0, 0); }
// The zeros for channel and value are placeholders that the reset branch does not read.
int reset_rtp_port_shm() { return get_set_port_shm("RTP_PORT", -1, 0, 0, 1); }
