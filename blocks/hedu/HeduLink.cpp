// The two link records, their timers, link-init, liveness and the
// switch-over between the two NPU links.
#include <cstdio>
#include <cstring>

#include "Hedu.h"
#include "cm/CmFuncTrace.h"
#include "cm/CmUtil.h"
#include "ulog/ULog.h"
#include "uswc/USwc.h"

// Drives each link from connection through link-init and heartbeat to loss. Connection changes
// enter through gheduUtilProcLinkStateChanged, link-init messages through gheduUtilProcLinkInit,
// and timers through gheduTimerCallback, which finds the record by its index. A unit sends the
// request once TCP is up and counts the link as up when the answer arrives; the NPU does both
// steps when the request arrives. The functions share the link records, g_PrevNpu and the timer
// handle, so the handle and the configuration must be ready before gheduTimerInit runs.
GhedLinkInfo g_GhedLinkInfo[HEDU_LINKS];
// Number of the link that last completed link-init on a unit; 0xFF means none has yet.
uint8_t g_PrevNpu = 0xFF;
SkTmHandle heduTm = nullptr;

namespace {

const char* const HEDU_RULE_EQ = "===============================================================";
const char* const HEDU_RULE_DASH = "---------------------------------------------------------------";

GhedLinkInfo* heduOther(const GhedLinkInfo* link) {
  return &g_GhedLinkInfo[link->link_num == IPC_LINK_MAIN ? IPC_LINK_MAIN2 : IPC_LINK_MAIN];
}

void heduStatusToBlocks(uint32_t status, int32_t linkNum) {
  for (uint32_t row = HEDU_ROW_ZUV; row < uint32_t(HEDU_ROW_COUNT); ++row)
    gheduUtilSendHeduLinkStatusToBlk(row, status, linkNum);
}

// Timer ids and peer_addr survive this reset, so callers can still cancel the timers and report
// the address of the lost peer afterwards.
void heduResetForLoss(GhedLinkInfo* link) {
  gheduLinkInfoInit(link);
  link->fd = -1;
  link->tcp_conn = nullptr;
  link->init_dead = g_GhedConfig.initDead;
}

// Unit side: IPC_LINK_MAIN came up while IPC_LINK_MAIN2 is up; the
// secondary link is closed and stops.
void heduGiveUpMain2() {
  static const char FN[] = "gheduUtilProcLinkStateChanged";
  GhedLinkInfo* l2 = &g_GhedLinkInfo[IPC_LINK_MAIN2];
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] [IPC_LINK_MAIN] is Connected. [IPC_LINK_MAIN2] will be disconnected", FN);
  heduHostReset(IPC_LINK_MAIN2);
  // The close must come before heduResetForLoss, which clears the pointer it needs.
  if (l2->tcp_conn != nullptr) skTCPCloseConn(g_GhedTcpEntity, l2->tcp_conn);
  heduResetForLoss(l2);
  heduStatusToBlocks(CM_IPC_LINK_DOWN, IPC_LINK_MAIN2);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] [link_num=%d] IPC_LINK_STS_DOWN", FN, IPC_LINK_MAIN2);
  // Passing 0 stops the setup cycle as well, so the secondary link does not dial again until the
  // loss of the primary restarts that timer.
  gheduTimerCancelAll(l2, 0);
}

int heduLinkUp(GhedLinkInfo* link) {
  static const char FN[] = "gheduUtilProcLinkStateChanged";
  link->tcp_conn_fo = nullptr;
  // The secondary gives way as soon as the primary's TCP connection is up, before the primary's
  // link-init has been answered.
  if (!heduIsNpu() && link->link_num == IPC_LINK_MAIN && g_GhedLinkInfo[IPC_LINK_MAIN2].connected == 1)
    heduGiveUpMain2();
  if (!heduIsNpu()) {
    // The timer starts before the request goes out. If it expires unanswered, heduLinkInitExpired
    // takes over.
    if (gheduTimerStart(link, GHED_TIMER_IDX_LINK_INIT, g_GhedConfig.initTout) < 0)
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] gheduTimerStart(GHED_TIMER_IDX_LINK_INIT) - error", FN);
    gheduUtilSendLinkInitToPeerNode(link);
  }
  return 1;
}

