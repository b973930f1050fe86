#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: the host's GoogleTest suites
# (ctest), the front end's Vitest suites and type check, and the end-to-end tests of the real app.
# Prints one result line per suite, then the total as the last line: "N passed, N failed".
# Exits non-zero when anything failed. Every test has a time limit of its own (ctest's TIMEOUT,
# pytest-timeout) and every suite one more, so a hang fails the run instead of stalling it.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$(pwd)
results=$repo/build/test-results
jobs=$(nproc)

# Each suite's limit, in seconds: a backstop well above its length on a busy 2-core machine
# (ctest ~6 min, vitest ~14 min, typecheck under a minute, e2e ~25 min); a hanging test meets
# its own, shorter limit first.
ctest_limit=1800
vitest_limit=2700
typecheck_limit=600
e2e_limit=3600

total_passed=0
total_failed=0
summary=()

# record <suite> <exit code> <passed> <failed> <skipped> <seconds>
record() {
  local suite=$1 code=$2 passed=$3 failed=$4 skipped=$5 seconds=$6 note=""
  if ((code == 124 || code == 137)); then
    # timeout's codes: the suite ran past its limit and was stopped (137: only SIGKILL did).
    ((failed == 0)) && failed=1
    note=" (stopped at its time limit; the test that ran is in its output above)"
  elif ((code != 0 && failed == 0)); then
    # A runner that failed without a failed test to show for it (crash, build or load error)
    # still counts as a failure.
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

# limited <seconds> <command...>: runs a suite's runner under a time limit. At the limit the
# runner's process group gets SIGTERM (pytest then tears its sessions down), and SIGKILL a minute
# later if it is still there. An interrupt (Ctrl+C) reaches the runner the same way, then ends
# this script as it did before.
limited() {
  local seconds=$1 interrupted="" runner code
  shift
  # In the background, so that this shell can pass an interrupt on while it waits; timeout runs
  # the runner in a process group of its own, which the terminal's Ctrl+C does not reach.
  timeout --kill-after=60 "$seconds" "$@" &
  runner=$!
  trap 'interrupted=INT; kill -TERM "$runner" 2>/dev/null' INT
  trap 'interrupted=TERM; kill -TERM "$runner" 2>/dev/null' TERM
  wait "$runner"
  code=$?
  # A trapped signal ends the wait early; wait on for the runner itself.
  while kill -0 "$runner" 2>/dev/null; do
    wait "$runner"
    code=$?
  done
  trap - INT TERM
  if [[ -n $interrupted ]]; then kill "-$interrupted" $$; fi
  return "$code"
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
  limited "$ctest_limit" ctest --test-dir build --output-on-failure --parallel "$jobs" \
    --output-junit "$results/ctest.xml"
  code=$?
  record ctest "$code" $(counts junit "$results/ctest.xml") $((SECONDS - start))
fi

echo "== vitest"
start=$SECONDS
limited "$vitest_limit" env -C ui npx vitest run --passWithNoTests --reporter=default \
  --reporter=json --outputFile.json="$results/vitest.json" </dev/null
code=$?
record vitest "$code" $(counts vitest "$results/vitest.json") $((SECONDS - start))

echo "== typecheck"
start=$SECONDS
limited "$typecheck_limit" env -C ui npx tsc --noEmit -p .
code=$?
if ((code == 0)); then
  record typecheck 0 1 0 0 $((SECONDS - start))
else
  record typecheck "$code" 0 1 0 $((SECONDS - start))
fi

if $built; then
  echo "== e2e"
  start=$SECONDS
  limited "$e2e_limit" /usr/bin/python3 -m pytest e2e -rfE --junitxml="$results/e2e.xml" </dev/null
  code=$?
  # A runner killed outright leaves what its sessions started running; it carries their marker.
  (cd e2e && /usr/bin/python3 -c 'import harness; harness.end_orphaned_sessions()' </dev/null)
  # pytest's 5 means it collected no test, which is not a failure.
  ((code == 5)) && code=0
  record e2e "$code" $(counts junit "$results/e2e.xml") $((SECONDS - start))
fi

finish
