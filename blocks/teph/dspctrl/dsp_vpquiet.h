// The streams a restarted block inherits.  The DSP outlives the block: when
// the block is killed in a call and started again, the DSP still sends that
// call's RTP and RTCP while the new call records are empty, so a later DLCX
// finds the channel idle and sends nothing, and the audio never stops.  The
// device initialisation therefore switches RTP and RTCP off on every
// channel, with the commands a DLCX uses, before it declares the block ready.
// Where the DSP dropped the old streams itself, the commands change nothing.
#pragma once

// On the initialisation's thread, after a good run: RTCP marked off and RTP
// disabled on every channel that has a DSP channel; one INFO line with the
// number switched off.  That number (failures are logged by the primitive
// and do not change the run's outcome).
int dspVpStreamsOff();
