#!/usr/bin/env python3
"""Names the test files, and the tests in them, that a Vitest run was still running when it stopped.

Usage: vitest_running.py <progress file>
The progress file is what ui/test/progressReporter.ts writes as the run goes: one JSON object a
line, {"at": ms, "event": "file-start"|"file-end"|"test-start"|"test-end", "file": ..., "test": ...}.
Prints one line for each file started and not ended, the longest running first, with the tests of
it that had started and not ended; prints that none was running when every started file ended.
A line cut short by the stop (the last one) is passed over.
"""

import json
import sys
from pathlib import Path


def still_running(lines):
    """The files started and not ended, the longest running first: (file, started at ms, tests)."""
    files = {}
    last = 0
    for line in lines:
        try:
            entry = json.loads(line)
            at, event, file = int(entry["at"]), entry["event"], entry["file"]
        except (ValueError, KeyError, TypeError):
            continue
        last = max(last, at)
        if event == "file-start":
            files[file] = (at, {})
        elif event == "file-end":
            files.pop(file, None)
        elif event in ("test-start", "test-end") and file in files:
            tests = files[file][1]
            if event == "test-start":
                tests[entry.get("test", "")] = at
            else:
                tests.pop(entry.get("test", ""), None)
    running = sorted(files.items(), key=lambda item: item[1][0])
    return [(file, at, list(tests.items())) for file, (at, tests) in running], last


def describe(lines):
    running, last = still_running(lines)
    if not running:
        return ["No test file was running when Vitest stopped."]
    out = [f"Still running when Vitest stopped ({last // 1000} s into the run):"]
    for file, at, tests in running:
        out.append(f"  {file}: running for {(last - at) // 1000} s")
        for test, since in tests:
            out.append(f"    {test}: running for {(last - since) // 1000} s")
        if not tests:
            out.append("    (no test running: loading the file, or in a hook)")
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        text = Path(argv[1]).read_text(encoding="utf-8", errors="replace")
    except OSError as error:
        print(f"No progress of the Vitest run to read: {error}")
        return 1
    print("\n".join(describe(text.splitlines())))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