int heduLinkDown(GhedLinkInfo* link) {
  static const char FN[] = "gheduUtilProcLinkStateChanged";
  // This must be read before gheduUtilSetLinkFailover, which sets connected to 0.
  bool wasUp = link->connected == 1;
  gheduUtilSetLinkFailover(link);
  GhedLinkInfo* other = heduOther(link);
  bool otherUp = other->connected == 1;
  if (!heduIsNpu() && link->link_num == IPC_LINK_MAIN && !otherUp) {
    if (isValidHost(heduHosts.secondary)) {
      // The setup timer is a cycle, so the secondary is dialled every second until the timer is
      // cancelled, not just once.
      if (gheduTimerStart(other, GHED_TIMER_IDX_LINK_SETUP, 1) < 0)
        ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] gheduTimerStart(GHED_TIMER_IDX_LINK_SETUP) - error", FN);
      else
        ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] [IPC_LINK_MAIN] is disconnected. [IPC_LINK_MAIN2] will be connected", FN);
    } else {
      ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] [IPC_LINK_MAIN2] invalid HostName(%s)", FN, heduHosts.secondary);
    }
  }
  heduResetForLoss(link);
  // The local blocks hear down once no link is left up; the loss of the
  // secondary link counts as well on a unit, while the primary is down.
  if (!otherUp && (link->link_num == IPC_LINK_MAIN || (!heduIsNpu() && wasUp)))
    heduStatusToBlocks(CM_IPC_LINK_DOWN, link->link_num);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] [link_num=%d] IPC_LINK_STS_DOWN. IP ADDR:%s", FN, link->link_num,
       link->peer_addr);
  // A lost secondary stops dialling while the primary is up. In the other cases the setup timer is
  // kept, so a link that was being dialled goes on being retried.
  bool stop = link->link_num == IPC_LINK_MAIN2 && otherUp;
  gheduTimerCancelAll(link, stop ? 0 : 1);
  return 1;
}

void heduLinkUpReport(GhedLinkInfo* link, const char* fn) {
  // This call comes first because it refreshes peer_addr, though only for a row that has a
  // connection; the log line therefore takes the address from the connection itself.
  heduStatusToBlocks(CM_IPC_LINK_UP, link->link_num);
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[%s] [link_num=%d] IPC_LINK_STS_UP. IP ADDR:%s", fn, link->link_num,
       link->tcp_conn != nullptr ? heduConnAddr(link->tcp_conn) : "Unknown");
}

void heduPrintLink(const GhedLinkInfo& l) {
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "%s", HEDU_RULE_DASH);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " index               : %d", l.link_num);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " connected           : %d", int(l.connected));
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " tcp_conn(fd)        : %p(%d)", static_cast<void*>(l.tcp_conn),
       l.tcp_conn != nullptr ? l.tcp_conn->mFd : -1);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " tcp_conn_fo(fd)     : %p(%d)", static_cast<void*>(l.tcp_conn_fo),
       l.tcp_conn_fo != nullptr ? l.tcp_conn_fo->mFd : -1);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " init_dead           : %d", l.init_dead);
  for (int i = 0; i < GHED_TIMER_COUNT; ++i)
    ULOG(ULOG_DEB0, ULOG_CAT_APP, " timer_id[%d]        : %d", i, l.timer_id[i]);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " seq_tx              : %d", int(l.seq_tx));
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " seq_rx              : %d", int(l.seq_rx));
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " seq_rx_old          : %d", int(l.seq_rx_old));
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " seq_rx_check        : %d", int(l.seq_rx_check));
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " seq_rx_fail_cnt     : %d", int(l.seq_rx_fail_cnt));
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " fd                  : %d", l.fd);
}

