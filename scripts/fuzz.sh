#!/usr/bin/env bash
# Runs the host's fuzz targets (native/fuzz, built into build/fuzz by scripts/build.sh when clang
# with libFuzzer is installed), each for a fixed time, from its committed seeds.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--fresh] [--keep-going] [--build DIR] [target...]
#
# --seconds     how long each target runs (default 3600: an hour)
# --jobs        how many targets run at once (default 2)
# --fresh       start from the committed seeds only and keep nothing (what ctest does); otherwise
#               the inputs found so far are kept in build/fuzz-work/<target>/corpus for the next run
# --keep-going  when a target stops on a time-out whose input finishes quickly when run again
#               alone (on a busy machine a mere pause can pass the limit), start it again for the
#               rest of its time; a crash or a real hang still ends it
# Inputs that crash a target are written to build/fuzz-work/<target>/. Prints one line per target
# (executions, findings, inputs found) and exits non-zero when any target crashed or hung.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=3600
jobs=2
fresh=false
keep_going=false
build=$repo/build/fuzz
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --fresh) fresh=true; shift ;;
    --keep-going) keep_going=true; shift ;;
    --build) build=$2; shift 2 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if ((${#targets[@]} == 0)); then
  for source in "$repo"/native/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi

work=$repo/build/fuzz-work
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Crash files written after this mark belong to this run.
touch "$scratch/started"

# run_target <name>: runs one target and writes its summary line to $scratch/<name>.summary.
run_target() {
  local name=$1 binary=$build/$1 seeds=$repo/native/fuzz/corpus/$1
  local corpus findings log=$scratch/$1.log
  if [[ ! -x $binary ]]; then
    echo "$name: not built ($binary is missing)" >"$scratch/$name.summary"
    return 1
  fi
  if $fresh; then
    corpus=$scratch/$name-corpus
    findings=$scratch/$name-findings
  else
    corpus=$work/$name/corpus
    findings=$work/$name
  fi
  mkdir -p "$corpus" "$findings"
  touch "$log.mark"
  local code runs=0 stalls=0 hangs=0 started=$SECONDS remaining=$seconds
  while ((remaining > 0)); do
    # Deep inputs (nested JSON, long paths) are the point, so the stack and memory bounds stay at
    # their defaults. A single input running 30 s is a hang worth reporting; less would report
    # the pauses of a busy machine as hangs.
    "$binary" -max_total_time="$remaining" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1
    code=$?
    local executed
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    runs=$((runs + ${executed:-0}))
    ((code == 0)) && break
    local hang
    hang=$(find "$findings" -maxdepth 1 -type f -name 'timeout-*' -newer "$log.mark" 2>/dev/null |
      head -1)
    touch "$log.mark"
    [[ -n $hang ]] || break
    if ! "$binary" -runs=1 -timeout=30 "$hang" >/dev/null 2>&1; then
      hangs=$((hangs + 1))
      break
    fi
    stalls=$((stalls + 1))
    $keep_going || break
    remaining=$((seconds - (SECONDS - started)))
  done
  units=$(find "$corpus" -type f | wc -l)
  crashes=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'oom-*' \) -newer "$scratch/started" | wc -l)
  printf '%-16s %12d executions  %3d crashes  %3d hangs  %6d inputs found' \
    "$name" "$runs" "$crashes" "$hangs" "$units" >"$scratch/$name.summary"
  ((stalls > 0)) && printf '  (%d time-outs that finished quickly alone)' "$stalls" \
    >>"$scratch/$name.summary"
  echo >>"$scratch/$name.summary"
  # A run cut short by a time-out that finishes quickly alone met a pause, not a fault.
  if ((crashes > 0 || hangs > 0 || (code != 0 && stalls == 0))); then
    echo "--- $name failed (exit $code); the end of its log:" >>"$scratch/$name.summary"
    tail -n 40 "$log" >>"$scratch/$name.summary"
    return 1
  fi
}

failed=0
running=0
for name in "${targets[@]}"; do
  run_target "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
for name in "${targets[@]}"; do cat "$scratch/$name.summary"; done
exit $failed
