"""Start-up benchmark: Quorvex against a bare WebKitGTK window showing the same page, the same
window showing a one-line page (the floor of this stack), and a peer program.

Each run starts the program cold (a new process with a fresh home folder, session bus and X
display) and measures
  - setup complete: milliseconds from main() until the window is up and the event loop runs
    (Quorvex's own `startup_timings`; the bare window writes the same figure to a file),
  - first paint: process start (from /proc) until the page's first contentful paint; for the
    peer, which has no page, until its window's first repaint,
  - quiet: from the first paint until the window's last repaint, seen from outside (the X
    server's damage reports, bench/repaints.py) over the 10 s after the first paint, with no
    script run in the page meanwhile,
  - memory: PSS of the program and every process below it (WebKit's web and network processes)
    5 s after the first paint.
The web programs start through WebKitWebDriver, the peer (Debian's youtubedl-gui, when it is
installed) directly in the same kind of session. It prints the median of each over the runs, the
ratios Quorvex / bare window and the targets; with --verbose, the repaints of each run after its
first paint.

Run with /usr/bin/python3 (Debian's selenium): /usr/bin/python3 bench/startup.py [--runs N]
"""

from __future__ import annotations

import argparse
import os
import shutil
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
from repaints import RepaintWatch, build_watcher, client_rect  # noqa: E402

BUILD = REPO / "build" / "bench"
BARE = BUILD / "bare_window"
PAGE = BUILD / "ui"
ONE_LINE = BUILD / "one-line"
PEER = "youtubedl-gui"
MEMORY_AFTER_SECONDS = 5
OBSERVE_SECONDS = 10
KINDS = ("quorvex", "bare", "one-line", "peer")
LABELS = {"quorvex": "quorvex", "bare": "same page", "one-line": "one line", "peer": PEER}


def build_baseline() -> None:
    """Builds the bare window (when its source changed), the front end it shows and the
    one-line page."""
    BUILD.mkdir(parents=True, exist_ok=True)
    source = HERE / "bare_window.c"
    if not BARE.exists() or BARE.stat().st_mtime < source.stat().st_mtime:
        pkg_config = ["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"]
        flags = subprocess.run(pkg_config, check=True, capture_output=True, text=True).stdout
        compile_bare = ["cc", "-O2", "-Wall", str(source), "-o", str(BARE), *flags.split()]
        subprocess.run(compile_bare, check=True)
    build_watcher()
    env = dict(os.environ, QUORVEX_UI_OUT=str(PAGE))
    # The Node.js that scripts/setup.sh fetches where the system's is older than 20.
    node_tools = REPO / "build" / "tools" / "node" / "bin"
    if (node_tools / "node").exists():
        env["PATH"] = f"{node_tools}:{env['PATH']}"
    vite = ["npx", "vite", "build", "--logLevel", "warn"]
    subprocess.run(vite, cwd=REPO / "ui", env=env, check=True)
    ONE_LINE.mkdir(exist_ok=True)
    (ONE_LINE / "index.html").write_text(
        '<!doctype html>\n<html lang="en"><head><meta charset="UTF-8"><title>Quorvex</title>'
        "</head><body><p>Quorvex</p></body></html>\n",
        encoding="utf-8",
    )


def process_start_epoch(pid: int) -> float:
    """Wall-clock time (seconds) at which the process was created."""
    stat = Path(f"/proc/{pid}/stat").read_text()
    start_ticks = int(stat[stat.rindex(")") + 2 :].split()[19])
    age = time.clock_gettime(time.CLOCK_BOOTTIME) - start_ticks / os.sysconf("SC_CLK_TCK")
    return time.time() - age


def pss_kib(pid: int) -> int:
    try:
        for line in Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0


def sleep_until(epoch: float) -> None:
    time.sleep(max(0.0, epoch - time.time()))


_FIRST_PAINT = """
const entry = performance.getEntriesByName("first-contentful-paint")[0];
return entry ? performance.timeOrigin + entry.startTime : null;
"""


def measure(kind: str) -> dict:
    with tempfile.TemporaryDirectory(prefix="quorvex-bench-") as scratch:
        stamp = Path(scratch) / "setup"
        with Session({"QUORVEX_BENCH_STAMP": str(stamp)}) as session:
            watch = RepaintWatch(session)
            setup_ms = None
            if kind == "peer":
                process = session._spawn("peer", [PEER])
                pid = process.pid
                rect = client_rect(session, pid)
                started = process_start_epoch(pid)

                def first_repaint() -> float | None:
                    drawn = [t for t, _ in watch.repaints(rect) if t >= started]
                    return drawn[0] if drawn else None

                painted = wait_until(first_repaint, 30, "the peer's first repaint", 0.02)
            else:
                if kind == "quorvex":
                    binary = app_binary()
                    page = session.launch(binary=binary)
                else:
                    binary = BARE
                    page = session.launch(f"--root={PAGE if kind == 'bare' else ONE_LINE}", binary=binary)
                pid = session.app_pid(binary)
                started = process_start_epoch(pid)
                painted = wait_until(lambda: page.execute_script(_FIRST_PAINT), 30, "first paint", 0.02) / 1000
                rect = client_rect(session, pid)
            # Nothing runs in the page from here on: a script could be what repaints.
            sleep_until(painted + MEMORY_AFTER_SECONDS)
            pss = sum(pss_kib(p) for p in [pid, *descendants(pid)])
            sleep_until(painted + OBSERVE_SECONDS)
            after = [(t - painted, area) for t, area in watch.repaints(rect) if t > painted]
            if kind == "quorvex":
                value = wait_until(lambda: invoke(page, "startup_timings").get("setupCompleteMs"), 30, "setup")
                setup_ms = float(value)
            elif kind != "peer":
                text = wait_until(lambda: stamp.exists() and stamp.read_text(), 30, "setup stamp")
                setup_ms = float(text.split()[1])
            return {
                "setup": setup_ms,
                "paint": (painted - started) * 1000,
                "quiet": after[-1][0] * 1000 if after else 0.0,
                "pss": pss / 1024,
                "repaints": after,
            }


