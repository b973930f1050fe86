"""Runs the real Quorvex under a private X server, window manager and session bus, and drives it
through WebKitWebDriver.

Every `Session` owns its own temporary home, `dbus-run-session`, Xvfb, openbox and driver, so the
app it starts is the primary instance of its bus and a second launch in the same session reaches
it. Each process the session starts carries a marker in its environment; closing the session ends
every process that still carries it, so nothing outlives a test, even a failed one. The programs
the session starts itself also die with the runner, and `end_orphaned_sessions` ends what a runner
killed outright left of the rest.
"""

from __future__ import annotations

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import uuid
from pathlib import Path
from typing import Any, Callable

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

REPO = Path(__file__).resolve().parent.parent
APP_WATCH = Path(__file__).resolve().parent / "app_watch.py"
MARKER_VARIABLE = "QUORVEX_E2E_SESSION"

# A driver call that hangs (an app that never answers the session request) fails the test instead
# of stalling the whole run.
RemoteConnection.set_timeout(90)


def app_binary() -> Path:
    """The host under test: $QUORVEX_BIN, else build/quorvex of this checkout."""
    return Path(os.environ.get("QUORVEX_BIN") or REPO / "build" / "quorvex").resolve()


# The built page paints a picture of the app's first frame, inert, before its code runs, and the
# driver reports the page loaded then. Its buttons do nothing, so a session starts once the page's
# own first render has replaced it (at once for a page without that picture).
_LIVE_PAGE = "return document.readyState === 'complete' && !document.querySelector('#root > [inert]');"


class _AppOptions(ArgOptions):
    """Capabilities for a WebKitGTK application that is not a browser: no browserName, only the
    binary and its arguments."""

    def __init__(self, binary: Path, args: list[str]) -> None:
        super().__init__()
        self._binary = str(binary)
        self._args = list(args)

    @property
    def default_capabilities(self) -> dict:
        return {}

    def to_capabilities(self) -> dict:
        caps = dict(self._caps)
        caps["webkitgtk:browserOptions"] = {"binary": self._binary, "args": self._args}
        return caps


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(check: Callable[[], Any], timeout: float, what: str, interval: float = 0.05) -> Any:
    """Polls `check` until it returns a true value, which it returns; raises TimeoutError."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = check()
        except StaleElementReferenceException:
            # WebKitWebDriver answers a find with "stale element" when a match left the page
            # between its query and the handle it makes: the page is still changing, so look again.
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def _port_open(port: int) -> bool:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def _process_markers() -> dict[int, str]:
    """Process id -> session marker, for every process that carries one."""
    prefix = f"{MARKER_VARIABLE}=".encode()
    found = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes()
        except OSError:
            continue
        for item in environ.split(b"\0"):
            if item.startswith(prefix):
                found[int(entry.name)] = item[len(prefix) :].decode(errors="replace")
                break
    return found


def _marked_pids(marker: str) -> list[int]:
    return [pid for pid, mark in _process_markers().items() if mark == marker]


def _end_pids(pids: list[int], still_running: Callable[[], list[int]]) -> None:
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        try:
            wait_until(lambda: not still_running(), 3.0, "processes to end")
            return
        except TimeoutError:
            pids = still_running()


def end_orphaned_sessions() -> None:
    """Ends what sessions of earlier test runs left behind when their runner was killed outright.
    A marker starts with the runner's process id; a session whose runner is gone is an orphan."""

    def orphans() -> list[int]:
        return [pid for pid, mark in _process_markers().items() if not _alive(_runner_of(mark))]

    leftover = orphans()
    if leftover:
        _end_pids(leftover, orphans)


def _runner_of(marker: str) -> int:
    head = marker.split("-", 1)[0]
    return int(head) if head.isdigit() else os.getpid()


