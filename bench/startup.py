"""Start-up benchmark: Quorvex against a bare WebKitGTK window showing the same page.

Each run starts the program cold (a new process with a fresh home folder, session bus and X
display) through WebKitWebDriver and measures
  - setup complete: milliseconds from main() until the window is up and the event loop runs
    (Quorvex's own `startup_timings`; the bare window writes the same figure to a file),
  - first paint: process start (from /proc) until the page's first contentful paint,
  - memory: PSS of the program and every process below it (WebKit's web and network processes)
    after 5 s idle.
It prints the median of each over the runs, and the ratios Quorvex / bare window.

Run with /usr/bin/python3 (Debian's selenium): /usr/bin/python3 bench/startup.py [--runs N]
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "e2e"))

from harness import Session, app_binary, descendants, invoke, wait_until  # noqa: E402

BUILD = REPO / "build" / "bench"
BARE = BUILD / "bare_window"
PAGE = BUILD / "ui"
IDLE_SECONDS = 5
TARGETS = {"setup": 1.2, "paint": 1.2, "pss": 1.15}


def build_baseline() -> None:
    """Builds the bare window (when its source changed) and the front end it shows."""
    BUILD.mkdir(parents=True, exist_ok=True)
    source = HERE / "bare_window.c"
    if not BARE.exists() or BARE.stat().st_mtime < source.stat().st_mtime:
        pkg_config = ["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"]
        flags = subprocess.run(pkg_config, check=True, capture_output=True, text=True).stdout
        compile_bare = ["cc", "-O2", "-Wall", str(source), "-o", str(BARE), *flags.split()]
        subprocess.run(compile_bare, check=True)
    env = dict(os.environ, QUORVEX_UI_OUT=str(PAGE))
    vite = ["npx", "vite", "build", "--logLevel", "warn"]
    subprocess.run(vite, cwd=REPO / "ui", env=env, check=True)


def process_start_epoch(pid: int) -> float:
    """Wall-clock time (seconds) at which the process was created."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    start_ticks = int(stat[stat.rindex(")") + 2 :].split()[19])
    age = time.clock_gettime(time.CLOCK_BOOTTIME) - start_ticks / os.sysconf("SC_CLK_TCK")
    return time.time() - age


def pss_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
        if line.startswith("Pss:"):
            return int(line.split()[1])
    return 0


_FIRST_PAINT = """
const entry = performance.getEntriesByName("first-contentful-paint")[0];
return entry ? performance.timeOrigin + entry.startTime : null;
"""


def measure(kind: str) -> dict[str, float]:
    with tempfile.TemporaryDirectory(prefix="quorvex-bench-") as scratch:
        stamp = Path(scratch) / "setup"
        with Session({"QUORVEX_BENCH_STAMP": str(stamp)}) as session:
            if kind == "quorvex":
                binary = app_binary()
                page = session.launch(binary=binary)
            else:
                binary = BARE
                page = session.launch(f"--root={PAGE}", binary=binary)
            pid = session.app_pid(binary)
            started = process_start_epoch(pid)
            painted = wait_until(lambda: page.execute_script(_FIRST_PAINT), 30, "first paint", 0.02)
            if kind == "quorvex":

                def setup_complete() -> list[float] | None:
                    value = invoke(page, "startup_timings").get("setupCompleteMs")
                    return None if value is None else [float(value)]

                setup_ms = wait_until(setup_complete, 30, "setup complete")[0]
            else:
                text = wait_until(lambda: stamp.exists() and stamp.read_text(), 30, "setup stamp")
                setup_ms = float(text.split()[1])
            time.sleep(IDLE_SECONDS)
            pss = sum(pss_kib(p) for p in [pid, *descendants(pid)])
            return {"setup": setup_ms, "paint": painted - started * 1000, "pss": pss / 1024}


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--runs", type=int, default=10)
    options = parser.parse_args()
    if not os.access(app_binary(), os.X_OK):
        print(f"{app_binary()} is missing: run scripts/build.sh first", file=sys.stderr)
        return 1
    build_baseline()

    samples: dict[str, list[dict[str, float]]] = {"quorvex": [], "bare": []}
    for run in range(options.runs):
        # Alternate the two programs so that drift of the machine affects both alike.
        for kind in samples:
            figures = measure(kind)
            samples[kind].append(figures)
            print(
                f"run {run + 1:2d} {kind:8s} setup {figures['setup']:6.0f} ms   "
                f"first paint {figures['paint']:6.0f} ms   PSS {figures['pss']:6.1f} MiB",
                flush=True,
            )

    labels = {
        "setup": "main() -> setup complete (ms)",
        "paint": "process start -> first paint (ms)",
        "pss": f"PSS of all processes after {IDLE_SECONDS} s idle (MiB)",
    }
    print(f"\nmedians of {options.runs} cold starts")
    print(f"{'':42s} {'quorvex':>9s} {'bare':>9s} {'ratio':>7s} {'target':>7s}")
    for key, label in labels.items():
        ours = statistics.median(s[key] for s in samples["quorvex"])
        bare = statistics.median(s[key] for s in samples["bare"])
        target = f"<={TARGETS[key]:.2f}"
        print(f"{label:42s} {ours:9.1f} {bare:9.1f} {ours / bare:7.2f} {target:>7s}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