// LINK_CHECK: heartbeat out, then the receive watch.
void heduLinkCheck(GhedLinkInfo* link) {
  static const char FN[] = "gheduTimerCallback";
  // The heartbeat goes out before the watch, so it is sent even on the tick that ends the link.
  gheduUtilSendHeartbeatToPeerNode(link);
  // Any change since the last tick counts as life, not just an increase, so a peer that restarts
  // its numbering is not taken for dead.
  if (link->seq_rx != link->seq_rx_check) {
    link->seq_rx_check = link->seq_rx;
    link->seq_rx_fail_cnt = 0;
    return;
  }
  const GhedConfig& c = g_GhedConfig;
  if (link->seq_rx_fail_cnt >= c.warnTime)
    ULOG(ULOG_WARN, ULOG_CAT_APP,
         "[%s] RX OAMS_rqHeartbeat - warn : link_num=%d, seq_rx=%u, seq_rx_fail_cnt=%d, warn_time=%d", FN,
         link->link_num, link->seq_rx, int(link->seq_rx_fail_cnt), int(c.warnTime));
  // The test uses the count before the increment. With warnTime 15 and deadTime 30, warnings start
  // on the 16th silent tick in a row, and the 31st, where before is 30, ends the link.
  uint32_t before = link->seq_rx_fail_cnt++;
  if (before < c.deadTime) return;
  ULOG(ULOG_MAJ, ULOG_CAT_APP,
       "[%s] RX OAMS_rqHeartbeat - error : link_num=%d, seq_rx=%u, seq_rx_fail_cnt=%d, dead_time=%d", FN,
       link->link_num, link->seq_rx, int(link->seq_rx_fail_cnt), int(c.deadTime));
  // The fixed name is restored before the disconnect, so the next dial goes to the NPU again and
  // not to the GWU-all host.
  heduHostReset(link->link_num);
  gheduTcpDisconnect(link);
}

// LINK_INIT expired: the GWU-all step.
void heduLinkInitExpired(GhedLinkInfo* link) {
  ULOG(ULOG_INFO, ULOG_CAT_APP, "GHED_TIMER_IDX_LINK_INIT Expired. Send GWUALL Query to GORZA!");
  // The flag decides between two steps. On the fixed name (flag 0) the peer is asked for a GWU-all
  // address; if the link already dialled the GWU-all name (flag 1), it goes back to the fixed name
  // and disconnects.
  if (!heduHosts.gwuallFlag[link->link_num]) {
    // The query gets the same timeout as link-init, so with initTout 3 a peer that answers neither
    // is dropped after about 3 + 3 = 6 seconds.
    if (gheduTimerStart(link, GHED_TIMER_IDX_GWUALL_QUERY, g_GhedConfig.initTout) < 0)
      ULOG(ULOG_DEB2, ULOG_CAT_APP, "Fail to start GHED_TIMER_IDX_GWUALL_QUERY Timer.");
    gheduUtilSendGwuAllIpQueryToPeerNode(link);
    return;
  }
  heduHostReset(link->link_num);
  gheduTcpDisconnect(link);
}

}  // namespace

// A null link prepares every record from scratch, then calls itself for each one. With a link
// given, just the connected state and the sequence counters are reset, and timers, descriptor and
// addresses are left alone.
void gheduLinkInfoInit(GhedLinkInfo* link) {
  if (link == nullptr) {
    for (int32_t i = 0; i < HEDU_LINKS; ++i) {
      GhedLinkInfo& l = g_GhedLinkInfo[i];
      // This wipes timer ids without killing the timers behind them, so the null form belongs
      // before any link timer is started.
      memset(&l, 0, sizeof l);
      l.link_num = i;
      l.systemType = heduIsNpu() ? -1 : g_MySystemType;
      for (int32_t& t : l.timer_id) t = -1;
      l.fd = -1;
      gheduLinkInfoInit(&l);
    }
    return;
  }
  link->connected = HEDU_LINK_NEVER;
  link->seq_tx = heduIsNpu() ? 0 : 1000;
  link->seq_rx = link->seq_rx_old = link->seq_rx_check = link->seq_rx_fail_cnt = 0;
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] link_num=%d, systemType=%d - init", "gheduLinkInfoInit", link->link_num,
       link->systemType);
}

