#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: the host's GoogleTest suites
# (ctest), the front end's Vitest suites and type check, the format and lint checks, and the
# end-to-end tests of the real app.
# Prints one result line per suite, then the total as the last line: "N passed, N failed".
# Exits non-zero when anything failed, or when a suite ran nothing or fewer tests than it holds.
# Every test has a time limit of its own (ctest's TIMEOUT, pytest-timeout) and every suite one
# more, so a hang fails the run instead of stalling it.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$(pwd -P)
results=$repo/build/test-results
jobs=$(nproc)

# Each suite's limit, in seconds: a backstop well above its length on a busy 2-core machine
# (ctest ~6 min, vitest ~14 min, typecheck and format about a minute each, e2e ~15 min two tests
# at a time); a hanging test meets its own, shorter limit first.
ctest_limit=1800
vitest_limit=2700
typecheck_limit=600
format_limit=600
e2e_limit=3600
# Listing what a suite holds: Vitest's listing loads its configuration, the slowest of them.
listing_limit=600
# The end-to-end tests spend most of their time waiting on a window, a server or a tool, so they
# run side by side (pytest-xdist): one per core, at least two, and at most four, so that a large
# machine does not start a crowd of X servers and web views at once.
e2e_workers=$((jobs < 2 ? 2 : jobs > 4 ? 4 : jobs))

total_passed=0
total_failed=0
summary=()

# record <suite> <exit code> <passed> <failed> <skipped> <seconds> [reason]: a reason is why the
# suite did not run what it holds (see scripts/test_counts.py), which fails it like a failed test.
record() {
  local suite=$1 code=$2 passed=$3 failed=$4 skipped=$5 seconds=$6 reason=${7:-} note=""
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
  if [[ -n $reason ]]; then
    ((failed == 0)) && failed=1
    note+=" ($reason)"
  fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  summary+=("$(printf '  %-10s passed %5d   failed %3d   skipped %3d   %4ds%s' \
    "$suite" "$passed" "$failed" "$skipped" "$seconds" "$note")")
}

# checked <suite> <exit code> <seconds> <kind> <report> <listing>: records a suite from its report,
# checked against the listing of what the suite holds.
checked() {
  local line passed failed skipped reason
  line=$(/usr/bin/python3 scripts/test_counts.py "$4" "$5" "$6")
  read -r passed failed skipped reason <<<"$line"
  [[ -n $passed ]] || reason="its report could not be checked"
  record "$1" "$2" "${passed:-0}" "${failed:-0}" "${skipped:-0}" "$3" "$reason"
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
source scripts/node_path.sh

start=$SECONDS
built=true
if ! ./scripts/build.sh; then
  built=false
  record build 1 0 1 0 $((SECONDS - start))
fi
rm -rf "$results"
mkdir -p "$results"

# Each suite first lists what it holds, through its own runner (`ctest -N`, `vitest list`,
# `pytest --collect-only`; for the type check, the front end's source files), and its report is
# held against that list: a suite that ran nothing, or fewer tests than it holds, fails even when
# its runner exits 0.
if $built; then
  echo "== ctest"
  start=$SECONDS
  limited "$listing_limit" ctest --test-dir build -N >"$results/ctest-holds.txt"
  limited "$ctest_limit" ctest --test-dir build --output-on-failure --parallel "$jobs" \
    --output-junit "$results/ctest.xml"
  code=$?
  checked ctest "$code" $((SECONDS - start)) ctest "$results/ctest.xml" "$results/ctest-holds.txt"
fi

echo "== vitest"
start=$SECONDS
limited "$listing_limit" env -C ui npx vitest list --filesOnly \
  --json="$results/vitest-holds.json" >/dev/null </dev/null
# The progress reporter writes each file's and test's start and end as the run goes: a run stopped
# at its limit writes no other report, and this one names what was still running then.
limited "$vitest_limit" env -C ui QUORVEX_VITEST_PROGRESS="$results/vitest-progress.jsonl" \
  npx vitest run --reporter=default --reporter=json --reporter=./test/progressReporter.ts \
  --outputFile.json="$results/vitest.json" </dev/null
code=$?
if ((code == 124 || code == 137)); then
  /usr/bin/python3 scripts/vitest_running.py "$results/vitest-progress.jsonl"
fi
checked vitest "$code" $((SECONDS - start)) vitest "$results/vitest.json" \
  "$results/vitest-holds.json"

echo "== typecheck"
start=$SECONDS
find "$repo/ui" -path "$repo/ui/node_modules" -prune -o -type f \( -name '*.ts' -o -name '*.tsx' \) \
  -print >"$results/typecheck-holds.txt"
# --listFiles names every file the check covered; the rest of its output is the diagnostics.
limited "$typecheck_limit" env -C ui npx tsc --noEmit -p . --listFiles >"$results/typecheck.txt"
code=$?
grep -v '^/' "$results/typecheck.txt"
checked typecheck "$code" $((SECONDS - start)) tsc "$results/typecheck.txt" \
  "$results/typecheck-holds.txt"

# Three checks, each counted as a test: the C++ sources as clang-format lays them out, the front
# end as Prettier does, and the front end's hooks under ESLint (tools/lint).
echo "== format"
start=$SECONDS
format_passed=0
format_failed=0
format_check() {
  if limited "$format_limit" "$@" </dev/null; then
    format_passed=$((format_passed + 1))
  else
    format_failed=$((format_failed + 1))
  fi
}
mapfile -d '' cpp_sources < <(find native tools -name node_modules -prune -o -type f \
  \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0)
if ((${#cpp_sources[@]})); then
  format_check clang-format --dry-run -Werror "${cpp_sources[@]}"
else
  echo "format: no C++ source found in native/ or tools/"
  format_failed=$((format_failed + 1))
fi
format_check env -C ui npx prettier --check .
format_check env -C ui ../tools/lint/node_modules/.bin/eslint --config ../tools/lint/eslint.config.js \
  --max-warnings 0 .
record format 0 "$format_passed" "$format_failed" 0 $((SECONDS - start))

if $built; then
  echo "== e2e"
  start=$SECONDS
  limited "$listing_limit" /usr/bin/python3 -m pytest e2e --collect-only -q \
    >"$results/e2e-holds.txt" </dev/null
  # --dist loadgroup keeps the tests that share one thing (the package made from build/) on one
  # worker, one after another (e2e/conftest.py).
  limited "$e2e_limit" /usr/bin/python3 -m pytest e2e -rfE --junitxml="$results/e2e.xml" \
    --numprocesses "$e2e_workers" --dist loadgroup </dev/null
  code=$?
  # A runner killed outright leaves what its sessions started running; it carries their marker.
  (cd e2e && /usr/bin/python3 -c 'import harness; harness.end_orphaned_sessions()' </dev/null)
  checked e2e "$code" $((SECONDS - start)) pytest "$results/e2e.xml" "$results/e2e-holds.txt"
fi

finish