def _alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def descendants(pid: int) -> list[int]:
    """Every living process below `pid` (children, grandchildren...)."""
    children: dict[int, list[int]] = {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name may hold blanks and parentheses; the fields after its last ")" do not.
        parent = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


class AppCrashed(AssertionError):
    """An app a session launched died on a signal of its own (a fault, a trap of GLib's)."""


class Session:
    """One isolated desktop: session bus, X display, window manager and WebKitWebDriver."""

    def __init__(self, extra_env: dict[str, str] | None = None) -> None:
        if os.path.exists("/.flatpak-info"):
            raise RuntimeError(
                "/.flatpak-info exists, so every GTK program would wait on the desktop portal; "
                "remove that empty file before running GUI tests"
            )
        end_orphaned_sessions()
        self.marker = f"{os.getpid()}-{uuid.uuid4().hex}"
        self.root = Path(tempfile.mkdtemp(prefix="quorvex-e2e-"))
        self.home = self.root / "home"
        self.env: dict[str, str] = {}
        self._extra_env = dict(extra_env or {})
        self.driver_port = 0
        self._processes: list[subprocess.Popen] = []
        self._bus: subprocess.Popen | None = None
        self._drivers: list[webdriver.Remote] = []

    # -- life cycle -------------------------------------------------------------------------

    def __enter__(self) -> "Session":
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def start(self) -> None:
        runtime_dir = self.root / "runtime"
        for folder in ("home", "config", "data", "cache", "state", "logs"):
            (self.root / folder).mkdir()
        runtime_dir.mkdir(mode=0o700)
        env = {
            key: value
            for key, value in os.environ.items()
            if not key.startswith(("DBUS_", "XDG_", "WAYLAND_", "GDK_", "DISPLAY", "XAUTHORITY"))
        }
        env.update(
            {
                MARKER_VARIABLE: self.marker,
                "HOME": str(self.home),
                "XDG_CONFIG_HOME": str(self.root / "config"),
                "XDG_DATA_HOME": str(self.root / "data"),
                "XDG_CACHE_HOME": str(self.root / "cache"),
                "XDG_STATE_HOME": str(self.root / "state"),
                "XDG_RUNTIME_DIR": str(runtime_dir),
                "GDK_BACKEND": "x11",
                "NO_AT_BRIDGE": "1",
                "WEBKIT_A11Y_BUS_ADDRESS": "",
                "LANG": "C.UTF-8",
            }
        )
        env.update(self._extra_env)
        self.env = env
        self._start_bus()
        self._start_display()
        self._spawn("openbox", ["openbox", "--sm-disable"])
        self._start_driver()

    def _spawn(self, name: str, argv: list[str], **kwargs: Any) -> subprocess.Popen:
        log = open(self.root / "logs" / f"{name}.log", "ab")
        process = subprocess.Popen(
            # The kernel ends the program when this runner dies, even when it is killed outright.
            ["setpriv", "--pdeathsig", "KILL", "--", *argv],
            env=self.env,
            stdin=kwargs.pop("stdin", subprocess.DEVNULL),
            stdout=kwargs.pop("stdout", log),
            stderr=log,
            start_new_session=True,
            **kwargs,
        )
        log.close()
        self._processes.append(process)
        return process

    def _start_bus(self) -> None:
        # dbus-run-session keeps its bus for as long as its child lives; the child reports the
        # address and then waits for its stdin to close, which happens when the session closes.
        keeper = (
            "import os, sys; print(os.environ['DBUS_SESSION_BUS_ADDRESS'], flush=True); "
            "sys.stdin.read()"
        )
        self._bus = self._spawn(
            "dbus",
            ["dbus-run-session", "--", "/usr/bin/python3", "-c", keeper],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
        )
        address = self._bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError(f"dbus-run-session gave no address; see {self.root}/logs/dbus.log")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_display(self) -> None:
        # -displayfd picks a free display number and reports it once the server accepts clients.
        read_end, write_end = os.pipe()
        try:
            self._spawn(
                "xvfb",
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24"]
                + ["-nolisten", "tcp"],
                pass_fds=(write_end,),
            )
        finally:
            os.close(write_end)
        with os.fdopen(read_end) as reader:
            number = reader.readline().strip()
        if not number:
            raise RuntimeError(f"Xvfb did not start; see {self.root}/logs/xvfb.log")
        self.env["DISPLAY"] = f":{number}"

    def _start_driver(self) -> None:
        for _ in range(5):
            port = _free_port()
            driver = self._spawn("webdriver", ["WebKitWebDriver", f"--port={port}"])
            try:
                wait_until(lambda: _port_open(port) or driver.poll() is not None, 10, "the driver")
            except TimeoutError:
                driver.kill()
                continue
            if driver.poll() is None:
                self.driver_port = port
                return
        raise RuntimeError(f"WebKitWebDriver did not start; see {self.root}/logs/webdriver.log")

    def close(self) -> None:
        """Ends everything the session started and removes its folder; raises AppCrashed, after
        all that, when an app it launched died on a signal of its own (a fault, a trap)."""
        for driver in self._drivers:
            try:
                driver.quit()
            except Exception:
                pass
        self._drivers.clear()
        if self._bus is not None and self._bus.stdin is not None:
            try:
                self._bus.stdin.close()
            except OSError:
                pass
        self._end_marked_processes()
        for process in self._processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            if process.stdout is not None:
                process.stdout.close()
        crashes = self._app_crashes()
        if os.environ.get("QUORVEX_E2E_KEEP"):
            print(f"kept session folder {self.root}")
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        if crashes:
            raise AppCrashed(crashes)

    def _app_crashes(self) -> str:
        """What app_watch.py recorded of apps that died on a signal of their own, with the app
        log's last lines; empty when none did."""
        logs = self.root / "logs"
        try:
            records = (logs / "app-exits.txt").read_text(errors="replace")
        except FileNotFoundError:
            return ""
        tail = (logs / "app.log").read_text(errors="replace").splitlines()[-60:]
        return records + "--- app.log (last lines) ---\n" + "\n".join(tail)

    def _end_marked_processes(self) -> None:
        _end_pids(_marked_pids(self.marker), lambda: _marked_pids(self.marker))

    def log_tails(self, lines: int = 40) -> dict[str, str]:
        """The last lines of each program's log in this session, and of the app's own log of
        what it did (its logs.json, as last saved)."""
        tails = {}
        for log in sorted((self.root / "logs").glob("*.log")):
            text = log.read_text(errors="replace").splitlines()[-lines:]
            if text:
                tails[log.name] = "\n".join(text)
        try:
            entries = read_log(Path(self.env["XDG_DATA_HOME"]) / IDENTIFIER / "state")[-lines:]
            tails["logs.json"] = "\n".join(
                f"{entry.get('level')}: {entry.get('message')}" for entry in entries
            )
        except (TypeError, AttributeError):
            pass  # no log saved yet, or one being written: the program logs above still tell
        return tails

    def print_log_tails_if(self, request) -> None:
        """Prints the logs' last lines beside the failure when the test's call failed."""
        failed = getattr(request.node, "report_call", None)
        if failed is not None and failed.failed:
            for name, text in self.log_tails().items():
                print(f"--- {name} (last lines) ---\n{text}")

    # -- the app ----------------------------------------------------------------------------

    def launch(self, *args: str, binary: Path | None = None) -> webdriver.Remote:
        """Starts the app through the driver and returns the WebDriver session on its page, once
        the page has drawn its own first render."""
        binary = binary or app_binary()
        if not os.access(binary, os.X_OK):
            raise FileNotFoundError(f"{binary} is not executable; build it with scripts/build.sh")
        # The driver starts the app through app_watch.py, which keeps its output in the app log
        # and tells close() when it died on a signal of its own.
        argv = [str(self.root / "logs"), str(binary), "--automation", *args]
        driver = webdriver.Remote(
            command_executor=f"http://127.0.0.1:{self.driver_port}",
            options=_AppOptions(APP_WATCH, argv),
        )
        self._drivers.append(driver)
        driver.set_script_timeout(30)
        wait_until(lambda: driver.execute_script(_LIVE_PAGE), 30, "the page's own first render")
        return driver

    def start_app(self, *args: str) -> subprocess.Popen:
        """Starts the app on this session's display and bus without the driver, through
        app_watch.py as the driver does, for a test of the start itself. The process answered is
        app_watch's, which ends with the app's exit code (128 and the signal for a signal)."""
        return self._spawn(
            "app_watch", [str(APP_WATCH), str(self.root / "logs"), str(app_binary()), *args]
        )

    def second_launch(self, *args: str, timeout: float = 20) -> subprocess.CompletedProcess:
        """Runs the app once more on this session's display and bus and waits for it to exit."""
        return subprocess.run(
            [str(app_binary()), *args],
            env=self.env,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=timeout,
        )

    def app_pid(self, binary: Path | None = None, timeout: float = 10) -> int:
        """The process id of the app that the driver started."""
        binary = (binary or app_binary()).resolve()

        def find() -> int | None:
            for pid in _marked_pids(self.marker):
                try:
                    if Path(f"/proc/{pid}/exe").resolve() == binary:
                        return pid
                except OSError:
                    continue
            return None

        return wait_until(find, timeout, f"a running {binary.name}")

    def program_pid(self, name: str) -> int:
        """The process id of a program of this desktop by its command name ("Xvfb",
        "dbus-daemon"), for a test that takes that part of the desktop away."""
        for pid in _marked_pids(self.marker):
            try:
                if Path(f"/proc/{pid}/comm").read_text().strip() == name:
                    return pid
            except OSError:
                continue
        raise LookupError(f"no {name} runs in this session")

    def screenshot(self, name: str) -> Path:
        """Saves the focused window as build/test-results/screens/<name>.png, for people to look
        at the states a test visits. scrot reads the X server; WebDriver's own screenshot command
        can hang on this web view."""
        folder = REPO / "build" / "test-results" / "screens"
        folder.mkdir(parents=True, exist_ok=True)
        target = folder / f"{name}.png"
        subprocess.run(
            ["scrot", "--focused", "--overwrite", str(target)],
            env=self.env,
            check=True,
            timeout=20,
            capture_output=True,
        )
        return target

    def screenshots_in_both_themes(self, page: webdriver.Remote, name: str) -> None:
        """Screenshots of the page's current state in the light and the dark theme, named
        <name>-light and <name>-dark; the page is left in the light theme."""
        for theme, other in (("light", "dark"), ("dark", "light")):
            page.execute_script(
                "document.documentElement.classList.remove(arguments[1]);"
                "document.documentElement.classList.add(arguments[0]);",
                theme,
                other,
            )
            page.execute_script("return new Promise(r => requestAnimationFrame(() => r()));")
            self.screenshot(f"{name}-{theme}")
        page.execute_script("document.documentElement.classList.remove('dark');")

    def answer_file_dialog(self, path: Path | str, title: str, timeout: float = 30) -> None:
        """Waits for the app's file dialog of this title ("Open File", "Save File"), types `path`
        into it and accepts it, as a user would."""
        dialog = wait_until(lambda: self.visible_windows(title), timeout, f'the "{title}" dialog')[0]
        xdotool = self.xdotool
        xdotool("windowactivate", "--sync", dialog)
        # Keys sent before the dialog has the focus would reach the main window instead.
        wait_until(
            lambda: xdotool("getwindowfocus") == dialog,
            timeout,
            f'the "{title}" dialog to take the focus',
        )
        # Ctrl+L opens the location field (in a save dialog, the name field) and Ctrl+A selects
        # what it holds, so the typed path replaces it. The field can appear a moment after
        # Ctrl+L and miss the first keys; the dialog then stays open, and the next try finds the
        # field ready.
        for _ in range(5):
            xdotool("key", "--clearmodifiers", "ctrl+l")
            xdotool("key", "--clearmodifiers", "ctrl+a")
            xdotool("type", "--delay", "5", str(path))
            xdotool("key", "--clearmodifiers", "Return")
            try:
                wait_until(lambda: not self.visible_windows(title), 5, f'the "{title}" dialog to close')
                return
            except TimeoutError:
                continue
        raise TimeoutError(f'the "{title}" dialog did not take the path {path}')

    def xdotool(self, *args: str) -> str:
        return subprocess.run(
            ["xdotool", *args], env=self.env, check=True, timeout=20, capture_output=True, text=True
        ).stdout.strip()

    def rest_pointer(self, page: webdriver.Remote, x: int, y: int) -> None:
        """Moves the X pointer to the page point (x, y), as a hand on the mouse would, and waits
        until the page has seen it there: on a busy machine X's motion can reach the page long
        after xdotool has returned. A pixel aside first, so a pointer already resting there moves
        too."""
        page.execute_script(_NOTE_POINTER)
        seen = None
        # A motion X delivers while the page is busy re-rendering can be dropped on its way to
        # the web process; the hand moves again, as a user whose click did nothing would.
        for _ in range(6):
            window = self.app_window()
            for point in ((x + 1, y), (x, y)):
                self.xdotool("mousemove", "--window", window, str(point[0]), str(point[1]))
            try:
                wait_until(
                    lambda: page.execute_script("return window.__pointerAt") == [x, y],
                    5,
                    f"the page to see the pointer at {(x, y)}",
                )
                return
            except TimeoutError:
                seen = page.execute_script("return window.__pointerAt")
        raise TimeoutError(f"the page never saw the pointer at {(x, y)}; last seen at {seen}")

    def press(self, *keys: str) -> None:
        """Sends keys to the app's window as X key events, as a keyboard does: through GTK and
        WebKitGTK, not through WebDriver's own key simulation."""
        self.xdotool("windowactivate", "--sync", self.app_window())
        for key in keys:
            self.xdotool("key", "--clearmodifiers", key)

    def app_window(self) -> str:
        """The app's main window: the largest mapped window of its title. A tooltip GTK shows
        over the page (a narrow sidebar's names) is a window of the same title, and it may come
        first."""

        def area(window: str) -> int:
            shape = self.xdotool("getwindowgeometry", window).rsplit("Geometry:", 1)[-1]
            width, _, height = shape.strip().partition("x")
            return int(width) * int(height)

        return max(self.visible_windows("Quorvex"), key=area)

    def visible_windows(self, title: str) -> list[str]:
        """Ids of the mapped X windows whose title is exactly `title`."""
        result = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
            env=self.env,
            capture_output=True,
            text=True,
            timeout=10,
        )
        return result.stdout.split()


