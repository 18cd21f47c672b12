#!/usr/bin/env bash
# Builds the benchmarks and runs every comparison the README quotes, each
# program several times, then prints the README's table: per comparison the
# median and range of the ratio over the runs and both sides' absolute
# figures, with the machine (cores, model), its load average and the
# pinning.  Both sides of a comparison run in the same program run, one
# after the other, so they meet the same load.
#   scripts/bench.sh [--runs N] [--cpus LIST]
#       N runs of every program (default 3); LIST pins them (taskset -c,
#       default: unpinned).  The relay flood runs pinned to the first four
#       and to the first two CPUs of LIST (of all CPUs when unpinned).
#   scripts/bench.sh --smoke
#       each benchmark once with a tiny count, only to show that it runs;
#       fails when a program fails, reports an error or runs past a short
#       limit (KVR_BENCH_LIMIT seconds a program, default 60), and under
#       CI=true when a program skips its benchmarks.
# The build goes to build-bench/ (KVR_BENCH_BUILD=DIR: an existing build
# tree with the benchmarks, as CI's smoke run uses build/).  The runs'
# JSON files stay in <build>/bench-runs/.  Programs that need root say so
# and are left out without it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

runs=3 cpus="" smoke=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --smoke) smoke=1; shift ;;
    *) echo "usage: $0 [--runs N] [--cpus LIST] | --smoke" >&2; exit 2 ;;
  esac
done

build=${KVR_BENCH_BUILD:-$top/build-bench}
programs=(ulog_bench skworld_bench sktcp_bench ce_bench hedu_bench GenHashMap_bench dsp_bench
  teph_start_bench teph_call_bench teph_events_bench)
if [ ! -f "$build/CMakeCache.txt" ]; then
  "$top/scripts/setup-deps.sh" --bench
  cmake -S . -B "$build" -DKVR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
fi
cmake --build "$build" -j "${KVR_BENCH_JOBS:-$(nproc)}" --target "${programs[@]}"

# The CPUs the runs may use, as a list taskset takes.
all=$(taskset -pc $$ | sed 's/.*: //')
list=${cpus:-$all}
expand() {  # "0-3,6" -> "0 1 2 3 6"
  local part out=()
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then out+=($(seq "${part%-*}" "${part#*-}")); else out+=("$part"); fi
  done
  echo "${out[@]}"
}
first() {  # the first n CPUs of list, as a taskset list
  local n=$1; shift
  local cs=($(expand "$list"))
  [ ${#cs[@]} -ge "$n" ] || { echo "fewer than $n CPUs in $list" >&2; exit 2; }
  local IFS=,
  echo "${cs[*]:0:$n}"
}

# A hung benchmark fails a smoke run within a minute, not fifteen.
if [ "$smoke" = 1 ]; then limit=${KVR_BENCH_LIMIT:-60} grace=5; else limit=${KVR_BENCH_LIMIT:-900} grace=60; fi

out="$build/bench-runs"
rm -rf "$out"
mkdir -p "$out"

# One run of a program: its JSON and its log under $out/<tag>/; pinned to
# the CPU list given.  Fails on an exit status other than 0, an error a
# benchmark reported, or a run past its time limit.
run() {
  local tag=$1 pin=$2 i=$3; shift 3
  local prog=${tag%@*} dir="$out/$tag"
  mkdir -p "$dir"
  local cmd=(timeout -k "$grace" "$limit" "$build/bench/$prog" "$@")
  [ -n "$pin" ] && cmd=(taskset -c "$pin" "${cmd[@]}")
  if [ "$smoke" = 1 ]; then
    cmd+=(--benchmark_min_time=0.001)
  else
    cmd+=(--benchmark_out="$dir/$i.json" --benchmark_out_format=json)
  fi
  local rc=0
  KVR_BENCH_SMOKE=$smoke "${cmd[@]}" >"$dir/$i.log" 2>&1 || rc=$?
  if [ $rc -ne 0 ] || grep -q "ERROR OCCURRED" "$dir/$i.log"; then
    echo "$tag run $i failed (exit $rc):" >&2
    tail -n 20 "$dir/$i.log" >&2
    return 1
  fi
  if grep -qi "skipped" "$dir/$i.log"; then
    grep -i -m1 "skipped" "$dir/$i.log"
    if [ "$smoke" = 1 ] && [ "${CI:-}" = true ]; then
      echo "$tag skipped its benchmarks: under CI=true every benchmark must run" >&2
      return 1
    fi
  fi
  return 0
}

failed=0
for ((i = 1; i <= (smoke ? 1 : runs); i++)); do
  [ "$smoke" = 1 ] || echo "run $i of $runs: load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/load"
  for prog in "${programs[@]}"; do
    case "$prog" in
      hedu_bench)
        if [ "$smoke" = 1 ]; then  # only whether it runs: no pinning
          run "hedu_bench@4cpu" "" "$i" || failed=1
        elif pin4=$(first 4) && pin2=$(first 2); then
          run "hedu_bench@4cpu" "$pin4" "$i" || failed=1
          run "hedu_bench@2cpu" "$pin2" "$i" --benchmark_filter=BM_Flood || failed=1
        else
          failed=1
        fi
        ;;
      GenHashMap_bench)
        # A million keys take minutes a run (the map's known weakness).
        run "$prog" "$cpus" "$i" --benchmark_filter='/(1000|100000)/' || failed=1
        ;;
      *) run "$prog" "$cpus" "$i" || failed=1 ;;
    esac
  done
done
if [ "$smoke" = 1 ]; then
  [ $failed = 0 ] && echo "bench smoke: every benchmark ran" || echo "bench smoke: a benchmark failed"
  exit $failed
fi

echo
echo "## Benchmarks ($(date -u +%Y-%m-%d), $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo 'no git'))"
echo "end of the runs: load average $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/load"
echo "machine: $(nproc --all) CPUs, $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); one-minute load average $(awk '{print $(NF-2)}' "$out/load" | sort -n | sed -n '1p;$p' | paste -sd- ) over the runs"
echo "pinning: ${cpus:-none (CPUs $all)}; relay flood pinned to CPUs $(first 4) and $(first 2); $runs runs of each program; build $(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" | sed 's/.*=//; s/^$/RelWithDebInfo (the default)/')"
python3 "$top/scripts/bench_table.py" "$out"
exit $failed
