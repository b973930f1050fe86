"""Start with big state files: the longest gap between frames while Quorvex starts with 10,000
jobs and 50,000 history entries, against the same app starting with none and the floor of this
stack (a bare WebKitGTK window showing a one-line page), measured in the same run.

Each start is cold (a new process, home folder, session bus and X display, through
WebKitWebDriver). As soon as the driver can run a script in the page (after the page's load
event: the bundle has run, the first render is scheduled, nothing has been read yet) a recorder
takes the time of every animation frame for --seconds; the figure is the longest interval
between two frames (at 60 Hz an undisturbed frame is 16.7 ms), with when it began (ms after the
page's navigation started). The jobs list shown by then is checked, so a start that never loaded
its files does not pass for a fast one.

Target: no gap over 100 ms with the big files. Informative: the script does not fail.

Run after scripts/build.sh with /usr/bin/python3 bench/startup_loaded.py [--runs N] [--seconds S]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "e2e"))

from downloads_queue import HISTORY, JOBS, history, jobs  # noqa: E402
from harness import Session, app_binary, state_dir, wait_for_text  # noqa: E402
from startup import BARE, ONE_LINE, build_baseline  # noqa: E402

KINDS = ("loaded", "empty", "floor")
LABELS = {"loaded": f"{JOBS:,} jobs + {HISTORY:,} entries", "empty": "no state files", "floor": "one-line page"}

RECORD_FRAMES = """
const [seconds, done] = arguments;
const began = performance.now();
let last = began;
let worst = 0;
let worstAt = began;
let frames = 0;
const step = (now) => {
  frames += 1;
  if (now - last > worst) {
    worst = now - last;
    worstAt = last;
  }
  last = now;
  if (now - began < seconds * 1000) requestAnimationFrame(step);
  else done({ began, worst, worstAt, frames });
};
requestAnimationFrame(step);
"""


def measure(kind: str, seconds: float) -> dict:
    with Session() as session:
        if kind == "floor":
            page = session.launch(f"--root={ONE_LINE}", binary=BARE)
        else:
            state = state_dir(session)
            settings = {"autoPasteLinks": False}
            (state / "settings.json").write_text(json.dumps(settings), encoding="utf-8")
            if kind == "loaded":
                (state / "downloads.json").write_text(json.dumps(jobs()), encoding="utf-8")
                (state / "history.json").write_text(json.dumps(history()), encoding="utf-8")
            page = session.launch()
        page.set_script_timeout(seconds + 60)
        figures = page.execute_async_script(RECORD_FRAMES, seconds)
        if kind == "loaded":
            wait_for_text(page, "Benchmark video number 1 ", timeout=5)
        return figures


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=12)
    options = parser.parse_args()
    if not os.access(app_binary(), os.X_OK):
        print(f"{app_binary()} is missing: run scripts/build.sh first", file=sys.stderr)
        return 1
    build_baseline()

    samples: dict[str, list[dict]] = {kind: [] for kind in KINDS}
    for run in range(options.runs):
        for kind in KINDS:
            figures = measure(kind, options.seconds)
            samples[kind].append(figures)
            print(
                f"run {run + 1:2d} {LABELS[kind]:28s} recording from {figures['began']:6.0f} ms   "
                f"{figures['frames']:4d} frames   longest gap {figures['worst']:6.0f} ms "
                f"(from {figures['worstAt']:6.0f} ms)   load {os.getloadavg()[0]:.1f}",
                flush=True,
            )

    worst = {kind: statistics.median(s["worst"] for s in samples[kind]) for kind in KINDS}
    print(f"\nlongest frame gap, median of {options.runs} cold starts (ms)")
    for kind in KINDS:
        print(f"  {LABELS[kind]:28s} {worst[kind]:8.1f}   x{worst[kind] / worst['floor']:.2f} of the floor")
    print(f"target: {LABELS['loaded']} <= 100 ms")
    return 0


if __name__ == "__main__":
    sys.exit(main())
