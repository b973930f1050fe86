"""Idle CPU of the app once it has settled, against a bare WebKitGTK window and a peer.

Each round starts four programs in turn, each in its own desktop (Xvfb, openbox, session bus,
a fresh home folder), directly rather than through WebDriver, leaves each alone until it has
settled and then reads its CPU time over the same window:
  - bare: the bare WebKitGTK window (`bare_window.c`) showing a one-line page, WebKit's defaults;
  - bare-tuned: the same window with its web context built as the app's host builds it (WebKit's
    memory limits measured every five minutes instead of every 30 s), which shows what the app
    adds above WebKit configured alike;
  - quorvex: the app as a user starts it, on its Downloads screen with the default settings
    (auto-paste on), the clipboard holding text without a link;
  - peer: Debian's youtubedl-gui, a Qt front end of yt-dlp, run only as a black box to measure
    (installed through apt when missing, as scripts/setup.sh installs packages).
CPU is that of the program and every process below it (WebKit's processes), from /proc. It prints
each round and the medians in percent of one core, with the ratios (target: quorvex <= 0.1 %).
What is left in both bare windows is mostly WebKit's system memory monitor, a thread of the UI
process that reads /proc/meminfo a byte at a time every 5 s; only the environment variable
WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR=1 stops it, and it turns off all of WebKit's memory
pressure handling with it.

Run with /usr/bin/python3 after scripts/build.sh:
    /usr/bin/python3 bench/idle_cpu.py [--rounds N] [--window S] [--settle S]
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from baseline import build_bare_window, cpu_percent, load_average, median  # noqa: E402
from harness import Session, app_binary  # noqa: E402

TARGET_PERCENT = 0.1
# The app host's memory measuring interval (native/appshell/web_context.cpp).
APP_MEMORY_CHECK_SECONDS = 300
PEER = "youtubedl-gui"
ONE_LINE_PAGE = '<!doctype html><meta charset="utf-8"><title>Quorvex</title><p>Quorvex</p>'
# Text on the clipboard but no link: an auto-paste that reads it reads it all, and finds nothing
# to put into the link box (a link there would start the link's checks, which are no idle).
CLIPBOARD_TEXT = "Notes for Tuesday: call the plumber"


def ensure_peer() -> str:
    found = shutil.which(PEER)
    if found:
        return found
    print(f"installing {PEER} (apt) to measure it as a peer", flush=True)
    root = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    subprocess.run([*root, "apt-get", "install", "-y", "-q", PEER], env=env, check=True,
                   stdin=subprocess.DEVNULL)
    return shutil.which(PEER) or f"/usr/bin/{PEER}"


def hold_clipboard(session: Session) -> None:
    # xclip stays in the background as the clipboard's owner until the desktop ends.
    session._spawn("xclip", ["xclip", "-selection", "clipboard", "-i"], stdin=subprocess.PIPE)
    owner = session._processes[-1]
    owner.stdin.write(CLIPBOARD_TEXT.encode())
    owner.stdin.close()


def measure(argv: list[str], settle: float, window: float) -> float:
    with Session() as session:
        hold_clipboard(session)
        process = session._spawn("program", argv)
        time.sleep(settle)
        if process.poll() is not None:
            raise RuntimeError(f"{argv[0]} ended early; see {session.root}/logs/program.log")
        return cpu_percent(process.pid, window)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--window", type=float, default=60)
    # Past the app's start-up work and its first update check and follow check (15 and 20 s
    # after start; the update check's requests may take 10 s more to give up offline).
    parser.add_argument("--settle", type=float, default=45)
    parser.add_argument(
        "--only", choices=("bare", "bare-tuned", "quorvex", "peer"), action="append"
    )
    options = parser.parse_args()
    if not os.access(app_binary(), os.X_OK):
        sys.exit(f"{app_binary()} is missing: run scripts/build.sh first")
    bare = build_bare_window()
    peer = ensure_peer()
    page_dir = Path(tempfile.mkdtemp(prefix="quorvex-idle-page-"))
    (page_dir / "index.html").write_text(ONE_LINE_PAGE, encoding="utf-8")
    programs = {
        "bare": [str(bare), f"--root={page_dir}"],
        "bare-tuned": [
            str(bare),
            f"--memory-check={APP_MEMORY_CHECK_SECONDS}",
            f"--root={page_dir}",
        ],
        "quorvex": [str(app_binary())],
        "peer": [peer],
    }
    programs = {k: v for k, v in programs.items() if not options.only or k in options.only}
    figures: dict[str, list[float]] = {name: [] for name in programs}
    loads = []
    try:
        for n in range(options.rounds):
            loads.append(load_average())
            for name, argv in programs.items():
                figures[name].append(measure(argv, options.settle, options.window))
            row = "   ".join(f"{name} {values[-1]:5.3f}" for name, values in figures.items())
            print(f"round {n + 1}: {row}   (load {loads[-1]:.1f})", flush=True)
    finally:
        shutil.rmtree(page_dir, ignore_errors=True)

    ours, bare_idle, tuned_idle, peer_idle = (
        median(figures.get(k, [])) for k in ("quorvex", "bare", "bare-tuned", "peer")
    )
    print(f"\nmedians of {options.rounds} rounds, {options.window:.0f} s each after ", end="")
    print(f"{options.settle:.0f} s to settle, percent of one core (load {median(loads):.1f}):")
    print(f"  bare WebKitGTK window  {bare_idle:6.3f}")
    print(f"  bare window, tuned     {tuned_idle:6.3f}")
    print(f"  peer ({PEER})  {peer_idle:6.3f}")
    verdict = "met" if ours <= TARGET_PERCENT else "missed"
    print(f"  quorvex                {ours:6.3f}   (target <= {TARGET_PERCENT}: {verdict})")
    for name, value in (
        ("bare window", bare_idle),
        ("bare window tuned", tuned_idle),
        ("peer", peer_idle),
    ):
        ratio = f"x{ours / value:.1f}" if value > 0 else "(its figure is 0)"
        print(f"  quorvex / {name}: {ratio}")


if __name__ == "__main__":
    main()
