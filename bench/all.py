"""Every benchmark in one run, one after the other, each against the baseline it measures itself.

Each script's whole output goes to build/bench-results/<name>.txt; this prints each one's summary
(what follows its last blank line) and how long it took, so one run gives every row on the same
machine under the same conditions. `--quick` takes fewer rounds of each (a first look, not
figures to quote); `--only NAME...` runs some of them.

Run with /usr/bin/python3 after scripts/build.sh:
    /usr/bin/python3 bench/all.py [--quick] [--only startup idle_cpu ...]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
RESULTS = HERE.parent / "build" / "bench-results"

# Name, then the arguments of a quick run; the full run takes each script's own defaults.
BENCHMARKS: list[tuple[str, list[str]]] = [
    ("startup", ["--runs", "3"]),
    ("startup_loaded", ["--runs", "1"]),
    ("startup_history", ["--runs", "2"]),
    ("state_writes", ["--runs", "1", "--window", "15"]),
    ("log_writes", ["--runs", "1", "--window", "30"]),
    ("idle_cpu", ["--rounds", "1", "--window", "30"]),
    ("download_cpu", ["--rounds", "1"]),
    ("engine_runs", ["--rounds", "1", "--size-mib", "256"]),
    ("downloads_queue", ["--runs", "1"]),
    ("downloads_add", ["--runs", "1"]),
    ("history_screen", ["--rounds", "1"]),
    ("folder_zip", ["--rounds", "1"]),
    ("tools_install", ["--rounds", "2"]),
    ("crash_trials", ["--trials", "20"]),
    ("engine", ["--rounds", "1"]),
]

# The engine's own benchmark runs in Node.js over the front end's modules; the others in Python.
SCRIPTS = {"engine": ["node", str(HERE / "engine.mjs")]}


def summary(output: str) -> str:
    """The lines after the last blank line: every script ends with its medians and ratios."""
    blocks = [block for block in output.strip().split("\n\n") if block.strip()]
    return blocks[-1] if blocks else "(no output)"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quick", action="store_true", help="fewer rounds of each benchmark")
    parser.add_argument("--only", nargs="+", choices=[name for name, _ in BENCHMARKS])
    options = parser.parse_args()
    RESULTS.mkdir(parents=True, exist_ok=True)
    failed = []
    for name, quick in BENCHMARKS:
        if options.only and name not in options.only:
            continue
        script = SCRIPTS.get(name, [sys.executable, str(HERE / f"{name}.py")])
        command = [*script, *(quick if options.quick else [])]
        print(f"== {name} (load average {os.getloadavg()[0]:.1f})", flush=True)
        began = time.monotonic()
        done = subprocess.run(command, capture_output=True, text=True, check=False)
        took = time.monotonic() - began
        output = done.stdout + (f"\n{done.stderr}" if done.returncode else "")
        (RESULTS / f"{name}.txt").write_text(output, encoding="utf-8")
        if done.returncode:
            failed.append(name)
            print(f"   FAILED (exit {done.returncode}); see {RESULTS / name}.txt")
            print("   " + "\n   ".join(done.stderr.strip().splitlines()[-5:]))
        else:
            print("   " + "\n   ".join(summary(done.stdout).splitlines()))
        print(f"   ({took:.0f} s)\n", flush=True)
    if failed:
        sys.exit(f"failed: {', '.join(failed)}")


if __name__ == "__main__":
    main()
