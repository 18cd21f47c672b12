// The DSP block role (EYOSK) of the fake peer: it answers every command
// record that asks for an acknowledgement with a response (same class,
// channel and function code, type 2, the result set for that function
// code, 0 by default), and after a digit-sending record (function code
// 0x8009 with a first parameter word of 0) reports the end of tone
// generation (0x8010) after the set delay (100 ms unless changed).  Each
// received record is also recorded decoded: "dsp-rx" with channel, class,
// type, function code and parameter words.
//
// Script and control commands of the role:
//
//   dsp result <hex fcode> <n>   answer that function code with result n
//   dsp mute on|off              answer nothing / answer again
//   dsp end <ms>|none            delay of the tone-generation end, or none
//   dsp event <ch> <hex code> <time>    an event indication (0x8017)
//   dsp tone <ch> <hex tone> <time>     a tone indication (0x800D)
//   dsp fax <ch> <hex state>            a fax-state indication (0x8011)
//   dsp cid <ch> <status> <hex>         a caller-ID indication (0x80AD),
//                                       the bytes from byte 16 on
#pragma once

#include <istream>
#include <string>

#include "ce/CeConn.h"
#include "ce/CeEntity.h"
#include "ce/CeMsg.h"

// Handler of the line-card block's DSP command records.
void fakeOnDspRecord(CeMsg* msg, CeEntity* entity, CeConn* conn);
// One "dsp ..." command (the words after "dsp"); false when not understood.
bool fakeDspCommand(std::istream& in);