# -- the page ---------------------------------------------------------------------------------

_INVOKE_SCRIPT = """
const [cmd, args, done] = arguments;
// Ids far above the page's own counter, so the page's bridge and this call never answer each other.
const id = 1e9 + Math.floor(Math.random() * 1e9);
function onReply(event) {
  let message;
  try { message = JSON.parse(event.detail); } catch (e) { return; }
  if (!message || message.id !== id) return;
  window.removeEventListener("quorvex:reply", onReply);
  done(message.reply);
}
window.addEventListener("quorvex:reply", onReply);
const detail = JSON.stringify({ id, cmd, args });
window.dispatchEvent(new CustomEvent("quorvex:request", { detail }));
"""

_RECORD_EVENTS_SCRIPT = """
if (!window.__e2eEvents) {
  window.__e2eEvents = [];
  window.addEventListener("quorvex:event", (event) => {
    try { window.__e2eEvents.push(JSON.parse(event.detail)); } catch (e) {}
  });
}
"""


_NOTE_POINTER = """
window.__pointerAt ??= null;
window.__notingPointer || document.addEventListener("pointermove", (event) => {
  window.__pointerAt = [Math.round(event.clientX), Math.round(event.clientY)];
}, true);
window.__notingPointer = true;
"""


def in_both_themes(session: Session, page, name: str) -> None:
    """Screenshots of the current state in the light and the dark theme."""
    for theme, other in (("light", "dark"), ("dark", "light")):
        page.execute_script(
            "document.documentElement.classList.remove(arguments[1]);"
            "document.documentElement.classList.add(arguments[0]);",
            theme,
            other,
        )
        page.execute_script("return new Promise(r => requestAnimationFrame(() => r()));")
        session.screenshot(f"{name}-{theme}")
    page.execute_script("document.documentElement.classList.remove('dark');")


