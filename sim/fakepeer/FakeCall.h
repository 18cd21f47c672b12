// The configuration block WIRL and the call block PELVA towards the
// media-gateway block ETEPH, in the fake peer's WIRL and PELVA roles.  Their
// card messages go to ETEPH through the relay; what ETEPH sends them is
// recorded decoded (FakeRecord.h).
//
// Commands (FakeScript.h):
//   wirl answer each|once|never [<ms>]
//                  how WIRL answers CFG_QevStartMsg: QEV_DSP_PARA and
//                  QEV_TONE_PARA after ms (default 100), to every start
//                  message (the default), the first only, or never
//   wirl alive     QEV_ALIVE_REQ
//   wirl clear     QEV_CALL_CLEAR
//   wirl rtpbase <port>
//                  the unit's RTP base port in the QEV_DSP_PARA it sends
//                  from now on (KVR_UNIT_RTP_BASE, else 30000, by default)
//   wirl cfgq dsp|tone [<key>]
//                  a parameter-download record on TEPH's configuration
//                  queue (key 780806 unless given), as the outside writer
//   pelva mgcp <sub 1-5> <ch> [<media type> [<rtp port> [<mode>]]]
//                  QEV_MGCP for the channel (peer 127.0.0.1 at the RTP
//                  port, 40000 unless given, and the next port for RTCP;
//                  send mode 3, send and receive, unless given)
//   pelva tone <0|1> <ch> <tone>
//   pelva dtmf <ch> <digit codes, decimal, comma-separated>
#pragma once

#include <cstdint>
#include <istream>
#include <string>

// A card message that reached the WIRL role.
void fakeWirlOnCard(const uint8_t* card, uint32_t len);
bool fakeWirlCommand(std::istream& in);
bool fakePelvaCommand(std::istream& in);

// The default parameter bodies WIRL answers with.
std::string fakeWirlDspPara();
std::string fakeWirlTonePara();
