"""Tests of scripts/vitest_running.py and ui/test/progressReporter.ts: a Vitest run stopped at its
time limit names the files and tests it was still running.

Run by ctest (`scripts.vitest_running`), or alone:
/usr/bin/python3 -m pytest scripts/vitest_running_test.py
"""

import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
SCRIPT = HERE / "vitest_running.py"
UI = HERE.parent / "ui"
REPORTER = UI / "test" / "progressReporter.ts"

sys.path.insert(0, str(HERE))
from vitest_running import describe, still_running  # noqa: E402


def line(at, event, file, test=None):
    entry = {"at": at, "event": event, "file": file}
    if test is not None:
        entry["test"] = test
    return json.dumps(entry)


@pytest.mark.parametrize(
    "case, lines, running",
    [
        (
            "every file ended",
            [line(0, "file-start", "a.test.ts"), line(900, "file-end", "a.test.ts")],
            [],
        ),
        (
            "one file of two still in a test",
            [
                line(0, "file-start", "a.test.ts"),
                line(5, "file-start", "b.test.ts"),
                line(10, "test-start", "b.test.ts", "b > first"),
                line(20, "test-end", "b.test.ts", "b > first"),
                line(30, "test-start", "b.test.ts", "b > hangs"),
                line(40, "file-end", "a.test.ts"),
            ],
            [("b.test.ts", 5, [("b > hangs", 30)])],
        ),
        (
            "two files still loading, the longest running first",
            [line(50, "file-start", "late.test.ts"), line(7, "file-start", "early.test.ts")],
            [("early.test.ts", 7, []), ("late.test.ts", 50, [])],
        ),
        (
            "the last line cut short by the stop",
            [line(0, "file-start", "a.test.ts"), '{"at": 12, "event": "file-e'],
            [("a.test.ts", 0, [])],
        ),
        (
            "a file run again after it ended",
            [
                line(0, "file-start", "a.test.ts"),
                line(10, "file-end", "a.test.ts"),
                line(20, "file-start", "a.test.ts"),
            ],
            [("a.test.ts", 20, [])],
        ),
    ],
)
def test_planted_progress(case, lines, running):
    assert still_running(lines)[0] == running, case


def test_describes_the_running_tests_with_their_times():
    said = describe(
        [
            line(0, "file-start", "engine/realRuns.test.ts"),
            line(1000, "test-start", "engine/realRuns.test.ts", "runs > a pause"),
            line(61_000, "file-start", "core/x.test.ts"),
        ]
    )
    assert said == [
        "Still running when Vitest stopped (61 s into the run):",
        "  engine/realRuns.test.ts: running for 61 s",
        "    runs > a pause: running for 60 s",
        "  core/x.test.ts: running for 0 s",
        "    (no test running: loading the file, or in a hook)",
    ]


def test_a_run_stopped_at_its_limit_names_what_was_running(tmp_path):
    """A real Vitest run with the reporter, stopped the way scripts/test.sh stops it at its limit."""
    suite = tmp_path / "suite"
    suite.mkdir()
    (suite / "quick.test.js").write_text('test("ends", () => {});\n')
    (suite / "stuck.test.js").write_text(
        'test("ends first", () => {});\n'
        'test("never ends", () => new Promise(() => {}));\n'
    )
    progress = tmp_path / "progress.jsonl"
    env = {**os.environ, "CI": "1", "NO_COLOR": "1", "QUORVEX_VITEST_PROGRESS": str(progress)}
    runner = subprocess.Popen(
        [
            UI / "node_modules" / ".bin" / "vitest",
            "run",
            "--root",
            suite,
            "--globals",
            "--testTimeout=600000",
            f"--reporter={REPORTER}",
        ],
        env=env,
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
        start_new_session=True,
    )
    try:
        # Until the hanging test has started and the other file has ended; a busy machine takes
        # tens of seconds to start Vitest.
        deadline = time.monotonic() + 300
        while True:
            text = progress.read_text() if progress.exists() else ""
            if '"never ends"' in text and text.count('"file-end"') == 1:
                break
            assert runner.poll() is None, f"Vitest ended early: {text}"
            assert time.monotonic() < deadline, f"the run did not get there: {text}"
            time.sleep(0.2)
    finally:
        os.killpg(runner.pid, signal.SIGTERM)
        try:
            runner.wait(timeout=60)
        except subprocess.TimeoutExpired:
            os.killpg(runner.pid, signal.SIGKILL)
            runner.wait()

    said = subprocess.run(
        [sys.executable, SCRIPT, progress], capture_output=True, text=True, timeout=60
    )
    assert said.returncode == 0
    lines = said.stdout.splitlines()
    assert lines[0].startswith("Still running when Vitest stopped")
    assert [l.split(":")[0].strip() for l in lines[1:]] == ["stuck.test.js", "never ends"]