_PAGE_CHECKS = (Path(__file__).parent / "page_checks.js").read_text(encoding="utf-8")


def page_check(page, name: str, **options) -> Any:
    """Runs one check of page_checks.js in the page and answers its findings."""
    return page.execute_script(_PAGE_CHECKS, name, options)


def inner_size(page) -> tuple[int, int]:
    return tuple(page.execute_script("return [window.innerWidth, window.innerHeight];"))


def resize(page, width: int, height: int) -> tuple[int, int]:
    """Asks for an outer window size and answers the inner size the window settled on."""
    page.set_window_rect(width=width, height=height)
    previous = None

    def settled():
        nonlocal previous
        size = inner_size(page)
        done = size == previous
        previous = size
        return size if done else None

    return wait_until(settled, 10, "the window to settle on its size", 0.3)


class CommandFailed(Exception):
    """A host command answered with its failure text."""


def tray_action(page, action: str) -> None:
    """Delivers a tray click the way the host does: as its event to the page."""
    page.execute_script(
        "window.dispatchEvent(new CustomEvent('quorvex:event', {detail: JSON.stringify("
        "{event: 'tray-action', payload: {action: arguments[0]}})}));",
        action,
    )


def call(driver: webdriver.Remote, cmd: str, args: dict | None = None) -> dict:
    """Sends one request through the page's bridge events and returns the raw reply envelope,
    {"ok": true, "value": ...} or {"ok": false, "error": "..."}."""
    return driver.execute_async_script(_INVOKE_SCRIPT, cmd, args or {})


