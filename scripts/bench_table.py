#!/usr/bin/env python3
"""The README's benchmark table from the JSON files of scripts/bench.sh.

Each comparison names a program (a tag of bench.sh's runs), the benchmark
of our side, the one it is compared with (or none, for a figure that is a
ratio already) and the figure: "rate" (items per second), "time" (real
time of an iteration) or a counter's name.  The ratio is ours over theirs
within each run; the table gives its median and range over the runs and
both sides' median and range.
"""
import glob
import json
import os
import re
import statistics
import sys


def cpus(n):
    return "1 CPU" if n == 1 else "%d CPUs" % n


COMPARISONS = [
    # label, program, ours, theirs, figure ("ours|theirs" when they differ)
    ("log lines/s, ONCEOPEN vs fprintf, 1 thread", "ulog_bench",
     "BM_uLogGen/onceopen:1/real_time/threads:1", "BM_fprintf/real_time/threads:1", "rate"),
    ("log lines/s, ONCEOPEN vs fprintf, 8 threads", "ulog_bench",
     "BM_uLogGen/onceopen:1/real_time/threads:8", "BM_fprintf/real_time/threads:8", "rate"),
] + [
    ("loop pass time vs libevent, %s, %s pairs %s active" % (mode, n, a), "skworld_bench",
     "BM_%s/pairs:%s/active:%s" % (ours, n, a), "BM_%s/pairs:%s/active:%s" % (theirs, n, a), "time")
    for mode, ours, theirs in (("select", "SkWorld", "LibeventSelect"), ("epoll", "SkWorldEpoll", "LibeventEpoll"),
                               ("poll", "SkWorldPoll", "LibeventPoll"))
    for n, a in (("100", "10"), ("100", "100"), ("1000", "10"), ("1000", "100"))
] + [
    ("framed TCP ping-pong time vs plain TCP, both ends in one thread, %s-byte bodies" % n, "sktcp_bench",
     "BM_TcpTransportPingPong/%s/real_time" % n, "BM_PlainTcpPingPong/%s/real_time" % n, "time")
    for n in ("0", "64", "1024")
] + [
    ("framed TCP flood msgs/s vs plain TCP, one thread, 512-message batches, 64 bytes", "sktcp_bench",
     "BM_TcpTransportFlood/real_time", "BM_PlainTcpFlood/real_time", "rate"),
] + [
    ("block messages flood msgs/s vs the limit (plain TCP, same messages, same two processes), %s-byte bodies" % n,
     "ce_bench", "BM_CeFlood/body:%s/conns:1/real_time" % n, "BM_PlainTcpFlood/body:%s/real_time" % n, "rate")
    for n in ("64", "256", "1024", "4096")
] + [
    ("block messages flood bytes/s, %s-byte vs 64-byte bodies (goal for 1024: 0.5 or more)" % n, "ce_bench",
     "BM_CeFlood/body:%s/conns:1/real_time" % n, "BM_CeFlood/body:64/conns:1/real_time", "bytes")
    for n in ("256", "1024", "4096")
] + [
    ("block messages flood bytes/s, %s connections vs 1, %s-byte bodies" % (c, n), "ce_bench",
     "BM_CeFlood/body:%s/conns:%s/real_time" % (n, c), "BM_CeFlood/body:%s/conns:1/real_time" % n, "bytes")
    for n in ("64", "4096") for c in ("8", "64")
] + [
    ("block messages flood msgs/s (select) vs ZeroMQ, 64 bytes", "ce_bench",
     "BM_CeFlood/body:64/conns:1/real_time", "BM_ZmqFlood/real_time", "rate"),
    ("block messages flood msgs/s (epoll) vs ZeroMQ, 64 bytes", "ce_bench",
     "BM_CeFloodEpoll/body:64/conns:1/real_time", "BM_ZmqFlood/real_time", "rate"),
    ("block messages flood msgs/s (epoll), 64 connections vs 1, 64 bytes", "ce_bench",
     "BM_CeFloodEpoll/body:64/conns:64/real_time", "BM_CeFloodEpoll/body:64/conns:1/real_time", "rate"),
] + [
    ("block message round trip time vs plain TCP, %s bytes" % n, "ce_bench",
     "BM_CeRoundTrip/%s/real_time" % n, "BM_TcpRoundTrip/%s/real_time" % n, "time")
    for n in ("0", "64", "1024", "32768")
] + [
    # The relay flood runs on four CPUs and on two, or on fewer where there
    # are fewer: a row per count it ran on, each naming it.
    ("relay round trip p50 vs direct, in turn, %s-byte bodies, %s" % (n, cpus(c)), "hedu_bench@%dcpu" % c,
     "BM_HopRatio/%s/manual_time" % n, "BM_HopRatio/%s/manual_time" % n, "relay_p50_us|direct_p50_us")
    for c in (4, 3, 2, 1) for n in ("64", "4096")
] + [
    ("relay flood msgs/s vs direct, 32 in flight, %s bytes, %s" % (n, cpus(c)), "hedu_bench@%dcpu" % c,
     "BM_Flood/0/%s/manual_time" % n, "BM_Flood/1/%s/manual_time" % n, "msgs_per_s")
    for c in (4, 3, 2, 1) for n in ("64", "4096")
] + [
    ("GenHashMap time vs std::unordered_multimap, %s keys, %s" % (n, kind), "GenHashMap_bench",
     "BM_InsertFind/%s/%s/manual_time" % (k, n), None, "ratio_vs_std")
    for n in ("1000", "100000") for k, kind in (("0", "sequential"), ("1", "random"))
] + [
    ("DSP commands/s, one channel vs three-hop queue floor", "dsp_bench",
     "BM_SendData/real_time/threads:1", "BM_QueueRelayFloor/real_time", "rate"),
    ("DSP commands/s, one channel vs queue ping-pong", "dsp_bench",
     "BM_SendData/real_time/threads:1", "BM_QueuePingPongFloor/real_time", "rate"),
    ("DSP commands/s, 32 channels vs queue ping-pong", "dsp_bench",
     "BM_SendData/real_time/threads:32", "BM_QueuePingPongFloor/real_time", "rate"),
    ("voipReady on 64 channels, time vs 129 queue round trips", "teph_start_bench",
     "BM_DeviceInitRun64/real_time", "BM_RoundTrips129Floor/real_time", "time"),
    ("CRCX p50 latency vs 20 framed TCP round trips", "teph_call_bench",
     "BM_CrcxLatency/real_time", "BM_TransportRoundTripsFloor/20/real_time", "p50_us|time"),
    ("CRCX+DLCX cycle time, 1 channel, vs 20 framed TCP round trips", "teph_call_bench",
     "BM_CrcxDlcxCycles/1/real_time", "BM_TransportRoundTripsFloor/20/real_time", "time"),
    ("DTMF reports/s a channel, 32 channels (goal 10)", "teph_events_bench",
     "BM_DtmfReports32Channels/manual_time", None, "per_channel_per_s"),
    ("command round trip p50 under DTMF load vs idle", "teph_events_bench",
     "BM_DtmfReports32Channels/manual_time", None, "rt_p50_ratio"),
]

NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(out):
    """{tag: [{name: benchmark record}, one per run]}, and {tag: every
    benchmark name its runs have, failed ones too}"""
    runs, seen = {}, {}
    for tag in sorted(os.listdir(out)):
        files = sorted(glob.glob(os.path.join(out, tag, "*.json")))
        for f in files:
            with open(f) as fh:
                data = json.load(fh)
            bench = {}
            for b in data.get("benchmarks", []):
                name = re.sub(r"/iterations:\d+", "", b["name"])
                seen.setdefault(tag, set()).add(name)
                if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
                    continue
                bench[name] = b
            runs.setdefault(tag, []).append(bench)
    return runs, seen


def value(rec, figure):
    """The figure of one record and its unit."""
    if figure == "rate":
        return rec.get("items_per_second"), "/s"
    if figure == "bytes":
        return rec.get("bytes_per_second"), "B/s"
    if figure == "time":
        return rec["real_time"] * NS[rec.get("time_unit", "ns")] / 1e3, "us"
    unit = "/s" if figure.endswith("_per_s") else "us" if figure.endswith("_us") else ""
    return rec.get(figure), unit


def fmt(v, unit):
    if v is None:
        return "-"
    if unit == "us" and v >= 1000:
        return "%.3g ms" % (v / 1000)
    for div, suffix in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if unit in ("/s", "B/s") and abs(v) >= div:
            return "%.3g%s%s" % (v / div, suffix, unit)
    return "%.3g%s" % (v, (" " + unit) if unit and unit not in ("/s", "B/s") else unit)


def spread(vals, unit):
    vals = [v for v in vals if v is not None]
    if not vals:
        return "-"
    med = statistics.median(vals)
    if len(vals) == 1:
        return fmt(med, unit)
    return "%s (%s-%s)" % (fmt(med, unit), fmt(min(vals), unit), fmt(max(vals), unit))


def row(runs, label, tag, ours, theirs, figure):
    ours_fig, _, theirs_fig = figure.partition("|")
    theirs_fig = theirs_fig or ours_fig
    per_run = runs.get(tag, [])
    ratios, a, b = [], [], []
    unit_a = unit_b = ""
    for bench in per_run:
        if ours not in bench or (theirs is not None and theirs not in bench):
            continue
        va, unit_a = value(bench[ours], ours_fig)
        if theirs is None:
            ratios.append(va)
            continue
        vb, unit_b = value(bench[theirs], theirs_fig)
        a.append(va)
        b.append(vb)
        if va is not None and vb:
            ratios.append(va / vb)
    ratio = spread(ratios, "")
    return "| %s | %s | %d | %s | %s | %s |" % (label, tag, len(ratios), ratio, spread(a, unit_a) if a else "",
                                               spread(b, unit_b) if b else "")


USAGE = """usage: scripts/bench_table.py <runs directory>
  Prints the README's benchmark table (Markdown) from the JSON files that
  scripts/bench.sh leaves in <build>/bench-runs/ (one directory per program
  run, one JSON file per run): per comparison the median and range of the
  ratio over the runs and both sides' figures.
  -h, --help  this text
"""


def main(args):
    if len(args) == 1 and args[0] in ("-h", "--help"):
        sys.stdout.write(USAGE)
        return 0
    if len(args) != 1 or args[0].startswith("-"):
        sys.stderr.write("bench_table.py: %s\n%s" % (
            "unknown option %s" % args[0] if args and args[0].startswith("-") else "one runs directory is needed",
            USAGE))
        return 2
    try:
        runs, seen = load(args[0])
    except (OSError, ValueError, KeyError, TypeError) as e:
        sys.stderr.write("bench_table.py: the runs of %s cannot be read: %s\n" % (args[0], e))
        return 1
    print("| comparison | program | runs | ratio, median (range) | ours | theirs |")
    print("| --- | --- | --- | --- | --- | --- |")
    for c in COMPARISONS:
        # A program that did not run, or ran without this benchmark (the
        # two-CPU relay run has the flood only), has no row.
        if c[2] not in seen.get(c[1], ()):
            continue
        print(row(runs, *c))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