int32_t gheduTimerStart(GhedLinkInfo* link, int32_t index, int32_t seconds) {
  static const char FN[] = "gheduTimerStart";
  if (link == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo == NULL", FN);
    return -1;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] link_num=%d, idx=%d, val=%d", FN, link->link_num, index, seconds);
  if (index < 0 || index >= GHED_TIMER_COUNT) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] idx(%d) error", FN, index);
    return -1;
  }
  // A running timer is killed before its slot is reused; otherwise its id would be overwritten and
  // it could no longer be cancelled.
  if (link->timer_id[index] > 0) gheduTimerCancel(link, index);
  // The payload is the record's index: a record never moves, but an index
  // stays meaningful in any process.
  int32_t payload = link->link_num;
  // The id stays -1 when no branch below applies, as for LINK_INIT on the NPU, which waits for
  // requests and does not time them.
  int32_t id = -1;
  // Setup and check repeat until they are killed; the other two fire once, and their callback
  // clears the stored id.
  if (index == GHED_TIMER_IDX_LINK_SETUP || index == GHED_TIMER_IDX_LINK_CHECK)
    id = skTmCycle(heduTm, seconds, SK_TM_SEC, 0, 0, uintptr_t(index), &payload, sizeof payload, gheduTimerCallback);
  else if (index == GHED_TIMER_IDX_GWUALL_QUERY || !heduIsNpu())
    id = skTmSet(heduTm, seconds, SK_TM_SEC, uintptr_t(index), &payload, sizeof payload, gheduTimerCallback);
  link->timer_id[index] = id > 0 ? id : -1;
  return id;
}

int32_t gheduTimerCancel(GhedLinkInfo* link, int32_t index) {
  static const char FN[] = "gheduTimerCancel";
  if (link == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo == NULL", FN);
    return -1;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] link_num=%d, idx=%d", FN, link->link_num, index);
  if (index < 0 || index >= GHED_TIMER_COUNT) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] idx(%d) error", FN, index);
    return -1;
  }
  // With no timer running the result is -1 and nothing is killed, so callers may cancel without
  // checking first.
  int32_t rc = link->timer_id[index] > 0 ? skTmKill(heduTm, link->timer_id[index]) : -1;
  link->timer_id[index] = -1;
  return rc;
}

int gheduTimerCancelAll(GhedLinkInfo* link, int keepSetup) {
  if (link == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo == NULL", "gheduTimerCancelAll");
    return 0;
  }
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] link_num=%d", "gheduTimerCancelAll", link->link_num);
  for (int32_t i = 0; i < GHED_TIMER_COUNT; ++i) {
    // Just the value 1 keeps the setup timer, and with it the periodic redial.
    if (i == GHED_TIMER_IDX_LINK_SETUP && keepSetup == 1) continue;
    if (link->timer_id[i] > 0) gheduTimerCancel(link, i);
    link->timer_id[i] = -1;
  }
  return 1;
}