def invoke(driver: webdriver.Remote, cmd: str, args: dict | None = None) -> Any:
    """Calls a host command from the page and returns its value; raises CommandFailed with the
    host's text when it fails."""
    reply = call(driver, cmd, args)
    if not isinstance(reply, dict) or "ok" not in reply:
        raise AssertionError(f"malformed reply to {cmd}: {reply!r}")
    if not reply["ok"]:
        raise CommandFailed(reply.get("error"))
    return reply.get("value")


def record_events(driver: webdriver.Remote) -> None:
    """Starts keeping every host event the page receives from now on (see `events`)."""
    driver.execute_script(_RECORD_EVENTS_SCRIPT)


def events(driver: webdriver.Remote, name: str | None = None) -> list[Any]:
    """Payloads of the recorded host events, all or those of one name, in arrival order."""
    recorded = driver.execute_script("return window.__e2eEvents || null;")
    if recorded is None:
        raise AssertionError("record_events() was not called on this page")
    return [item.get("payload") for item in recorded if name is None or item.get("event") == name]


def wait_for_event(driver: webdriver.Remote, name: str, timeout: float = 10) -> Any:
    """Waits until a recorded host event of this name has arrived and returns its payload."""
    found = wait_until(lambda: events(driver, name), timeout, f'the event "{name}"', interval=0.1)
    return found[0]


