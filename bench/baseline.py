"""What the CPU benchmarks share: CPU time of a process tree read from /proc, the bare WebKitGTK
window (`bare_window.c`) built on demand, and the floor page it shows: a bar and two short texts
that change twice a second, as a running download's card does, and nothing else.
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "e2e"))

from harness import descendants  # noqa: E402

BUILD = REPO / "build" / "bench"
BARE = BUILD / "bare_window"
# The names /proc gives the processes of a WebKitGTK program (cut to 15 characters).
WEBKIT_PROCESSES = ("WebKitWebProces", "WebKitNetworkPr")

FLOOR_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Quorvex</title>
<style>
  body { font: 14px system-ui, sans-serif; margin: 24px; }
  .card { width: 640px; border: 1px solid #7dd3fc; border-radius: 8px; padding: 12px; }
  .texts { display: flex; justify-content: space-between; font-size: 12px; color: #64748b;
           font-variant-numeric: tabular-nums; margin-bottom: 6px; }
  .track { height: 8px; border-radius: 9999px; background: #e2e8f0; overflow: hidden; }
  .bar { height: 100%; width: 0; background: #0ea5e9; }
</style></head>
<body>
<div class="card">
  <div class="texts"><span id="speed">0 KB/s</span><span id="eta">--:--</span></div>
  <div class="track"><div class="bar" id="bar"></div></div>
</div>
<script>
  let timer;
  let step = 0;
  // Started and stopped by the benchmark, so the idle window shows the same page at rest.
  window.startFloor = () => {
    timer = setInterval(() => {
      step += 1;
      document.getElementById("bar").style.width = `${(step * 0.7) % 100}%`;
      document.getElementById("speed").textContent = `${(1 + (step % 9) / 10).toFixed(2)}MiB/s`;
      document.getElementById("eta").textContent = `00:${String(59 - (step % 60)).padStart(2, "0")}`;
    }, 500);
  };
  window.stopFloor = () => clearInterval(timer);
</script>
</body></html>
"""


def build_bare_window() -> Path:
    """Compiles the bare window when its source is newer than the program; answers its path."""
    BUILD.mkdir(parents=True, exist_ok=True)
    source = HERE / "bare_window.c"
    if not BARE.exists() or BARE.stat().st_mtime < source.stat().st_mtime:
        pkg_config = ["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"]
        flags = subprocess.run(pkg_config, check=True, capture_output=True, text=True).stdout
        compile_bare = ["cc", "-O2", "-Wall", str(source), "-o", str(BARE), *flags.split()]
        subprocess.run(compile_bare, check=True)
    return BARE


def write_floor_page(folder: Path) -> Path:
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "index.html").write_text(FLOOR_PAGE, encoding="utf-8")
    return folder


def tree_ticks(root: int, names: tuple[str, ...] | None = None) -> int:
    """User and system clock ticks of `root` and every process below it (of those whose name
    begins with one of `names`, when given). The kernel adds the time of ended threads to their
    process, so nothing that ran in between is lost."""
    total = 0
    for pid in [root, *descendants(root)]:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        if names is not None and not name.startswith(names):
            continue
        fields = stat[stat.rindex(")") + 2 :].split()
        total += int(fields[11]) + int(fields[12])
    return total


def cpu_percent(root: int, seconds: float, names: tuple[str, ...] | None = None) -> float:
    """Percent of one core that the tree used over the next `seconds`."""
    before, began = tree_ticks(root, names), time.monotonic()
    time.sleep(seconds)
    used = (tree_ticks(root, names) - before) / os.sysconf("SC_CLK_TCK")
    return 100 * used / (time.monotonic() - began)


def load_average() -> float:
    return os.getloadavg()[0]


def median(values: list[float]) -> float:
    return statistics.median(values) if values else float("nan")


def sample_runs(runs: int, kinds: dict, measure, describe) -> dict[str, list[dict]]:
    """Measures each kind `runs` times, interleaved so that a change of the machine's load falls
    on every kind alike; prints a line of each sample as `describe(kind, figures)` tells it."""
    samples: dict[str, list[dict]] = {kind: [] for kind in kinds}
    for run in range(runs):
        for kind, setting in kinds.items():
            figures = measure(setting)
            samples[kind].append(figures)
            print(f"run {run + 1:2d} {describe(kind, setting, figures)}   load {load_average():.1f}",
                  flush=True)
    return samples


def print_medians(rows, samples: dict[str, list[dict]], measured: str, baseline: str) -> None:
    """A line of each (label, figure, unit) row: its median in the measured kind and the baseline's."""
    for label, key, unit in rows:
        ours = median([sample[key] for sample in samples[measured]])
        base = median([sample[key] for sample in samples[baseline]])
        print(f"  {label:24s}{ours:12.2f} {unit:3s}{base:15.2f} {unit}")
