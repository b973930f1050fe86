"""Writes of the log while three downloads run: the app with a full stored log (1,000 entries)
against the same app with none, each started fresh in the real window, taking turns in one run.

Three jobs run a stand-in yt-dlp on PATH (`engine_runs.FAKE_YT_DLP`), each printing 10 lines a
second, and the log keeps every line. Once they run and the start's own writes are over, the
script watches the log's files (logs.json and logs.journal) for --window seconds (60): a file
replaced (a new inode) counts as a write of its whole size, a file that grew in place as a write
of what it grew by. The lines the log gained are those it holds, read as the app reads it at start,
every two seconds of the window and at its end, and did not at its beginning (the log keeps only
its newest 1,000); their own length is each entry's compact JSON.

It prints each run and the medians: writes and megabytes of the log's files, bytes written per new
line, and a new line's own bytes for scale, with a full log against none. Targets: a new line
costs the disk at most 3 times its own length, and no more with a full log than with none.
Informative: the script does not fail.

Run after scripts/build.sh with /usr/bin/python3 bench/log_writes.py [--runs N] [--window S];
QUORVEX_BIN names another build to measure.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from engine_runs import job_of, progress_yt_dlp, start_job  # noqa: E402
from baseline import print_medians, sample_runs  # noqa: E402
from harness import (  # noqa: E402
    LOG_JOURNAL,
    Session,
    app_binary,
    read_log,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
)

JOBS = 3
STORED_ENTRIES = 1000
# The jobs are started and their first lines saved before the window; those writes are the start's.
SETTLE_SECONDS = 3
POLL_SECONDS = 0.01
# Far fewer lines than the log keeps come in between two reads of it.
READ_LOG_SECONDS = 2
LOG_FILES = ("logs.json", LOG_JOURNAL)


def stored_log() -> list[dict]:
    """A full log of the kind downloads leave: command lines, tool output, outcomes."""
    return [
        {
            "id": f"0000{i:04d}-7425-40de-944b-e07fc1f90ae0",
            "timestamp": "2025-01-31T08:15:02.123Z",
            "level": "info",
            "message": f"[download]  {i % 100:4.1f}% of  120.35MiB at  2.51MiB/s ETA 00:{i % 60:02d}",
            "jobId": f"7c9e6679-7425-40de-944b-e07fc1f9{i % 7:04d}",
        }
        for i in range(STORED_ENTRIES)
    ]


def stamps(folder: Path) -> dict[str, tuple[int, int, int]]:
    """Each log file's (inode, size, modification time)."""
    found = {}
    for name in LOG_FILES:
        try:
            stat = (folder / name).stat()
        except OSError:
            continue
        found[name] = (stat.st_ino, stat.st_size, stat.st_mtime_ns)
    return found


def watch(folder: Path, seconds: float) -> tuple[list[int], dict[str, dict]]:
    """The bytes of each write of the log's files in the next `seconds`, and the entries the log
    held meanwhile, by id."""
    writes: list[int] = []
    seen: dict[str, dict] = {}
    last = stamps(folder)
    deadline = time.monotonic() + seconds
    next_read = 0.0
    while True:
        moment = time.monotonic()
        if moment >= next_read or moment >= deadline:
            seen.update((entry.get("id"), entry) for entry in read_log(folder) or [])
            next_read = moment + READ_LOG_SECONDS
        if moment >= deadline:
            return writes, seen
        time.sleep(POLL_SECONDS)
        now = stamps(folder)
        for name, (inode, size, mtime) in now.items():
            before = last.get(name)
            if before is None or before[0] != inode:
                writes.append(size)
            elif size > before[1]:
                writes.append(size - before[1])
            elif mtime != before[2]:
                writes.append(size)
        last = now


def line_bytes(entry: dict) -> int:
    return len(json.dumps(entry, separators=(",", ":"), ensure_ascii=False).encode())


def measure(full: bool, window: float) -> dict[str, float]:
    with progress_yt_dlp(window + 60) as env:
        with Session(extra_env=env) as session:
            state = state_dir(session)
            settings = {
                "autoPasteLinks": False,
                "notifications": False,
                "enableBackgroundUpdateChecks": False,
                "maxConcurrency": JOBS,
                "defaultDownloadDir": str(session.home / "Videos"),
            }
            (state / "settings.json").write_text(json.dumps(settings), encoding="utf-8")
            if full:
                (state / "logs.json").write_text(json.dumps(stored_log(), indent=2), "utf-8")
            page = session.launch()
            page.set_script_timeout(60)
            wait_for_text(page, "Downloads", timeout=60)
            wait_for_deferred_load(page)
            ids = [start_job(page, f"http://127.0.0.1:9/stream-{n}.mp4") for n in range(JOBS)]
            for job_id in ids:
                wait_until(lambda: job_of(page, job_id)["progress"] > 0, 60, "progress lines")
            time.sleep(SETTLE_SECONDS)
            before = {entry.get("id") for entry in read_log(state) or []}
            writes, seen = watch(state, window)
    new = [entry for key, entry in seen.items() if key not in before]
    written = sum(writes)
    return {
        "writes": len(writes),
        "mb": written / 1e6,
        "lines": len(new),
        "per_line": written / max(len(new), 1),
        "line": statistics.mean(line_bytes(entry) for entry in new) if new else 0,
    }


ROWS = [
    ("log files writes", "writes", ""),
    ("log files written", "mb", "MB"),
    ("new lines", "lines", ""),
    ("written per new line", "per_line", "B"),
    ("a new line's own JSON", "line", "B"),
]


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--window", type=float, default=60)
    options = parser.parse_args()
    if not os.access(app_binary(), os.X_OK):
        print(f"{app_binary()} is missing: run scripts/build.sh first", file=sys.stderr)
        return 1
    kinds = {"full": True, "none": False}
    samples = sample_runs(
        options.runs,
        kinds,
        lambda setting: measure(setting, options.window),
        lambda kind, _, figures: (
            f"{kind:4s} log: {figures['writes']:4.0f} writes "
            f"{figures['mb']:7.2f} MB for {figures['lines']:5.0f} new lines, "
            f"{figures['per_line']:9.0f} B a line (its own {figures['line']:4.0f} B)"
        ),
    )

    print(
        f"\n{JOBS} downloads at 10 lines a second each for {options.window:.0f} s, "
        f"median of {options.runs} runs ({app_binary()})"
    )
    print(f"  {'':24s}{'full log':>12s}   {'no log (baseline)':>18s}")
    print_medians(ROWS, samples, "full", "none")
    print("targets: at most 3 times a line's own bytes written per new line; a full log no more than none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