def wait_for_text(driver: webdriver.Remote, *texts: str, timeout: float = 15) -> str:
    """Waits until the page's visible text holds every one of `texts`; returns that text."""

    def page_text() -> str | None:
        text = driver.execute_script("return document.body ? document.body.innerText : '';")
        return text if all(t in text for t in texts) else None

    try:
        return wait_until(page_text, timeout, f"page text {texts!r}", interval=0.1)
    except TimeoutError as error:
        # What the app logged meanwhile tells why the text never came.
        raise TimeoutError(f"{error}; the app's last log lines:\n{app_log_lines(driver)}") from None


def app_log_lines(driver: webdriver.Remote, count: int = 30) -> str:
    """The app's last log lines, read from the page, or why they could not be read."""
    try:
        lines = driver.execute_script(
            "const state = window.__quorvexState;"
            "return state ? state.lastLogLines(arguments[0]) : null;",
            count,
        )
    except Exception as error:  # noqa: BLE001 (a page that is gone says why)
        return f"(not read: {error.__class__.__name__})"
    return "\n".join(lines) if lines else "(none)"


def end_app(session: Session, page) -> None:
    """Closes the app's window under the driver and waits for the app to end (ending it when
    it stays in the tray)."""
    pid = session.app_pid()
    page.quit()
    try:
        wait_until(lambda: not Path(f"/proc/{pid}").exists(), 15, "the app to end")
    except TimeoutError:
        os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not Path(f"/proc/{pid}").exists(), 15, "the app to end")


