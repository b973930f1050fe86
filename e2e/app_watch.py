#!/usr/bin/python3
"""Starts the app for a window test, in place of the app, and keeps how it ended.

WebKitWebDriver starts the program it drives and reaps it itself, so a test would never learn
that the app died on a signal of its own making (a trap of GLib's, a fault): the driver only sees
its session break, or nothing at all when the app dies while it closes. This program sits between
the two. It starts the app with its output going to the session's app log, passes the signals
that end a program on to it, and when it ends writes one line to that log and, for an app that
died on a signal, one line to the session's exit records, which the session reads when it closes.

    app_watch.py LOG_FOLDER BINARY [ARG...]
"""

from __future__ import annotations

import os
import signal
import sys

# Signals the app raises itself when something in it went wrong, as opposed to the ones a test or
# the session sends to end it (SIGTERM, SIGKILL...).
CRASH_SIGNALS = {
    signal.SIGSEGV,
    signal.SIGBUS,
    signal.SIGILL,
    signal.SIGFPE,
    signal.SIGABRT,
    signal.SIGTRAP,
    signal.SIGSYS,
}
FORWARDED = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT)
APP_LOG = "app.log"
EXIT_RECORDS = "app-exits.txt"


def start(folder: str, argv: list[str]) -> int:
    log = os.open(os.path.join(folder, APP_LOG), os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    pid = os.fork()
    if pid == 0:
        os.dup2(log, 1)
        os.dup2(log, 2)
        os.close(log)
        # The app dies with this program, as it died with the driver before.
        try:
            os.execvp("setpriv", ["setpriv", "--pdeathsig", "KILL", "--", *argv])
        finally:
            os._exit(127)
    os.close(log)
    return pid


def note_end(folder: str, binary: str, pid: int, status: int) -> int:
    name = os.path.basename(binary)
    if os.WIFSIGNALED(status):
        number = os.WTERMSIG(status)
        ending = f"on {signal.Signals(number).name}"
        code = 128 + number
    else:
        code = os.waitstatus_to_exitcode(status)
        ending = f"with code {code}"
    with open(os.path.join(folder, APP_LOG), "a") as log:
        log.write(f"[app_watch] {name} (pid {pid}) ended {ending}\n")
    if os.WIFSIGNALED(status) and os.WTERMSIG(status) in CRASH_SIGNALS:
        with open(os.path.join(folder, EXIT_RECORDS), "a") as records:
            records.write(f"{name} (pid {pid}) ended {ending}\n")
    return code


def main() -> int:
    folder, binary, *args = sys.argv[1:]
    pid = start(folder, [binary, *args])

    def forward(received: int, _frame: object) -> None:
        try:
            os.kill(pid, received)
        except ProcessLookupError:
            pass  # it ended meanwhile; the wait below reaps it

    for number in FORWARDED:
        signal.signal(number, forward)
    _, status = os.waitpid(pid, 0)
    return note_end(folder, binary, pid, status)


if __name__ == "__main__":
    sys.exit(main())
