// The services that start once the configuration block acknowledged the
// link, and the country choice that TULQ_PARAM hands the card drivers.
#include "card_api.h"
#include "card_pending.h"
#include "sli_timer.h"
#include "slot.h"
#include "ulog/ULog.h"
#include "vornsvc.h"

void vornServicesStart() {
  sliTimerStart();
  ULOG(ULOG_INFO, ULOG_CAT_APP, "[vornServicesStart] line service started; no trunk service in this block");
}

void applyCountryCode(uint16_t countryCode) {
  cardApiTrkSelectCoef(countryCode);
  cardApiBbdSelect(countryCode);
  // The 4-port card keeps its own coefficient set.
  for (uint8_t slot = 0; slot < VORN_SLOT_COUNT; ++slot)
    if (cardApiIsSliCard(slot) && !cardApiIsVxtCard(slot)) {
      dxtSelectBbd(countryCode);
      break;
    }
}
