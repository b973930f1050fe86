"""The Downloads screen's job list under load, in the real window.

The app starts with 10,000 jobs (6,000 waiting, paused or stopped, in the Queue section; 4,000
finished) and 50,000 history entries; the baseline is the same app with the same history and an
empty queue, measured in the same run. None of the jobs is Queued, because the app starts Queued
jobs as it loads. It measures:
  - scroll: the Downloads page scrolled 40 px per animation frame for 400 frames; the median and
    the longest frame (baseline: the frames of the idle page over the same time);
  - filter change: a click on a status chip until the next frame after the list redrew, median of
    the four chips (baseline: the same clicks on the empty queue);
  - jobs save: the jobs file written as the app's saver writes it (baseline: the empty queue);
  - memory: PSS of the web process after the list is shown (baseline: the empty queue).
Targets: median frame <= 16 ms and none over 50 ms, filter change <= 100 ms, save <= 50 ms,
memory <= 1.5 times the baseline.

Run with /usr/bin/python3 (Debian's selenium): /usr/bin/python3 bench/downloads_queue.py [--runs N]
"""

from __future__ import annotations

import argparse
import json
import statistics
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "e2e"))

from harness import (  # noqa: E402
    Session,
    descendants,
    state_dir,
    stored_job,
    wait_for_deferred_load,
    wait_for_text,
)

JOBS = 10_000
HISTORY = 50_000
FRAMES = 400
NOW_MS = int(time.time() * 1000)
STATUSES = ["Paused"] * 4 + ["Stopped"] * 2 + ["Failed"] * 2 + ["Done"] * 2


def uuid(n: int) -> str:
    return f"00000000-0000-4000-8000-{n:012d}"


def jobs() -> list[dict]:
    made = []
    for i in range(JOBS):
        status = STATUSES[i % len(STATUSES)]
        job = stored_job(
            uuid(i),
            f"https://example.com/watch?v={i}",
            status,
            NOW_MS - i * 1000,
            title=f"Benchmark video number {i} with a title of ordinary length",
            statusDetail="Network error while contacting the site." if status == "Failed" else "",
            progress=100 if status == "Done" else 37,
        )
        if status == "Done":
            job.update(outputPath=f"/nowhere/video {i}.mp4", fileSize=10_000_000 + i, mediaDurationSeconds=300)
        made.append(job)
    return made


def history(count: int = HISTORY) -> list[dict]:
    return [
        {
            "id": f"h{i}",
            "url": f"https://example.com/watch?v=h{i}",
            "title": f"History entry {i}",
            "outputPath": f"/nowhere/history {i}.mp4",
            "downloadedAt": NOW_MS - i * 60_000,
            "domain": "example.com",
            "status": "completed",
        }
        for i in range(count)
    ]


SCROLL = """
const done = arguments[arguments.length - 1];
const main = document.querySelector('main');
const frames = [];
let last = performance.now();
let n = 0;
const step = (now) => {
  frames.push(now - last);
  last = now;
  if (arguments[0]) main.scrollTop += 40;
  if (++n < arguments[1]) requestAnimationFrame(step); else done(frames.slice(1));
};
requestAnimationFrame(step);
"""

FILTER = """
const done = arguments[arguments.length - 1];
const chip = [...document.querySelectorAll('[aria-label="Status filter"] button')]
  .find((b) => b.textContent.startsWith(arguments[0]));
const started = performance.now();
chip.click();
requestAnimationFrame(() => setTimeout(() => done(performance.now() - started), 0));
"""


def web_process_pss(session: Session) -> float:
    total = 0
    for pid in descendants(session.app_pid()):
        try:
            cmdline = Path(f"/proc/{pid}/cmdline").read_bytes()
            if b"WebKitWebProcess" not in cmdline:
                continue
            for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            continue
    return total / 1024


def one_session(with_jobs: bool) -> dict[str, float]:
    with Session() as session:
        state = state_dir(session)
        (state / "settings.json").write_text(json.dumps({"autoPasteLinks": False}), encoding="utf-8")
        (state / "downloads.json").write_text(json.dumps(jobs() if with_jobs else []), encoding="utf-8")
        (state / "history.json").write_text(json.dumps(history()), encoding="utf-8")
        page = session.launch()
        page.set_script_timeout(120)
        wait_for_text(page, "Downloads", timeout=60)
        wait_for_deferred_load(page)
        wait_for_text(page, "Benchmark video number 1 " if with_jobs else "Queue is ready", timeout=120)
        time.sleep(3)
        memory = web_process_pss(session)
        frames = page.execute_async_script(SCROLL, with_jobs, FRAMES)
        filters = [page.execute_async_script(FILTER, chip) for chip in ("Failed", "Done", "Queued", "All")]
        saves = [page.execute_async_script("window.__quorvexEngine.saveJobs().then(arguments[0]);") for _ in range(5)]
        return {
            "frame_median": statistics.median(frames),
            "frame_max": max(frames),
            "filter": statistics.median(filters),
            "save": statistics.median(saves),
            "memory": memory,
        }


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    runs = parser.parse_args().runs
    loaded, empty = [], []
    for _ in range(runs):
        empty.append(one_session(False))
        loaded.append(one_session(True))
    med = lambda rows, key: statistics.median(r[key] for r in rows)  # noqa: E731
    print(f"{JOBS} jobs and {HISTORY} history entries against an empty queue ({runs} runs, medians)")
    rows = [
        ("scroll, median frame", "frame_median", "ms", "<= 16 ms"),
        ("scroll, longest frame", "frame_max", "ms", "<= 50 ms"),
        ("filter change", "filter", "ms", "<= 100 ms"),
        ("jobs save", "save", "ms", "<= 50 ms"),
        ("web process PSS", "memory", "MiB", "<= 1.5x baseline"),
    ]
    for label, key, unit, target in rows:
        value, base = med(loaded, key), med(empty, key)
        print(f"{label:<24}{value:9.1f} {unit:<4} baseline {base:9.1f} {unit:<4} x{value / max(base, 0.1):.2f}  target {target}")


if __name__ == "__main__":
    main()
