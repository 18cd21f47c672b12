// System V message queues of the messaging server: the queue table, the
// send and receive wrappers, the sync queue, the seizure notification and
// its senders, and the mutex shims the senders use.
#pragma once

#include <pthread.h>

#include <cstdint>

// Queue numbers (each is also its queue's System V key).
enum {
  QID_PELVA = 6,
  QID_RTPD = 13,
  QID_DWOLB = 26,
  QID_KEYPHONE = 512,
  QID_SIP = 513,
  QID_RTP = 514,
  QID_DWO = 515,
  QID_FAX = 516,
  QID_MWI = 518,
  QID_VOX = 519,
  VMSQUE = 1003,
  PAQUE = 1005,
  QID_DWO_SYNC = 2001,
  INT_QUE_KEY = 37136,
  INT_WUP_KEY = 37138,
  QID_QEVITX = 38145,
  QID_QEVRX = 38146,
};

// Sender ids of the queue messages.
enum {
  MAIL_FROM_MAIN = 0, MAIL_FROM_STACK = 1, MAIL_FROM_TIMER = 2, MAIL_FROM_DSP = 3, MAIL_FROM_MMC = 4,
  MAIL_FROM_LPM = 5, MAIL_FROM_DIAG = 6, MAIL_FROM_RTP_TX = 7, MAIL_FROM_RTP_RX = 8, MAIL_FROM_RTCP_TX = 9,
  MAIL_FROM_CONFIG = 10, MAIL_FROM_PERIODIC = 11, MAIL_FROM_STATUS_RX = 12, MAIL_FROM_STATUS_TX = 13,
  MAIL_FROM_H323 = 14, MAIL_FROM_DTMF_RX = 15, MAIL_FROM_TFTP_LOADING = 16, MAIL_FROM_EDITLINE = 26,
  MAIL_FROM_MAXTASK = 255, MAIL_FROM_SIPMAIN = 513, MAIL_FROM_RTPAGENT = 514, MAIL_FROM_DWOCORE = 515,
  MAIL_FROM_FAX = 516,
};

// The messages start with the platform's `long` type word, as msgsnd wants
// it; the bytes behind it are laid out exactly as the peers read them.
struct __attribute__((packed)) CommonHead {
  long mtype;
  int32_t send_id;
  int32_t recv_id;
  int16_t msg_id;
  int16_t chan_num;
  int16_t reserved;
  int16_t length;
};

struct __attribute__((packed)) SeizureNotiBody {
  int16_t bounding_flag;
  char dwo_id[32];
  char recv_number[32];
  int16_t call_type;
  int16_t msg_type;
  char base_dir[128];
  char msg_path[32];
  int16_t LED;
  int16_t LCD;
};

struct __attribute__((packed)) SeizureNotiMsg {
  CommonHead head;
  SeizureNotiBody _noti_msg;
};

enum { SEIZURE_NOTI_SIZE = 250, SYNC_MESG_SIZE = 4096, SYNC_WAIT_TEXT = 1024 };
static_assert(sizeof(SeizureNotiMsg) - sizeof(long) == SEIZURE_NOTI_SIZE, "seizure payload is 250 bytes");

struct stMesg {
  long mtype;
  char mtext[SYNC_MESG_SIZE];
};

char* get_nameofQID(int number, char* out);
int MsgQCreate(int number);
int create_all_msgque();
int get_sig_qid(int number);
int MsgSend(const char* caller, int number, void* message, int size);
int MsgRecv(const char* caller, int number, void* buffer, unsigned size, int type, int flags);

int sendSyncMesgQue(int type, const char* text);
// Copies at most cap content bytes into out (no terminator added).
int recvSyncMesgQue(int type, char* out, int cap = SYNC_MESG_SIZE);
// out, when given, holds SYNC_WAIT_TEXT bytes; longer messages are cut.
int _waitSyncMsg(int type, int waitMilliseconds, char* out);
int waitSyncMsgWithRet(int type, int waitMilliseconds, char* out);
int waitSyncMsg(int type, int waitMilliseconds);

void InitializeCriticalSection(pthread_mutex_t* m);
void EnterCriticalSection(pthread_mutex_t* m);
void LeaveCriticalSection(pthread_mutex_t* m);

// Seizure senders and the launcher of the seizure command.
int funcSeizure(const char* fromId, const char* targetId, const char* msgId, int callType);
int funcSeizureWithGP(const char* fromId, const char* targetId, const char* msgId, int callType, int nGP);
int _funcSeizure(const char* fromId, const char* targetId, const char* msgId, int callType, int nGP);
int runSeizure(const char* fromId, const char* targetId, const char* msgId, int callType);
