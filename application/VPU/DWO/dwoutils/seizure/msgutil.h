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
// Forgets the queue ids looked up so far, as after the queues were removed:
// the next use looks them up (and creates them) again.
void forget_all_msgque();
int MsgSend(const char* caller, int number, void* message, int size);
// As MsgSend, without the hex dump: for messages that carry secrets.
int MsgSendNoDump(const char* caller, int number, void* message, int size);
int MsgRecv(const char* caller, int number, void* buffer, unsigned size, int type, int flags);

int sendSyncMesgQue(int type, const char* text);
// Copies at most cap content bytes into out (no terminator added).
int recvSyncMesgQue(int type, char* out, int cap = SYNC_MESG_SIZE);
// out, when given, holds SYNC_WAIT_TEXT bytes; longer messages are cut.
int _waitSyncMsg(int type, int waitMilliseconds, char* out);
int waitSyncMsgWithRet(int type, int waitMilliseconds, char* out);
int waitSyncMsg(int type, int waitMilliseconds);
// How many receives the calling thread's last wait made.
int waitSyncMsgTries();

void InitializeCriticalSection(pthread_mutex_t* m);
void EnterCriticalSection(pthread_mutex_t* m);
void LeaveCriticalSection(pthread_mutex_t* m);

// Seizure senders and the launcher of the seizure command.
int funcSeizure(const char* fromId, const char* targetId, const char* msgId, int callType);
int funcSeizureWithGP(const char* fromId, const char* targetId, const char* msgId, int callType, int nGP);
int _funcSeizure(const char* fromId, const char* targetId, const char* msgId, int callType, int nGP);
int runSeizure(const char* fromId, const char* targetId, const char* msgId, int callType);

// ---- queue messages of the keyphone side, the PA collector and the RTP agent

enum { MAX_PORT = 33, MAX_SIP_PORT = 34, SRTP_KEY_TEXT = 128 };

// The RTP agent's message: the bytes behind the type word are laid out as
// the agent reads them (16 header bytes, then the body).
struct __attribute__((packed)) dwo_c2r_cr_mode_t {
  uint8_t cr_mode;
  uint8_t unused[3];
};

struct __attribute__((packed)) dwo_c2r_srtp_t {
  uint32_t nIP;
  uint16_t nPort;
  uint8_t type;
  uint8_t op;
  uint8_t reserved;
  char key[SRTP_KEY_TEXT];
  uint8_t pad[3];
};

struct __attribute__((packed)) msgBuf_t {
  long mtype;
  int32_t SenderId;
  int32_t SeId;
  uint16_t MssgType;
  uint16_t DspChannelId;
  uint16_t Dummy1;
  uint16_t Dummy2;
  union {
    dwo_c2r_cr_mode_t dwo_c2r_cr_mode_msg;
    dwo_c2r_srtp_t dwo_c2r_srtp_msg;
    char raw[988];
  } m;
};

enum { MSG_CR_MODE = 0x1206, MSG_SRTP_KEY = 0x1205, CR_MODE_SIZE = 20, SRTP_KEY_SIZE = 156 };
static_assert(sizeof(dwo_c2r_srtp_t) == 140, "SRTP body is 140 bytes");
static_assert(sizeof(msgBuf_t) - sizeof(long) == 1004, "RTP agent message is 1004 bytes behind its type");

struct __attribute__((packed)) PAMsg {
  int16_t sDebugLevel;
  int16_t sPortNum;
  int32_t lCurrentTime;
};

// A DTMF event; devchan is the type word.
struct __attribute__((packed)) EVTBLK {
  long devchan;
  int32_t devtype;
  int32_t evtcode;
  int32_t evtdata;
  int32_t memofst;
  int32_t memseg;
  int32_t board;
  int32_t rfu;
};

enum { EVTBLK_SIZE = 28 };

int SendPAMsg(int queue, int level, int port, const char* text);
int pa_sendf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int send_x2c_kp_dtmf(int channel, char digit);
// hexText: the keyphone message as hex digit pairs; option: hex digit pairs
// put behind the tenant group (null or empty: the default 12 bytes).
int send_x2c_kp_msg_kvrex(int channel, const char* hexText, const char* option, int fromNetwork);
int send_x2c_kp_msg(int channel, const char* hexText);
int send_cr_port_shm(int channel, int mode);
int send_srtp_key(int channel, int op, int type, uint32_t address, uint16_t port, const char* key);

int get_cr_port_shm(int channel);
int set_cr_port_shm(int channel, int mode);
int set_srtp_key(int channel, int op, int type, uint32_t address, uint16_t port, const char* key);
// key receives the key text and holds SRTP_KEY_TEXT bytes.
int get_srtp_key(int channel, int op, int type, uint32_t* address, uint16_t* port, char* key);

// The per-channel tables of "portinfo.dat": op below 0 resets, above 0 sets,
// 0 gets.
int get_set_port_shm(const char* section, int op, int channel, int value, int withLog);
int set_fax_port_shm_no_log_print(int channel, int value);
int get_fax_port_shm_no_log_print(int channel);
int set_fax_port_shm(int channel, int value);
int get_fax_port_shm(int channel);
int reset_fax_port_shm();
int set_no_wait_voice_tone_shm(int channel, int value);
int get_no_wait_voice_tone_shm(int channel);
int reset_no_wait_voice_tone_shm();
int set_rtp_port_shm(int channel, int value);
int get_rtp_port_shm(int channel);
int reset_rtp_port_shm();
