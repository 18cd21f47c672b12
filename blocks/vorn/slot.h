// The slot and port tables of the board, the link-check flag and the
// parameters TULQ_PARAM sets.
//
// The board has one slot, slot 0, with the line ports 0 to 39.  The port and
// slot tables have room for four slots (base ports 0, 4, 8, 12).
#pragma once

#include <cstdint>

constexpr uint8_t VORN_SLOT_MAX = 4;
constexpr uint8_t VORN_SLOT_COUNT = 1;  // slots the board has
constexpr uint16_t VORN_PORT_MAX = 40;
constexpr uint16_t VORN_PORT_COUNT_START = 16;  // until the bring-up knows the board

// Card type bytes.
constexpr uint8_t CARD_TYPE_NONE = 0;
constexpr uint8_t CARD_TYPE_20SLI = 4;
constexpr uint8_t CARD_TYPE_40SLI = 5;
constexpr uint8_t CARD_TYPE_4SLI = 0xF8;
constexpr uint8_t CARD_TYPE_4TRK = 0xF9;

// slotState values.
enum VornSlotState : uint32_t {
  SLOT_BLOCK = 0,
  SLOT_INIT_TRIGGER = 1,
  SLOT_INIT_SUCCESS = 2,
  SLOT_INIT_FAIL = 3,
  SLOT_RECOVERY_REQ = 4,
  SLOT_RECOVERY_SUCCESS = 5,
  SLOT_RECOVERY_FAIL = 6,
  SLOT_POWER_RESET = 7,
  SLOT_SERVICE = 8,
};

struct SlotRec {
  uint8_t cardType;
  uint32_t slotState;
  uint32_t slotRetryCount;
  uint32_t resetSeqCount;
  // The state a line card's bring-up in progress serves (0 none); the
  // driver keeps where it stands.
  uint32_t bringUpState;
  // A bring-up ended before its end (a start, block or recovery asked for
  // while it ran): the next step begins the card over from its first chip.
  // Card messages are served at once meanwhile, as after a bring-up that
  // held the loop, but the chip polls still leave the half-loaded chips.
  uint8_t bringUpStartOver;
};

extern SlotRec slotRec[VORN_SLOT_MAX];
extern uint16_t portCount;
extern const uint16_t slotBasePort[VORN_SLOT_MAX];
extern const uint8_t portToSlot[VORN_PORT_MAX];

// 1 once LINK_CHK_ACK arrived; never cleared while the process runs.
extern uint8_t cfgLinkAcked;

// Flags of the power monitor: ports 1-20 and 21-40 in service, and all
// slots held in reset because no supply was good.
extern uint8_t half1Enabled;
extern uint8_t half2Enabled;
extern uint8_t allSlotsReset;

// What TULQ_PARAM sets (times in milliseconds).
struct TulqParam {
  uint16_t startPort;
  uint16_t countryCode;
  uint16_t hookOffTime;
  uint16_t hookOnTime;
  uint16_t hookFlashMax;
  uint16_t hookFlashMin;
  uint16_t mwOnTime;
  uint16_t mwOffTime;
  uint8_t mwType;
  uint8_t dspVoiceOption;
  uint8_t dspEcSwitch;
  uint8_t dspEcKind;
  uint16_t ringDetTime;
  uint16_t noRingTime;
  uint16_t coDiscDetTime;
  uint16_t hookFlashTime;
  uint16_t busyOnTime;
  uint16_t busyOffTime;
  uint16_t nuCongOnTime;
  uint16_t nuCongOffTime;
  uint8_t busyMargin;
  uint8_t nuCongMargin;
};
extern TulqParam tulqParam;

// Whether the card's chips belong to a bring-up: one runs (start, restart
// or recovery), or one was ended early and the next step begins the card
// over.  The chip polls leave the slot alone then.
bool slotBringUpRuns(uint8_t slot);
// Whether a bring-up runs and has not been ended: card messages for the
// slot wait for it then (card_hold.h).
bool slotBringUpHolds(uint8_t slot);

// Line cards and trunk cards by card type byte.
bool slotIsLineCard(uint8_t slot);
bool slotIsTrunkCard(uint8_t slot);
