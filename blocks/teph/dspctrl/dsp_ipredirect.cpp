// An IP-redirect report: the DSP saw the redirected stream's far end move,
// and the channel's layer-3 and layer-2 headers follow it.
#include <cstdio>

#include "cli/debug.h"
#include "dsp_main.h"
#include "dsp_record.h"
#include "dsp_ether.h"
#include "mm_redirect.h"
#include "ulog/ULog.h"

namespace {

// Byte offsets into the 260-byte indication record. Addresses and ports are stored high byte first
// and read with big16, while the header length goes through dspGet16, so the two readers must not
// be swapped.
constexpr int OFF_FLAGS = 16;
constexpr int OFF_HEADER_LEN = 18;
constexpr int OFF_REMOTE_IP = 48;
constexpr int OFF_REMOTE_PORT = 56;
constexpr int OFF_LOCAL_PORT = 58;
constexpr uint8_t FLAG_PORT = 0x1;
constexpr uint8_t FLAG_ADDRESS = 0x2;
constexpr uint8_t FLAG_MAC = 0x4;
// Sixteen words from byte 20 end at byte 51, so the last two words shown are the remote address
// again.
constexpr int HEADER_WORDS_SHOWN = 16;

uint16_t big16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

void dumpIndication(int ch, const uint8_t* r) {
  printf("[IP_REDIRECT](%02d) cls %d, type %d, fcode 0x%04x\n", ch, r[4], r[5], unsigned(dspGet16(r + 6)));
  printf("  flags 0x%02x (port %d, ip %d, mac %d), header length %d\n", r[OFF_FLAGS], (r[OFF_FLAGS] & FLAG_PORT) != 0,
         (r[OFF_FLAGS] & FLAG_ADDRESS) != 0, (r[OFF_FLAGS] & FLAG_MAC) != 0, int(dspGet16(r + OFF_HEADER_LEN)));
  printf("  remote %u.%u.%u.%u:%d, local port %d\n  header:", r[OFF_REMOTE_IP], r[OFF_REMOTE_IP + 1],
         r[OFF_REMOTE_IP + 2], r[OFF_REMOTE_IP + 3], int(big16(r + OFF_REMOTE_PORT)), int(big16(r + OFF_LOCAL_PORT)));
  for (int w = 0; w < HEADER_WORDS_SHOWN; ++w) printf(" %04x", unsigned(big16(r + 20 + 2 * w)));
  printf("\n");
  fflush(stdout);
}

}  // namespace

// Answers the DSP first, then rewrites the headers, layer 3 before layer 2. ch must already be a
// channel of the table, which DSPctrl_indication_proc checks before the call.
void DSPctrl_ip_redirect_proc(int ch, const uint8_t* record) {
  if (dbgIpRedirectDumpGet() == 1) dumpIndication(ch, record);
  uint8_t flags = record[OFF_FLAGS];
  // The bytes 0a 01 02 03 become 0x0a010203.
  uint32_t remoteIp = (uint32_t(big16(record + OFF_REMOTE_IP)) << 16) | big16(record + OFF_REMOTE_IP + 2);
  uint16_t remotePort = big16(record + OFF_REMOTE_PORT);
  uint16_t localPort = big16(record + OFF_LOCAL_PORT);
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] %02d DSPctrl_ip_redirect_proc(): local_port = %d\n", ch, int(localPort));
  // The response goes out even when no change flag is set. If it fails, both headers stay as they
  // were.
  if (mm_ip_redirect_ind_resp(uint32_t(ch), localPort) != 0) {
    ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl] %02d DSPctrl_ip_redirect_proc(): Send response ERROR! (ret = 0x%08x)\n", ch,
         0xffffffffu);
    return;
  }
  ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] %02d DSPctrl_ip_redirect_proc(): Send response OK!\n", ch);
  if ((flags & (FLAG_PORT | FLAG_ADDRESS | FLAG_MAC)) == 0) {
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] %02d DSPctrl_ip_redirect_proc(): No change!\n", ch);
    return;
  }
  // A new address touches both headers, a new port only layer 3 and a new MAC only layer 2: flags
  // 0x1 run this block alone, 0x4 the next one alone, 0x2 both.
  if (flags & (FLAG_PORT | FLAG_ADDRESS)) {
    if (mm_ip_redirect_set_layer3_hdr(uint32_t(ch), remoteIp, remotePort, localPort) != 0) {
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl] %02d DSPctrl_ip_redirect_proc(): Set layer3 ERROR!(%08x:%d, %d)\n", ch,
           unsigned(remoteIp), int(remotePort), int(localPort));
      // Leaving here keeps layer 2 from following an address that layer 3 did not take.
      return;
    }
    ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] %02d DSPctrl_ip_redirect_proc(): Set layer3 OK!(%08x:%d, %d)\n", ch,
         unsigned(remoteIp), int(remotePort), int(localPort));
  }
  if (flags & (FLAG_ADDRESS | FLAG_MAC)) {
    if (mm_ip_redirect_set_layer2_hdr(uint32_t(ch), remoteIp, localPort) != 0)
      ULOG(ULOG_MIN, ULOG_CAT_APP, " [DSPctrl] %02d DSPctrl_ip_redirect_proc(): Set layer2 ERROR!(%08x, %d)\n", ch,
           unsigned(remoteIp), int(localPort));
    else
      ULOG(ULOG_DEB1, ULOG_CAT_APP, " [DSPctrl] %02d DSPctrl_ip_redirect_proc(): Set layer2 OK!(%08x, %d)\n", ch,
           unsigned(remoteIp), int(localPort));
  }
}