int32_t gheduTimerCallback(uintptr_t type, void* payload, int32_t length) {
  int32_t index = -1;
  // The payload is copied out rather than cast, so its alignment does not matter. A wrong length
  // leaves index at -1, which the range check rejects.
  if (payload != nullptr && length == int32_t(sizeof index)) memcpy(&index, payload, sizeof index);
  if (index < 0 || index >= HEDU_LINKS) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo == NULL", "gheduTimerCallback");
    return 0;
  }
  GhedLinkInfo* link = &g_GhedLinkInfo[index];
  switch (type) {
    case GHED_TIMER_IDX_LINK_SETUP:
      heduUnboundSweep();
      gheduTcpConnect(link);
      break;
    case GHED_TIMER_IDX_LINK_INIT:
      // The one-shot timer has already fired, so its id is dropped first; a later start or cancel
      // would otherwise try to kill an id that is no longer this timer's.
      link->timer_id[GHED_TIMER_IDX_LINK_INIT] = -1;
      heduLinkInitExpired(link);
      break;
    case GHED_TIMER_IDX_LINK_CHECK:
      heduLinkCheck(link);
      break;
    case GHED_TIMER_IDX_GWUALL_QUERY:
      link->timer_id[GHED_TIMER_IDX_GWUALL_QUERY] = -1;
      // No usable answer came in time, so the connection is dropped. An accepted answer cancels
      // this timer in gheduUtilProcGwuIpQuery.
      gheduTcpDisconnect(link);
      break;
    default:
      break;
  }
  return 1;
}

int32_t gheduTimerCallbackPrintStat(uintptr_t, void*, int32_t) {
  gheduUtilPrintGhedNPULinkInfo();
  return 1;
}

int gheduTimerInit() {
  for (GhedLinkInfo& l : g_GhedLinkInfo)
    for (int32_t& t : l.timer_id) t = -1;
  // The id is tested but not stored, so the statistics cycle cannot be cancelled through the link
  // records.
  return skTmCycle(heduTm, g_GhedConfig.printStatInt, SK_TM_SEC, 0, 0, GHED_GTIMER_IDX_PRINT_STAT, nullptr, 0,
                   gheduTimerCallbackPrintStat) > 0
             ? 1
             : 0;
}

int gheduUtilProcLinkStateChanged(GhedLinkInfo* link, int up) {
  if (link == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo == NULL", "gheduUtilProcLinkStateChanged");
    return 0;
  }
  if (up) {
    // Down until the link-init exchange completes.
    link->connected = 0;
    link->fd = gheduUtilGetConnFd(link);
    return heduLinkUp(link);
  }
  return heduLinkDown(link);
}

int gheduUtilProcLinkInit(GhedLinkInfo* link, const GhedMsgHead* head) {
  static const char FN[] = "gheduUtilProcLinkInit";
  if (link == nullptr || head == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo=%p, rx_msg=%p", FN, static_cast<void*>(link),
         static_cast<const void*>(head));
    return 0;
  }
  // Each side accepts one message id: the NPU takes the request and a unit takes the answer. Any
  // other combination changes nothing and still returns 1.
  if (heduIsNpu() && head->msgId == IPCS_rqIpcLinkInit) {
    gheduUtilProcLinkStateChanged(link, 1);
    // This has to follow the state change above, which sets connected to 0.
    link->connected = 1;
    link->fd = gheduUtilGetConnFd(link);
    link->seq_rx = head->seqNo;
    gheduUtilSendLinkInitToPeerNode(link);
    gheduUtilStartLinkCheck(link);
    heduLinkUpReport(link, FN);
  } else if (!heduIsNpu() && head->msgId == IPCS_rsIpcLinkInit) {
    // Cancelling first keeps a late expiry from starting the GWU-all query on a link that has just
    // been answered.
    gheduTimerCancel(link, GHED_TIMER_IDX_LINK_INIT);
    link->connected = 1;
    link->fd = gheduUtilGetConnFd(link);
    link->seq_rx = head->seqNo;
    ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] [link_num=%d] [g_PrevNpu=%d]", FN, link->link_num, int(g_PrevNpu));
    // The block is told of a restart when the answering link differs from the last one: link 0
    // before and link 1 now sends it, while the same link coming back does not. The comparison
    // must precede the assignment below.
    if (g_PrevNpu != 0xFF && g_PrevNpu != uint8_t(link->link_num)) gheduUtilSendRestartToZUV();
    g_PrevNpu = uint8_t(link->link_num);
    gheduUtilStartLinkCheck(link);
    heduLinkUpReport(link, FN);
  }
  return 1;
}

