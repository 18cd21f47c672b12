// The named telephony event a UC terminal gets when the DSP hears a fax
// calling tone on its channel.
#pragma once

#include <cstdint>

// Sends the fax-CNG event (RFC 2833 event 36) on voice channel ch: 0, or
// -1 when it was refused or failed.
int8_t mm_voip_sendnte(uint16_t ch);
// mm_voip_sendnte with its failure logged; called by the response reader.
void nte_ind_msg(uint16_t ch);
