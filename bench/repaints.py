"""Repaints of a program's window, seen from outside: the X server's damage reports on the
session's display (bench/damage_watch.c), kept to the window's client area (the window manager's
frame is not the program's drawing).

Used by the start-up benchmarks: a program is quiet from the last repaint on, and a frame gap is
the time between two repaints only while the program has something to draw.
"""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "e2e"))

from harness import Session, wait_until  # noqa: E402

BUILD = REPO / "build" / "bench"
WATCHER = BUILD / "damage_watch"

Rect = tuple[int, int, int, int]
SCREEN = (1920, 1080)  # the size of the harness's Xvfb screen


def build_watcher() -> None:
    source = HERE / "damage_watch.c"
    if WATCHER.exists() and WATCHER.stat().st_mtime >= source.stat().st_mtime:
        return
    BUILD.mkdir(parents=True, exist_ok=True)
    flags = subprocess.run(
        ["pkg-config", "--cflags", "--libs", "x11", "xdamage"], check=True, capture_output=True, text=True
    ).stdout.split()
    # Made under a name of its own and moved into place, so that a test running beside this one
    # never starts a half-written program.
    partial = WATCHER.with_name(f".partial-{os.getpid()}-{WATCHER.name}")
    subprocess.run(["cc", "-O2", "-Wall", str(source), "-o", str(partial), *flags], check=True)
    os.replace(partial, WATCHER)


class RepaintWatch:
    """Starts watching the session's display; `repaints` answers what was drawn so far."""

    def __init__(self, session: Session) -> None:
        self.session = session
        self.log = session.root / "damage.txt"
        with open(self.log, "wb") as out:
            session._spawn("damage_watch", [str(WATCHER)], stdout=out)
        wait_until(lambda: self.log.read_text().startswith("ready"), 10, "the repaint watcher", 0.01)

    def repaints(self, rect: Rect | None = None) -> list[tuple[float, Rect]]:
        """(wall-clock seconds, rectangle) of every repaint, those touching `rect` if given. The
        window manager's fill of the whole screen's background as it starts is nobody's window."""
        found = []
        for line in self.log.read_text().splitlines()[1:]:
            parts = line.split()
            if len(parts) != 5:
                continue  # a line still being written
            area = (int(parts[1]), int(parts[2]), int(parts[3]), int(parts[4]))
            if area[:2] == (0, 0) and area[2:] == SCREEN:
                continue
            if rect is None or overlaps(area, rect):
                found.append((float(parts[0]), area))
        return found


def overlaps(a: Rect, b: Rect) -> bool:
    return a[0] < b[0] + b[2] and b[0] < a[0] + a[2] and a[1] < b[1] + b[3] and b[1] < a[1] + a[3]


def client_rect(session: Session, pid: int, timeout: float = 20) -> Rect:
    """Where the program's visible top-level window draws, in root coordinates."""

    def window() -> str | None:
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
            env=session.env, capture_output=True, text=True, timeout=10,
        ).stdout.split()
        return found[0] if found else None

    window_id = wait_until(window, timeout, f"a window of process {pid}", 0.02)
    info = subprocess.run(
        ["xwininfo", "-id", window_id], env=session.env, capture_output=True, text=True, timeout=10, check=True
    ).stdout
    fields = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    return (
        int(fields["Absolute upper-left X"]),
        int(fields["Absolute upper-left Y"]),
        int(fields["Width"]),
        int(fields["Height"]),
    )
