#!/usr/bin/env bash
# Runs the host's fuzz targets (native/fuzz, built into build/fuzz by scripts/build.sh when clang
# with libFuzzer is installed), each for a fixed time, from its committed seeds.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--fresh] [--build DIR] [target...]
#
# --seconds  how long each target runs (default 3600: an hour)
# --jobs     how many targets run at once (default 2)
# --fresh    start from the committed seeds only and keep nothing (what ctest does); otherwise the
#            inputs found so far are kept in build/fuzz-work/<target>/corpus for the next run
# Inputs that crash a target are written to build/fuzz-work/<target>/. Prints one line per target
# (executions, crashes, inputs in its corpus) and exits non-zero when any target crashed.
set -uo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=3600
jobs=2
fresh=false
build=$repo/build/fuzz
targets=()
while (($#)); do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --fresh) fresh=true; shift ;;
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
  # Deep inputs (nested JSON, long paths) are the point, so the stack and memory bounds stay at
  # their defaults. A single input running 30 s is a hang worth reporting; less would report the
  # pauses of a busy machine as hangs.
  "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$seeds" >"$log" 2>&1
  local code=$?
  local runs units crashes
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  units=$(find "$corpus" -type f | wc -l)
  crashes=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
    -o -name 'timeout-*' -o -name 'oom-*' \) -newer "$scratch/started" | wc -l)
  printf '%-16s %12s executions  %3d crashes  %6d inputs found\n' \
    "$name" "${runs:-?}" "$crashes" "$units" \
    >"$scratch/$name.summary"
  if ((code != 0)); then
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
