"""The window's first frame with a history of 50,000 entries (the file of `downloads_queue.py`,
written with the app's two-space indent) against the same app with no history, each a cold start
in its own session, taking turns in one run.

For every start it records, as `startup.py` does:
  - window: milliseconds from the host's `main()` until the window exists and the event loop
    runs (`setupCompleteMs` of the `startup_timings` command);
  - first paint: from the process's start (its start time in /proc) to the page's first
    contentful paint.
It prints each start and the medians with the history against none. Target: the history adds
nothing the user waits for before the first frame (within 1.1 times the baseline). Informative:
the script does not fail.

Run after scripts/build.sh with /usr/bin/python3 bench/startup_history.py [--runs N]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from downloads_queue import HISTORY, history  # noqa: E402
from harness import Session, app_binary, invoke, state_dir, wait_until  # noqa: E402
from startup import _FIRST_PAINT, process_start_epoch  # noqa: E402

TARGET_RATIO = 1.1
LABELS = {"history": f"{HISTORY:,} entries", "none": "no history"}


def measure(entries: list[dict] | None) -> dict[str, float]:
    with Session() as session:
        state = state_dir(session)
        (state / "settings.json").write_text(json.dumps({"autoPasteLinks": False}), encoding="utf-8")
        if entries is not None:
            text = json.dumps(entries, indent=2)
            (state / "history.json").write_text(text, encoding="utf-8")
        page = session.launch()
        started = process_start_epoch(session.app_pid())
        painted = wait_until(lambda: page.execute_script(_FIRST_PAINT), 60, "first paint", 0.02)
        setup = wait_until(lambda: invoke(page, "startup_timings").get("setupCompleteMs"), 60, "setup")
        return {"window": float(setup), "paint": painted - started * 1000}


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    if not os.access(app_binary(), os.X_OK):
        print(f"{app_binary()} is missing: run scripts/build.sh first", file=sys.stderr)
        return 1
    entries = history()
    samples: dict[str, list[dict]] = {kind: [] for kind in LABELS}
    for run in range(options.runs):
        for kind in LABELS:
            figures = measure(entries if kind == "history" else None)
            samples[kind].append(figures)
            print(
                f"run {run + 1:2d} {LABELS[kind]:16s} window {figures['window']:7.0f} ms   "
                f"first paint {figures['paint']:7.0f} ms   load {os.getloadavg()[0]:.1f}",
                flush=True,
            )

    print(f"\ncold starts, median of {options.runs} (ms)")
    print(f"  {'':32s}{LABELS['history']:>16s}{LABELS['none'] + ' (baseline)':>24s}")
    for key, label in (("window", "main() -> window and event loop"), ("paint", "process start -> first paint")):
        loaded = statistics.median(s[key] for s in samples["history"])
        none = statistics.median(s[key] for s in samples["none"])
        print(f"  {label:32s}{loaded:16.0f}{none:24.0f}   x{loaded / none:.2f}")
    print(f"target: the history within x{TARGET_RATIO} of none")
    return 0


if __name__ == "__main__":
    sys.exit(main())
