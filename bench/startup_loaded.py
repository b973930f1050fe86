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

A second figure, from a start with one history file of 14 MiB as the app writes it (two-space
indent): the file read as the loader reads a state file (the host's read, the text's way to the
page, the nesting check and the parse) against what any read of it must cost: a plain read of
the file (by this script, from the same warm page cache) plus one JSON.parse of its text in the
same page, three of each in turn.

Targets: no gap over 100 ms with the big files; the state-file read within 1.5 times the plain
read and parse. Informative: the script does not fail.

Run after scripts/build.sh with /usr/bin/python3 bench/startup_loaded.py [--runs N] [--seconds S]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "e2e"))

from downloads_queue import HISTORY, JOBS, history, jobs  # noqa: E402
from harness import (  # noqa: E402
    Session,
    app_binary,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
)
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


# History entries that make a file of about 14 MiB with the app's two-space indent.
READ_ENTRIES = 58_500
READ_TURNS = 3

# Times the app's own read of a state file and one JSON.parse of the same text, in turns; answers
# both lists of milliseconds. The text comes into the page once, untimed, from `address`.
TIME_READS = """
const [key, address, turns, done] = arguments;
const state = window.__quorvexState;
(async () => {
  const text = await (await fetch(address, { cache: "no-store" })).text();
  const app = [];
  const parse = [];
  for (let turn = 0; turn < turns; turn++) {
    const start = performance.now();
    JSON.parse(text);
    parse.push(performance.now() - start);
    app.push(await state.timeStateRead(key));
  }
  return { app, parse };
})().then(done, (error) => done({ error: String(error) }));
"""


def serve_file(path: Path) -> ThreadingHTTPServer:
    """A loopback server answering every GET with the file's bytes, open to the app's page (which
    is of another origin)."""

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self) -> None:
            body = path.read_bytes()
            self.send_response(200)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args) -> None:
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def plain_read_ms(path: Path) -> float:
    start = time.perf_counter()
    with path.open("rb") as file:
        file.read()
    return (time.perf_counter() - start) * 1000


def measure_read() -> dict:
    with Session() as session:
        state = state_dir(session)
        (state / "settings.json").write_text(json.dumps({"autoPasteLinks": False}), encoding="utf-8")
        target = state / "history.json"
        target.write_text(json.dumps(history(READ_ENTRIES), indent=2), encoding="utf-8")
        page = session.launch()
        page.set_script_timeout(300)
        wait_for_text(page, "Downloads")
        wait_for_deferred_load(state)
        server = serve_file(target)
        try:
            address = f"http://127.0.0.1:{server.server_address[1]}/history.json"
            figures = page.execute_async_script(TIME_READS, "history", address, READ_TURNS)
        finally:
            server.shutdown()
            server.server_close()
        if "error" in figures:
            raise RuntimeError(figures["error"])
        reads = [plain_read_ms(target) for _ in range(READ_TURNS)]
        figures["base"] = [read + parse for read, parse in zip(reads, figures["parse"])]
        figures["mib"] = target.stat().st_size / 2**20
        return figures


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
    reads: list[dict] = []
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
        read = measure_read()
        reads.append(read)
        print(
            f"run {run + 1:2d} read of {read['mib']:.1f} MiB: app "
            + " ".join(f"{ms:6.0f}" for ms in read["app"])
            + " ms, plain read + parse "
            + " ".join(f"{ms:6.0f}" for ms in read["base"])
            + f" ms   load {os.getloadavg()[0]:.1f}",
            flush=True,
        )

    worst = {kind: statistics.median(s["worst"] for s in samples[kind]) for kind in KINDS}
    print(f"\nlongest frame gap, median of {options.runs} cold starts (ms)")
    for kind in KINDS:
        print(f"  {LABELS[kind]:28s} {worst[kind]:8.1f}   x{worst[kind] / worst['floor']:.2f} of the floor")
    print(f"target: {LABELS['loaded']} <= 100 ms")
    app = statistics.median(ms for read in reads for ms in read["app"])
    base = statistics.median(ms for read in reads for ms in read["base"])
    print(f"\nread of a {reads[0]['mib']:.1f} MiB state file, median of {len(reads) * READ_TURNS} (ms)")
    print(f"  as the loader reads it       {app:8.1f}   x{app / base:.2f} of the plain read")
    print(f"  plain read + JSON.parse      {base:8.1f}")
    print("target: x1.5 of the plain read")
    return 0


if __name__ == "__main__":
    sys.exit(main())