def bursts(repaints: list[tuple[float, tuple]], gap: float = 0.1) -> list[str]:
    """Repaints grouped where less than `gap` seconds apart: time span, count, area drawn."""
    groups: list[list] = []
    for at, (x, y, w, h) in repaints:
        if groups and at - groups[-1][1] < gap:
            group = groups[-1]
            group[1] = at
            group[2] += 1
            group[3] = (min(group[3][0], x), min(group[3][1], y), max(group[3][2], x + w), max(group[3][3], y + h))
        else:
            groups.append([at, at, 1, (x, y, x + w, y + h)])
    return [
        f"{first * 1000:7.0f}-{last * 1000:5.0f} ms  {count:4d} repaints  within {box[2] - box[0]}x{box[3] - box[1]}"
        f"+{box[0]}+{box[1]}"
        for first, last, count, box in groups
    ]


def median(values: list) -> float | None:
    present = [v for v in values if v is not None]
    return statistics.median(present) if present else None


def main() -> int:
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--verbose", action="store_true", help="print the repaints after first paint")
    parser.add_argument("--only", nargs="+", choices=KINDS, help="measure only these programs")
    options = parser.parse_args()
    if not os.access(app_binary(), os.X_OK):
        print(f"{app_binary()} is missing: run scripts/build.sh first", file=sys.stderr)
        return 1
    build_baseline()
    wanted = options.only or KINDS
    kinds = [k for k in wanted if k != "peer" or shutil.which(PEER)]
    if "peer" in wanted and "peer" not in kinds:
        print(f"{PEER} is not installed (apt install {PEER}): measuring without the peer")

    samples: dict[str, list[dict]] = {kind: [] for kind in kinds}
    for run in range(options.runs):
        # Take turns so that drift of the machine affects every program alike.
        for kind in kinds:
            figures = measure(kind)
            samples[kind].append(figures)
            setup = "" if figures["setup"] is None else f"setup {figures['setup']:5.0f} ms   "
            print(
                f"run {run + 1:2d} {LABELS[kind]:13s} {setup:18s}first paint {figures['paint']:6.0f} ms   "
                f"quiet after {figures['quiet']:6.0f} ms   PSS {figures['pss']:6.1f} MiB   "
                f"load {os.getloadavg()[0]:.1f}",
                flush=True,
            )
            if options.verbose:
                for line in bursts(figures["repaints"]):
                    print("      " + line)

    rows = {
        "setup": "main() -> setup complete (ms)",
        "paint": "process start -> first paint (ms)",
        "quiet": "first paint -> last repaint (ms)",
        "pss": f"PSS {MEMORY_AFTER_SECONDS} s after first paint (MiB)",
    }
    medians = {kind: {key: median([s[key] for s in samples[kind]]) for key in rows} for kind in kinds}
    print(f"\nmedians of {options.runs} cold starts")
    print(f"{'':38s}" + "".join(f"{LABELS[k]:>14s}" for k in kinds))
    for key, label in rows.items():
        cells = "".join(f"{'-' if medians[k][key] is None else f'{medians[k][key]:.1f}':>14s}" for k in kinds)
        print(f"{label:38s}{cells}")

    if not {"quorvex", "bare", "one-line"} <= set(kinds):
        return 0
    ours = medians["quorvex"]
    same, floor = medians["bare"], medians["one-line"]
    print("\nratios and targets")
    print(f"  setup, quorvex / same page            {ours['setup'] / same['setup']:6.2f}   target <= 1.20")
    print(f"  first paint, quorvex / same page      {ours['paint'] / same['paint']:6.2f}   target <= 1.00")
    print(f"  first paint, quorvex / one-line page  {ours['paint'] / floor['paint']:6.2f}   target <= 1.15")
    print(f"  PSS, quorvex / same page              {ours['pss'] / same['pss']:6.2f}   target <= 1.15")
    peer = f", {PEER} {medians['peer']['quiet']:.0f} ms" if "peer" in kinds else ""
    print(
        f"  quiet after first paint               {ours['quiet']:6.0f} ms   target <= 1000 ms "
        f"(one-line page {floor['quiet']:.0f} ms{peer})"
    )
    return 0


if __name__ == "__main__":
    sys.exit(main())
