"""Writes of the state files while one download runs: the app with 10,000 stored jobs (a jobs file
of about 5 MB) against the same app with none, each started fresh in the real window, taking
turns in one run.

A stand-in yt-dlp on PATH prints 10 progress lines a second (`engine_runs.FAKE_YT_DLP`), so the
job's progress changes for the whole measurement and nothing else does. Once the job shows
progress and the start's own writes are over, the script watches the state folder for --window
seconds (30): every replacement of a file (the host writes a state file whole and renames it
into place) counts as one write of the file's size then. Meanwhile the page records its longest
gap between animation frames, which whole-file writes on the page's thread stretch.

It prints each run and the medians: writes and megabytes of downloads.json, of all state files,
and the longest frame gap, with 10,000 jobs against none. Targets: progress alone writes no
jobs file (0 writes with either), and 10,000 jobs cost the disk no more than none. Informative:
the script does not fail.

Run after scripts/build.sh with /usr/bin/python3 bench/state_writes.py [--runs N] [--window S]
"""

from __future__ import annotations

import argparse
import json
import os
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from downloads_queue import JOBS, jobs  # noqa: E402
from engine_runs import job_of, progress_yt_dlp, start_job  # noqa: E402
from baseline import print_medians, sample_runs  # noqa: E402
from harness import (  # noqa: E402
    Session,
    app_binary,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
)

# The job is added, started and its first lines written before the window; their writes are
# the start's, not the progress's.
SETTLE_SECONDS = 3
POLL_SECONDS = 0.01

START_FRAMES = """
const state = (window.__benchFrames = { worst: 0, frames: 0, last: performance.now() });
const step = (now) => {
  state.frames += 1;
  state.worst = Math.max(state.worst, now - state.last);
  state.last = now;
  if (!state.stop) requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""
STOP_FRAMES = "window.__benchFrames.stop = true; return window.__benchFrames;"


def stamps(folder: Path) -> dict[str, tuple[int, int]]:
    """Each state file's (modification time, size)."""
    found = {}
    for path in folder.glob("*.json"):
        try:
            stat = path.stat()
        except OSError:
            continue
        found[path.name] = (stat.st_mtime_ns, stat.st_size)
    return found


def watch(folder: Path, seconds: float) -> dict[str, list[int]]:
    """The sizes of the files written in the next `seconds`, by file name."""
    written: dict[str, list[int]] = {}
    last = stamps(folder)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(POLL_SECONDS)
        now = stamps(folder)
        for name, (mtime, size) in now.items():
            if last.get(name, (None, None))[0] != mtime:
                written.setdefault(name, []).append(size)
        last = now
    return written


def measure(stored: int, window: float) -> dict[str, float]:
    with progress_yt_dlp(window + 60) as env:
        with Session(extra_env=env) as session:
            state = state_dir(session)
            settings = {
                "autoPasteLinks": False,
                "notifications": False,
                "enableBackgroundUpdateChecks": False,
                "defaultDownloadDir": str(session.home / "Videos"),
            }
            (state / "settings.json").write_text(json.dumps(settings), encoding="utf-8")
            listed = jobs()[:stored]
            (state / "downloads.json").write_text(json.dumps(listed, indent=2), encoding="utf-8")
            page = session.launch()
            page.set_script_timeout(60)
            wait_for_text(page, "Downloads", timeout=60)
            wait_for_deferred_load(page)
            job_id = start_job(page, "http://127.0.0.1:9/stream.mp4")
            wait_until(lambda: job_of(page, job_id)["progress"] > 0, 60, "progress lines")
            time.sleep(SETTLE_SECONDS)
            page.execute_script(START_FRAMES)
            written = watch(state, window)
            frames = page.execute_script(STOP_FRAMES)
            status = job_of(page, job_id)["status"]
            if status != "Downloading":
                raise RuntimeError(f"the job ended before the window did ({status})")
    jobs_file = written.get("downloads.json", [])
    return {
        "jobs_writes": len(jobs_file),
        "jobs_mb": sum(jobs_file) / 1e6,
        "all_writes": sum(len(sizes) for sizes in written.values()),
        "all_mb": sum(sum(sizes) for sizes in written.values()) / 1e6,
        "worst_frame": frames["worst"],
    }


ROWS = [
    ("downloads.json writes", "jobs_writes", ""),
    ("downloads.json written", "jobs_mb", "MB"),
    ("state files writes", "all_writes", ""),
    ("state files written", "all_mb", "MB"),
    ("longest frame gap", "worst_frame", "ms"),
]


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--window", type=float, default=30)
    options = parser.parse_args()
    if not os.access(app_binary(), os.X_OK):
        print(f"{app_binary()} is missing: run scripts/build.sh first", file=sys.stderr)
        return 1
    kinds = {"none": 0, "loaded": JOBS}
    samples = sample_runs(
        options.runs,
        kinds,
        lambda setting: measure(setting, options.window),
        lambda _, stored, figures: (
            f"{stored:6,d} jobs: downloads.json {figures['jobs_writes']:3.0f} "
            f"writes {figures['jobs_mb']:7.2f} MB, all state files {figures['all_writes']:3.0f} "
            f"writes {figures['all_mb']:7.2f} MB, longest frame gap "
            f"{figures['worst_frame']:5.0f} ms"
        ),
    )

    print(
        f"\none download at 10 progress lines a second for {options.window:.0f} s, "
        f"median of {options.runs} runs"
    )
    print(f"  {'':24s}{JOBS:>10,d} jobs   no jobs (baseline)")
    print_medians(ROWS, samples, "loaded", "none")
    print("targets: 0 writes of downloads.json for progress alone; 10,000 jobs write no more than none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
