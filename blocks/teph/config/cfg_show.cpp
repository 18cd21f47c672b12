/*
 * Turns a parameter set or tone table into readable text, one line at a time. Each line is
 * formatted in a stack buffer and handed to a callback together with the caller's user pointer, so
 * the same code serves the log and other sinks. The log entry points only choose the sink that
 * writes to ULOG. Nothing is kept between calls, and values are printed as they stand: the ranges
 * in the text are hints, not checks.
 */
#include "cfg_show.h"

#include <cstdarg>
#include <cstdio>

#include "ulog/ULog.h"

namespace {

// Pairs the callback with its context, so a SHOW line has one variable to pass on.
struct ShowSink {
  ShowLineFn fn;
  void* user;
};

// The attribute lets the compiler check each argument list against its format: fmt is parameter 2,
// the values start at 3.
void showLine(const ShowSink& sink, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void showLine(const ShowSink& sink, const char* fmt, ...) {
  // A longer text is cut to 255 characters plus the terminator. The buffer ends with the call, so
  // a sink that keeps the line must copy it.
  char line[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  sink.fn(sink.user, line);
}

// Passed as an argument of %s, so a percent sign in the line is not taken as a format.
void logLine(void*, const char* line) { ULOG(ULOG_INFO, ULOG_CAT_APP, "%s", line); }

}  // namespace

// Relies on a local named sink, which a function must define before its first SHOW.
#define SHOW(...) showLine(sink, __VA_ARGS__)

void showDspInfo(const QevDspPara& p) { showDspInfoLines(p, SHOW_FOR_LOG, logLine, nullptr); }

void showToneInfo(const QevToneTable& t) { showToneInfoLines(t, logLine, nullptr); }

void showDspInfoLines(const QevDspPara& p, ShowForm form, ShowLineFn fn, void* user) {
  const ShowSink sink = {fn, user};
  SHOW("\n\t\t************ DSP infomation *************\n");
  SHOW("Default Codec         = %d [G.711(1), G.723.1(2), G.729A(3), G.729(4), G.711U(10), G.711A(11)]",
       p.defaultCodec);
  SHOW("G.729 Ptime           = %d [20 ~ 60]", p.g729Frames);
  SHOW("G.711 Ptime           = %d [10 ~ 60]", p.g711Frames);
  SHOW("G.723 Ptime           = %d [30 ~ 60]", p.g723Frames);
  SHOW("Echo Cancellation     = %d [Disable(0), Enable(1)]", p.echoCancel);
  SHOW("Silence Suppression   = %d [Disable(0), Enable(1)]", p.silenceSupp);
  SHOW("To RTP Gain           = %d [18 ~ 38]", p.toRtpGain);
  SHOW("To PCM Gain           = %d [18 ~ 38]", p.toPcmGain);
  SHOW("Fax retry count       = %d [0 ~ 3]", p.faxRetry);
  SHOW("Min Jitter            = %d (0x%04x)", p.minJitter, p.minJitter);
  SHOW("Max Jitter            = %d (0x%04x)", p.maxJitter, p.maxJitter);
  SHOW("RTCP Loss Check Period= %d [second(s)]", p.rtcpLossPrd);
  SHOW("Fax ECM               = %d", p.faxEcm);
  SHOW("pcm Type              = %d [Alaw(0), Ulaw(1)]", p.pcmType);
  // Both forms print the same stored number; only the legend beside it changes.
  if (form == SHOW_FOR_LOG)
    SHOW("DTMF Gen Type         = %d [Outband(0), RFC2833(1), In-Voice(2)", p.dtmfGenType);
  else
    SHOW("DTMF Gen Type         = %d [Inband in voice(0), Outband(2), Inband Flag(4), Inband RFC2833(6), Inband "
         "RFC2833Mute(8)]",
         p.dtmfGenType);
  SHOW("QoS                   = 0x%02x", p.qos);
  SHOW("fxoDtmfTime           = %d [mili second(s)]", p.fxoDtmfTime);
  SHOW("Fax Option            = %d [T38(0), PT(1)]", p.faxOption);
  SHOW("EC gain               = %d [18 ~ 38]", p.ecGain);
  SHOW("EC NLP Tune           = %d [Normal(0), EC(1), DBL_Talk(2)]", p.ecNlpTune);
  SHOW("EC Tail Len           = %d [8 ~ 128ms]", p.ecTailLen);
  SHOW("Jitter Adp Prd        = %d [1 ~ 10s]", p.jitterAdpPrd);
  SHOW("Jitter Del Len        = %d [0 ~ 500ms]", p.jitterDelLen);
  SHOW("Dual Filter EC        = %d [ Disable(0), 8TRK(1), 8TRK2(2), DTRK(3) ]", p.dualFilterEc);
  SHOW("Local RTP Port        = %d [ 10000 ~ 60000 ]", p.localRtpPort);
  SHOW("Public RTP Port        = %d [ 10000 ~ 60000 ]", p.publicRtpPort);
  SHOW("VLAN Use              = %d [Disable(0), Enable(1)]", p.vlanUse);
  SHOW("VLAN ID               = %d", p.vlanId);
  SHOW("VLAN Priority         = %d", p.vlanPriority);
}

void showToneInfoLines(const QevToneTable& t, ShowLineFn fn, void* user) {
  const ShowSink sink = {fn, user};
  static const char* const ORDINAL[QEV_TONE_SEGMENTS] = {"1st", "2nd", "3rd"};
  SHOW("\n\t\t************ TONE infomation *************\n");
  for (int i = 0; i < QEV_TONE_COUNT; ++i) {
    for (int s = 0; s < QEV_TONE_SEGMENTS; ++s) {
      const QevToneSegment& g = t.tone[i].seg[s];
      // The last segment's line carries an extra newline, which sets one tone apart from the next.
      SHOW("Tone(%d) %s - Feq (%d, %d), OnOff (%d, %d)%s", i, ORDINAL[s], g.freq1, g.freq2, g.onMs, g.offMs,
           s == QEV_TONE_SEGMENTS - 1 ? "\n" : "");
    }
  }
}
