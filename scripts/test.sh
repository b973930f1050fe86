#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: the host's GoogleTest suites
# (ctest), the front end's Vitest suites and type check, and the end-to-end tests of the real app.
# Prints one result line per suite, then the total as the last line: "N passed, N failed".
# Exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$(pwd)
results=$repo/build/test-results
jobs=$(nproc)

total_passed=0
total_failed=0
summary=()

# record <suite> <exit code> <passed> <failed> <skipped> <seconds>
record() {
  local suite=$1 code=$2 passed=$3 failed=$4 skipped=$5 seconds=$6 note=""
  # A runner that failed without a failed test to show for it (crash, build or load error) still
  # counts as a failure.
  if ((code != 0 && failed == 0)); then
    failed=1
    note=" (runner exited with code $code)"
  fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  summary+=("$(printf '  %-10s passed %5d   failed %3d   skipped %3d   %4ds%s' \
    "$suite" "$passed" "$failed" "$skipped" "$seconds" "$note")")
}

# counts <kind> <report>: "<passed> <failed> <skipped>", or zeros when the report is unreadable.
counts() {
  /usr/bin/python3 scripts/test_counts.py "$1" "$2" || echo "0 0 0"
}

finish() {
  echo
  echo "Test results:"
  printf '%s\n' "${summary[@]}"
  echo "$total_passed passed, $total_failed failed"
  ((total_failed == 0))
  exit
}

if ! ./scripts/setup.sh; then
  summary+=("  setup failed")
  total_failed=1
  finish
fi

start=$SECONDS
built=true
if ! ./scripts/build.sh; then
  built=false
  record build 1 0 1 0 $((SECONDS - start))
fi
rm -rf "$results"
mkdir -p "$results"

if $built; then
  echo "== ctest"
  start=$SECONDS
  ctest --test-dir build --output-on-failure --parallel "$jobs" --output-junit "$results/ctest.xml"
  code=$?
  record ctest "$code" $(counts junit "$results/ctest.xml") $((SECONDS - start))
fi

echo "== vitest"
start=$SECONDS
(cd ui && npx vitest run --passWithNoTests --reporter=default --reporter=json \
  --outputFile.json="$results/vitest.json" </dev/null)
code=$?
record vitest "$code" $(counts vitest "$results/vitest.json") $((SECONDS - start))

echo "== typecheck"
start=$SECONDS
if (cd ui && npx tsc --noEmit -p .); then
  record typecheck 0 1 0 0 $((SECONDS - start))
else
  record typecheck 1 0 1 0 $((SECONDS - start))
fi

if $built; then
  echo "== e2e"
  start=$SECONDS
  /usr/bin/python3 -m pytest e2e -rfE --junitxml="$results/e2e.xml" </dev/null
  code=$?
  # pytest's 5 means it collected no test, which is not a failure.
  ((code == 5)) && code=0
  record e2e "$code" $(counts junit "$results/e2e.xml") $((SECONDS - start))
fi

finish