// Returns 0 when the peer is unknown, and heduSendCtl sends nothing to destination 0.
uint32_t heduPeerRelayEntId(const GhedLinkInfo* link) {
  if (!heduIsNpu()) return cmUtilGetBlkEntID("NHEDU", 0);
  const char* name = nullptr;
  switch (link->systemType) {
    case HEDU_UNIT_GWU: name = "GHEDU"; break;
    case HEDU_UNIT_ECU: name = "EHEDU"; break;
    case HEDU_UNIT_PRU1: name = "P1HEDU"; break;
    case HEDU_UNIT_PRU2: name = "P2HEDU"; break;
    case HEDU_UNIT_VPU: name = "VHEDU"; break;
    case HEDU_UNIT_VPU2: name = "V2HEDU"; break;
    default:
      ULOG(ULOG_DEB0, ULOG_CAT_APP, "[%s] Invalid Peer System Type (%d)", "heduPeerRelayEntId", link->systemType);
      return 0;
  }
  SwcBlkInfo info;
  if (!uSwcGetBlkInfo(name, &info)) return 0;
  return info.entityID;
}

uint32_t heduCtlLinkNum(const GhedLinkInfo* link) {
  // The NPU tells its links apart by record, while a unit puts getLinkNum() into the message
  // whichever record it sends on.
  return heduIsNpu() ? uint32_t(link->link_num) : uint32_t(getLinkNum());
}

int heduSendCtl(GhedLinkInfo* link, uint32_t msgId, uint32_t dest, int mainOnly, const char* name) {
  if (dest == 0) return 0;
  GhedMsgHead head = {swcOwnEntityID, dest, 0, 0, msgId, heduCtlLinkNum(link)};
  ULOG(ULOG_DEB2, ULOG_CAT_APP, "[%s] TX %s (link_num=%d, seq=%u)", "heduSendCtl", name, link->link_num,
       link->seq_tx + 1);
  return gheduUtilSendMsgToGhedLink(link, &head, nullptr, mainOnly);
}

int gheduUtilSendLinkInitToPeerNode(GhedLinkInfo* link) {
  if (link == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo == NULL", "gheduUtilSendLinkInitToPeerNode");
    return 0;
  }
  bool npu = heduIsNpu();
  return heduSendCtl(link, npu ? IPCS_rsIpcLinkInit : IPCS_rqIpcLinkInit, heduPeerRelayEntId(link), 1,
                     npu ? "IPCS_rsIpcLinkInit" : "IPCS_rqIpcLinkInit");
}

int gheduUtilSendHeartbeatToPeerNode(GhedLinkInfo* link) {
  static const char FN[] = "gheduUtilSendHeartbeatToPeerNode";
  if (link == nullptr) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo == NULL", FN);
    return 0;
  }
  // Just the value 1 passes, so no heartbeat goes out while link-init is still pending or after a
  // reset.
  if (link->connected != 1) {
    ULOG(ULOG_WARN, ULOG_CAT_APP, "[%s] linkInfo->connected != 1", FN);
    return 0;
  }
  return heduSendCtl(link, OAMS_rqHeartbeat, heduPeerRelayEntId(link), 0, "OAMS_rqHeartbeat");
}

int gheduUtilStartLinkCheck(GhedLinkInfo* link) {
  // This start value differs from practically any received number, so the first tick counts as
  // alive and the silent count begins after it.
  link->seq_rx_check = 0xFFFFFFFFu;
  link->seq_rx_fail_cnt = 0;
  // The check runs once a second, which is why warnTime and deadTime, compared with a count of
  // ticks, act as seconds.
  if (gheduTimerStart(link, GHED_TIMER_IDX_LINK_CHECK, 1) < 0) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] gheduTimerStart(GHED_TIMER_IDX_LINK_CHECK) - error", "gheduUtilStartLinkCheck");
    return 0;
  }
  return 1;
}