def restart(session: Session, page) -> webdriver.Remote:
    """Ends the app as closing its window under the driver does, and starts it again on the
    same home."""
    end_app(session, page)
    return session.launch()


# -- state files ------------------------------------------------------------------------------

IDENTIFIER = "com.tivon.quorvex"


def state_dir(session: Session) -> Path:
    folder = Path(session.env["XDG_DATA_HOME"]) / IDENTIFIER / "state"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def with_download_folder(session: Session, **settings) -> tuple[Path, Path]:
    """Writes the app's settings with Videos in the home (made here) as the download folder, no
    copying of finished files, and `settings` over them; answers the state and download folders."""
    state = state_dir(session)
    folder = session.home / "Videos"
    folder.mkdir(parents=True, exist_ok=True)
    record = {"defaultDownloadDir": str(folder), "autoCopyFile": False, **settings}
    (state / "settings.json").write_text(json.dumps(record), encoding="utf-8")
    return state, folder


def hold_read(state_file: Path) -> Path:
    """Holds the app's read of a state file open: the page under the driver does not finish
    reading `state_file` while the file this answers (the same name with ".held" after it)
    stands. Deleting it lets the read end. A case that must come while a file is still being
    read is then met however fast the machine."""
    held = state_file.with_name(state_file.name + ".held")
    held.write_text("", encoding="utf-8")
    return held


def read_json(path: Path):
    """The file's value, or None while it is missing or half written."""
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


# The lines logged since logs.json was last written whole: a header line naming the last entry of
# the logs.json it continues, then one JSON entry a line.
LOG_JOURNAL = "logs.journal"


def read_log(state: Path) -> list | None:
    """The log as the app reads it at start: the entries of logs.json, then those its journal adds
    (a last line cut short is dropped). None while logs.json is missing or not a list."""
    # The journal first: a save that writes both files anew between the two reads then leaves a
    # journal that continues nothing, and logs.json already holds its lines.
    try:
        lines = (state / LOG_JOURNAL).read_text(encoding="utf-8").split("\n")[:-1]
    except (OSError, ValueError):
        lines = []
    entries = read_json(state / "logs.json")
    if not isinstance(entries, list):
        return None
    header = _json_line(lines[0]) if lines else None
    last = entries[-1] if entries else None
    if not (
        isinstance(header, dict)
        and header.get("logJournal") == 1
        and isinstance(last, dict)
        and isinstance(header.get("after"), str)
        and header["after"] == last.get("id")
    ):
        return entries
    return entries + [e for e in map(_json_line, lines[1:]) if isinstance(e, dict)]


def _json_line(line: str):
    try:
        return json.loads(line)
    except ValueError:
        return None


def wait_for_deferred_load(page: webdriver.Remote) -> None:
    """Waits until the page says its deferred load has ended, after which the savers write every
    change: a few file reads, which a loaded machine stretches to many seconds."""
    wait_until(
        lambda: page.execute_script(
            "const state = window.__quorvexState; return !!(state && state.loaded());"
        ),
        60,
        "the deferred load to end",
        interval=0.1,
    )


def stored_job(job_id: str, url: str, status: str, at_ms: int, **fields) -> dict:
    """A job as downloads.json holds it, created and last changed at `at_ms`; `fields` add to or
    replace the defaults."""
    return {
        "id": job_id,
        "url": url,
        "title": fields.pop("title", f"A {status.lower()} download"),
        "status": status,
        "phase": "Resolving formats",
        "statusDetail": "",
        "progress": 0,
        "thumbnailStatus": "failed",
        "subtitleStatus": "idle",
        "fallbackUsed": False,
        "resumeBehavior": "continue",
        "presetId": "default",
        "createdAt": at_ms,
        "statusChangedAt": at_ms,
        "queueOrder": at_ms,
        **fields,
    }
