#!/usr/bin/env bash
# Builds the benchmarks and runs every comparison the README quotes, each
# program several times, then prints the README's table: per comparison the
# median and range of the ratio over the runs and both sides' absolute
# figures, with the machine (cores, model), its load average and the
# pinning.  Both sides of a comparison run in the same program run, one
# after the other, so they meet the same load.
#   scripts/bench.sh [--runs N] [--cpus LIST]
#       N runs of every program (default 3); LIST pins them (taskset -c,
#       default: unpinned).  The CPUs there are: those of LIST, else those
#       this command may run on (its affinity, as taskset -c sets it, not
#       the machine's count).  The relay flood runs pinned to the first four
#       of them and again to the first two; with fewer, on all there are
#       (three: then again on two; one or two: once), and the header and
#       its rows name the count.
#   scripts/bench.sh --smoke
#       each benchmark once with a tiny count, only to show that it runs
#       (the relay flood pinned as above); fails when a program fails,
#       reports an error or runs past a short limit (KVR_BENCH_LIMIT seconds
#       a program, default 60), and under CI=true when a program skips its
#       benchmarks.
# The build goes to build-bench/ (KVR_BENCH_BUILD=DIR: an existing build
# tree with the benchmarks, as CI's smoke run uses build/); a build
# directory another user could change, or the way to it, is refused before
# anything is built; so is one holding anything of another user's or that
# others can write, and so is such a checkout.  The runs' JSON files stay
# in <build>/bench-runs/.
# Programs that need root say so and are left out without it.
set -euo pipefail
# The checkout, the newlines its name may end in kept: dirname and a bare
# $(...) drop them (the "." kept through $(...) is taken off again).
here=$0
[[ $here == */* ]] || here=./$here
. "${here%/*}/whole-output.sh"
whole_output realpath -e -- "${here%/*}/.." || exit 1
top=$whole
. "$top/scripts/trusted-path.sh"
build=${KVR_BENCH_BUILD:-$top/build-bench}

usage() {
  cat <<'EOF'
usage: scripts/bench.sh [--runs N] [--cpus LIST] | --smoke
  Builds the benchmarks (in build-bench/, or KVR_BENCH_BUILD) and prints the
  README's table of them.
  --runs N     N runs of every program (default 3)
  --cpus LIST  pins the programs to the CPUs of LIST (taskset -c)
  --smoke      each benchmark once with a tiny count, only to show it runs
               (KVR_BENCH_LIMIT seconds a program, default 60)
  -h, --help   this text
Programs that need root are left out without it, with a line that says so.
A build directory or checkout another user could change (the way to it, or
anything in it of another user's or that others can write) is refused.
EOF
}
refuse() { { echo "bench.sh: $1"; usage; } >&2; exit 2; }
runs=3 cpus="" smoke=0
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --runs) [ $# -ge 2 ] || refuse "--runs needs a count"; runs=$2; shift 2 ;;
    --cpus) [ $# -ge 2 ] || refuse "--cpus needs a CPU list"; cpus=$2; shift 2 ;;
    --smoke) smoke=1; shift ;;
    *) refuse "unknown option $1" ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || { echo "bench.sh: --runs takes a count of 1 or more, not '$runs'" >&2; exit 2; }

# The checkout cmake builds from, and the build directory as the kernel
# resolves it (a relative KVR_BENCH_BUILD is the caller's, and the relay
# flood's programs are found from the path of the one started), into
# `build`, judged whole as the run command judges its own: cmake runs the
# makefiles there and the benchmarks run from there, as the caller (root,
# for those that need it), so no one else may have put anything in them.
# A missing one (its directories in `to_make`) is judged by the way to it,
# and made below, once the packages are there.
{ trusted_checkout "$top" && trusted_build "$build" "the build directory $build"; } ||
  { echo "bench.sh: $unsafe_why: another user could change what is built and run there; nothing built" >&2; exit 1; }
build=$resolved
cd "$top"

# The CPUs there are, lowest first: those of LIST as taskset sets them (it
# refuses a list this machine cannot take), else this command's affinity.
affinity() { "$@" python3 -I -c 'import os; print(*sorted(os.sched_getaffinity(0)))'; }
if [ -n "$cpus" ]; then
  cs=($(affinity taskset -c "$cpus")) || { echo "bench.sh: --cpus '$cpus' is not a CPU list this machine takes" >&2; exit 2; }
else
  cs=($(affinity))
fi
# The first n of them, as a list taskset takes.
first() { local IFS=,; echo "${cs[*]:0:$1}"; }
# The relay flood on four CPUs and on two, or on what there is.
# Set here, where a failure ends the command, not in a subshell of a run.
wide=$((${#cs[@]} < 4 ? ${#cs[@]} : 4))
narrow=$((${#cs[@]} < 2 ? ${#cs[@]} : 2))
pin_wide=$(first $wide)
pin_narrow=$(first $narrow)
flood_pinning() {
  local s="relay flood pinned to CPUs $pin_wide ($wide"
  [ $wide = 4 ] || s+=": fewer than 4 there"
  s+=")"
  if [ $narrow -lt $wide ]; then
    s+=", then $pin_narrow ($narrow)"
  else
    s+=" only, no run on four"
    [ $narrow = 2 ] || s+=" or two"
  fi
  echo "$s"
}
programs=(ulog_bench skworld_bench sktcp_bench ce_bench hedu_bench GenHashMap_bench dsp_bench
  teph_start_bench teph_call_bench teph_events_bench)
if [ ! -f "$build/CMakeCache.txt" ]; then
  "$top/scripts/setup-deps.sh" --bench
  # A directory at a time: one made meanwhile by someone else is not taken.
  [ ${#to_make[@]} -eq 0 ] || make_missing "this run" ||
    { echo "bench.sh: the build directory $(shown "$build") cannot be made: $unsafe_why; nothing built" >&2; exit 1; }
  cmake -S . -B "$build" -DKVR_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
fi
cmake --build "$build" -j "${KVR_BENCH_JOBS:-$(nproc)}" --target "${programs[@]}"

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
    # A program that cannot run here (no root, no network namespace) says
    # so and is left out; the table has no row of it.
    echo "left out: $(grep -i -m1 "skipped" "$dir/$i.log")"
    [ "$i" != 1 ] || left+=("$tag")
    if [ "$smoke" = 1 ] && [ "${CI:-}" = true ]; then
      echo "$tag skipped its benchmarks: under CI=true every benchmark must run" >&2
      return 1
    fi
  fi
  return 0
}

failed=0
left=()
for ((i = 1; i <= (smoke ? 1 : runs); i++)); do
  [ "$smoke" = 1 ] || echo "run $i of $runs: load average $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/load"
  for prog in "${programs[@]}"; do
    case "$prog" in
      hedu_bench)
        run "hedu_bench@${wide}cpu" "$pin_wide" "$i" || failed=1
        if [ $narrow -lt $wide ]; then
          run "hedu_bench@${narrow}cpu" "$pin_narrow" "$i" --benchmark_filter=BM_Flood || failed=1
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
  if [ $failed != 0 ]; then
    echo "bench smoke: a benchmark failed"
  elif [ ${#left[@]} -eq 0 ]; then
    echo "bench smoke: every benchmark ran"
  else
    echo "bench smoke: every benchmark ran but those of ${left[*]}, left out here"
  fi
  echo "bench smoke: $(flood_pinning)"
  exit $failed
fi

echo
echo "## Benchmarks ($(date -u +%Y-%m-%d), $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo 'no git'))"
echo "end of the runs: load average $(cut -d' ' -f1-3 /proc/loadavg)" >>"$out/load"
echo "machine: $(nproc --all) CPUs (${#cs[@]} of them for the runs: $(first ${#cs[@]})), $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'); one-minute load average $(awk '{print $(NF-2)}' "$out/load" | sort -n | sed -n '1p;$p' | paste -sd- ) over the runs"
echo "pinning: ${cpus:-none}; $(flood_pinning); $runs runs of each program; build $(grep -m1 CMAKE_BUILD_TYPE: "$build/CMakeCache.txt" | sed 's/.*=//; s/^$/RelWithDebInfo (the default)/')"
[ ${#left[@]} -eq 0 ] || echo "left out here (no row in the table): ${left[*]}"
python3 -I "$top/scripts/bench_table.py" "$out"
exit $failed