int gheduUtilSendHeduLinkStatusToBlk(uint32_t row, uint32_t status, int32_t linkNum) {
  if (row > 4 || linkNum < 0 || linkNum >= HEDU_LINKS) {
    ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] blknum(%d) error", "gheduUtilSendHeduLinkStatusToBlk", int(row));
    return 0;
  }
  // A row without a connection returns here, before peer_addr is refreshed.
  if (cmBlk.table[row].conn == nullptr) return 0;
  GhedLinkInfo& link = g_GhedLinkInfo[linkNum];
  // The address is stored just when the link comes up. A down report reuses the stored one,
  // because heduResetForLoss has already cleared tcp_conn by then.
  if (status == CM_IPC_LINK_UP) {
    memset(link.peer_addr, 0, sizeof link.peer_addr);
    if (link.tcp_conn != nullptr) snprintf(link.peer_addr, sizeof link.peer_addr, "%s", heduConnAddr(link.tcp_conn));
  }
  HeduIpcStatus body;
  // The whole body is sent, so it is cleared first to keep stale stack bytes out of the unused
  // part of peerAddr.
  memset(&body, 0, sizeof body);
  body.status = status;
  body.linkNum = uint32_t(linkNum);
  snprintf(body.peerAddr, sizeof body.peerAddr, "%s", link.peer_addr);
  return sendMsgtoBlk(row, &body, sizeof body, IPCS_nfIpcStatus);
}

int gheduUtilSendRestartToZUV() {
  // Without a connected block the notice is dropped, not queued for later.
  if (cmBlk.table[HEDU_ROW_ZUV].conn == nullptr) return 0;
  int32_t type = heduOwnLinkType;
  int rc = sendMsgtoBlk(HEDU_ROW_ZUV, &type, sizeof type, OAMS_nfNpuRestart);
  ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] sendMsgtoBlk(ZUV, %d, %d, OAMS_nfNpuRestart)", "gheduUtilSendRestartToZUV", type,
       4);
  return rc;
}

int gheduUtilSetLinkFailover(GhedLinkInfo* link) {
  link->connected = 0;
  // On a unit the failover connection is looked for in the primary record, whichever link was
  // lost; on the NPU each link uses its own record.
  GhedLinkInfo* target = &g_GhedLinkInfo[IPC_LINK_MAIN];
  if (heduIsNpu()) {
    if (link->link_num < 0 || link->link_num > 1) {
      ULOG(ULOG_MAJ, ULOG_CAT_APP, "[%s] link_num(%d) error", "gheduUtilSetLinkFailover", link->link_num);
      return 0;
    }
    target = &g_GhedLinkInfo[link->link_num];
  }
  // On a unit that loses the secondary link, this clears the primary's tcp_conn_fo if it points to
  // the lost connection. It compares with link->tcp_conn, so it must run before heduResetForLoss
  // sets that to null.
  if (target == link || target->tcp_conn_fo == link->tcp_conn) target->tcp_conn_fo = nullptr;
  return 1;
}

void gheduUtilPrintGhedLinkInfo() {
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "%s", HEDU_RULE_EQ);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, " [%s] g_GhedLinkInfo(%p)", "gheduUtilPrintGhedLinkInfo",
       static_cast<void*>(g_GhedLinkInfo));
  for (const GhedLinkInfo& l : g_GhedLinkInfo) heduPrintLink(l);
  ULOG(ULOG_DEB0, ULOG_CAT_APP, "%s", HEDU_RULE_EQ);
}

void gheduUtilPrintGhedNPULinkInfo() {
  // The statistics timer runs on units too, but prints nothing there.
  if (heduIsNpu()) gheduUtilPrintGhedLinkInfo();
}
