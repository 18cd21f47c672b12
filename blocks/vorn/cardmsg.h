// The line-card block's card messages (the frame is in cm/CmCardMsg.h):
// the port is the slot base port plus the port within the slot, the source
// task is 0x30.  A message the block builds is at most 512 bytes; every byte
// the code tables do not name is 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cm/CmCardMsg.h"

constexpr uint16_t CARD_MSG_MAX = 512;

// The line-card block's task.
constexpr uint8_t CARD_TASK_VORN = 0x30;

// Codes received (CardMsgRxCode).
enum CardMsgRxCode : uint8_t {
  CARD_RX_TSW = 0x20,
  CARD_RX_TONE = 0x21,
  CARD_RX_SLI = 0x22,
  CARD_RX_TRUNK = 0x23,
  CARD_RX_DTMF_SEND = 0x24,
  CARD_RX_DIALPULSE_SEND = 0x25,
  CARD_RX_TRK_DIAG = 0x26,
  CARD_RX_SLOT_STATUS_REQ = 0x60,
  CARD_RX_LINK_CHK_ACK = 0x61,
  CARD_RX_CARD_START = 0x62,
  CARD_RX_TULQ_PARAM = 0x63,
  CARD_RX_RING_PARA = 0x64,
  CARD_RX_TONE_PARA = 0x65,
  CARD_RX_TRK_PORT_PARAM = 0x66,
  CARD_RX_SLI_PORT_PARAM = 0x67,
  CARD_RX_CALL_CLEAR = 0x69,
  CARD_RX_SET_REF_CLK = 0x6A,
  CARD_RX_PORT_LED = 0x6B,
  CARD_RX_FAN_SPEED = 0x6C,
  CARD_RX_SLOT_POWER_STS = 0x6D,
};

// Codes sent (CardMsgTxCode): to the call block ...
enum CardMsgTxCode : uint8_t {
  CARD_TX_SLI_HOOK_OFF = 0,
  CARD_TX_SLI_HOOK_ON = 1,
  CARD_TX_SLI_HOOK_FLASH = 2,
  CARD_TX_SLI_DIGIT = 3,
  CARD_TX_SLI_LOOP_OPEN_END = 4,
  CARD_TX_TRK_RING_DETECT = 5,
  CARD_TX_TRK_NO_RING = 6,
  CARD_TX_TRK_CID = 7,
  CARD_TX_TRK_TONE_DET = 8,
  CARD_TX_TRK_PRS = 9,
  CARD_TX_TRK_LOOP_OPEN = 10,
  CARD_TX_TRK_LOOP_RESP = 11,
  CARD_TX_TRK_DIAG_RESP = 12,
  CARD_TX_TRK_HOOK_FLASH_END = 13,
  CARD_TX_DTMF_SEND_END = 14,
  CARD_TX_TRK_DIAL_PULSE_END = 15,
  // ... and to the configuration block.
  CARD_TX_SLOT_STATUS_RESP = 0x40,
  CARD_TX_LINK_CHECK = 0x41,
  CARD_TX_BOOT_UP = 0x42,
  CARD_TX_CARD_IN = 0x43,
  CARD_TX_CARD_OUT = 0x44,
  CARD_TX_ALARM = 0x45,
  CARD_TX_INIT_RESULT = 0x46,
  CARD_TX_CABINET_BLOCK = 0x47,
  CARD_TX_HALF_SERVICE = 0x48,
  CARD_TX_CABINET_STATUS = 0x49,
  CARD_TX_SLOT_POWER_STS_RESP = 0x4A,
};

// Alarm ids (sub code of CARD_TX_ALARM).
enum CardAlarmId : uint8_t {
  CARD_ALM_FAN_ERR = 0,
  CARD_ALM_CRIT_TEMP = 1,
  CARD_ALM_POWER1 = 2,
  CARD_ALM_POWER2 = 3,
  CARD_ALM_POWER_CUT = 4,
  CARD_ALM_CARD_ERR = 5,
  CARD_ALM_CARD_RECOVERED = 6,
  CARD_ALM_CARD_RECOVERY_FAIL = 7,
  CARD_ALM_TEMP_SENSOR = 8,
  CARD_ALM_HIGH_TEMP = 9,
};

// Message lengths of the codes sent.
constexpr uint16_t CARD_LEN_CID = 68;
constexpr uint16_t CARD_LEN_TONE_DET = 13;
constexpr uint16_t CARD_LEN_DIAG_RESP = 16;
constexpr uint16_t CARD_LEN_SLOT_STATUS_RESP = 24;
constexpr uint16_t CARD_LEN_BOOT_UP = 32;
constexpr uint16_t CARD_LEN_CARD_IN_OUT = 16;
constexpr uint16_t CARD_LEN_ALARM = 272;
constexpr uint16_t CARD_LEN_HALF_SERVICE = 16;
constexpr uint16_t CARD_LEN_CABINET_STATUS = 20;
constexpr uint16_t CARD_LEN_SLOT_POWER_STS_RESP = 16;
constexpr uint16_t CARD_LEN_TULQ_PARAM_MIN = 60;

constexpr size_t CARD_ALARM_TEXT_OFF = 16;
constexpr size_t CARD_ALARM_TEXT_SIZE = CARD_LEN_ALARM - CARD_ALARM_TEXT_OFF;  // 256, terminator included

// The name of a received code, "" for codes the block does not serve.
const char* cardRxCodeName(uint8_t code);

// The trace label of a code the block sends ("" for others); the sub code
// tells apart the messages that share a code.
const char* cardTxCodeName(uint8_t code, uint8_t sub, uint8_t byte12);
