"""Crash trials: Quorvex killed with SIGKILL at random moments while it writes its state files.

After each kill every state file must hold the old or the new content in full (never a torn
mix, an empty file or a half-written one), nothing saved before may be lost, and the next start
must remove the temporary files a write left behind and start cleanly. The log's journal is added
to in place: only its last line may be cut short, and the log must read back without it.

Two kinds of trial share one tally:
- the real window, whose front end saves settings, jobs, history and log lines through its
  debounced savers while WebDriver keeps changing them, killed around the moment a save is due;
- the headless bridge writing large state files through write_text_file, killed mid-stream.

e2e/test_crash_trials.py runs a few of each; bench/crash_trials.py runs a thousand.
"""

from __future__ import annotations

import hashlib
import json
import os
import random
import signal
import subprocess
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

from harness import LOG_JOURNAL, Session, read_json, read_log, wait_for_deferred_load, wait_until

IDENTIFIER = "com.tivon.quorvex"
STATE_HANDLE = "window.__quorvexState"
TEMPORARY_PREFIX = ".quorvex-"
UNREADABLE_MARK = ".unreadable-"


@dataclass
class Tally:
    trials: int = 0
    torn: int = 0
    lost: int = 0
    left_over: int = 0
    # Kills that left a temporary file behind, i.e. landed in the middle of a write.
    mid_write: int = 0
    problems: list[str] = field(default_factory=list)

    def line(self) -> str:
        return f"{self.trials} trials, {self.torn} torn, {self.lost} lost, {self.left_over} left over"

    def note(self, kind: str, text: str) -> None:
        setattr(self, kind, getattr(self, kind) + 1)
        self.problems.append(f"trial {self.trials}: {kind}: {text}")


def temporaries(folder: Path) -> list[Path]:
    """The temporary files the host's writers make, anywhere below `folder`."""
    if not folder.exists():
        return []
    return sorted(p for p in folder.rglob(f"{TEMPORARY_PREFIX}*") if p.is_file())


def kill_hard(pid: int) -> None:
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def kill_when_writing(pid: int, folder: Path, timeout: float) -> bool:
    """Kills the process as soon as a temporary file shows up in `folder` (a write is under way),
    or when `timeout` passes without one; answers whether a write was caught."""
    deadline = time.monotonic() + timeout
    caught = False
    while time.monotonic() < deadline and not caught:
        with os.scandir(folder) as entries:
            caught = any(entry.name.startswith(TEMPORARY_PREFIX) for entry in entries)
        if not caught:
            time.sleep(0.0005)
    kill_hard(pid)
    return caught


def _gone(pid: int) -> bool:
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return stat[stat.rindex(")") + 2] == "Z"


# -- the real window --------------------------------------------------------------------------

SHAPES = {"settings.json": dict, "downloads.json": list, "history.json": list, "logs.json": list}
# The log keeps its newest lines; older ones go as new ones come.
LOG_ENTRIES = 1000


def _history_entry(entry_id: str, when: int) -> dict:
    return {
        "id": entry_id,
        "url": f"https://media.example/watch?v={entry_id}",
        "title": f"Saved download {entry_id} " + "with a longer title " * 4,
        "downloadedAt": when,
        "domain": "media.example",
        "status": "completed",
        "fileSize": 48_000_000,
        "format": "mp4",
        "outputPath": f"/home/user/Videos/{entry_id}.mp4",
        "tags": ["kept"],
    }


class WindowTrials:
    """Trials against the real app in one session, which keeps its data folder between starts."""

    def __init__(self, session: Session, rng: random.Random, history_size: int = 4000) -> None:
        self.session = session
        self.rng = rng
        self.data = Path(session.env["XDG_DATA_HOME"]) / IDENTIFIER
        self.state = self.data / "state"
        self.state.mkdir(parents=True, exist_ok=True)
        # A long history makes each save take long enough for a kill to land inside it.
        now = int(time.time() * 1000)
        history = [_history_entry(f"seed-{i}", now - i * 60_000) for i in range(history_size)]
        (self.state / "history.json").write_text(json.dumps(history, indent=2), encoding="utf-8")
        (self.state / "settings.json").write_text(
            json.dumps({"historyRetention": 0, "autoCopyFile": False}, indent=2), encoding="utf-8"
        )
        self.counter = 0
        self.killed = False

    def _launch(self, tally: Tally):
        page = self.session.launch()
        wait_for_deferred_load(page)
        if self.killed:
            self._check_clean_start(page, tally)
        return page

    def _check_clean_start(self, page, tally: Tally) -> None:
        left = temporaries(self.data)
        if left:
            tally.note("left_over", f"{len(left)} temporaries after the start: {left[0].name}")
        unreadable = sorted(self.state.glob(f"*{UNREADABLE_MARK}*"))
        if unreadable:
            tally.note("torn", f"the start kept unreadable files aside: {unreadable[0].name}")
            for copy in unreadable:
                copy.unlink()
        text = page.execute_script("return document.body ? document.body.innerText : '';")
        if "Failed to load" in text:
            tally.note("torn", "the start reported a failed load")

    def _saved(self) -> dict[str, object]:
        """What the state files hold now, parsed; a file that does not parse maps to None. The
        log, as the app reads it (logs.json and its journal), is under "log"."""
        saved = {}
        for name in SHAPES:
            path = self.state / name
            if path.exists():
                saved[name] = read_json(path)
        saved["log"] = read_log(self.state)
        return saved

    def _act(self, page) -> float:
        """One change of the kind the user makes; answers the debounce before its save."""
        self.counter += 1
        choice = self.rng.randrange(3)
        if choice == 0:
            page.execute_script(
                f"{STATE_HANDLE}.updateSettings(arguments[0]);",
                {"maxConcurrency": self.rng.randint(1, 6), "notifications": self.rng.random() < 0.5},
            )
            return 0.5
        if choice == 1 and self.rng.random() < 0.5:
            page.execute_script(
                f"{STATE_HANDLE}.logLines(arguments[0]);", self.rng.randint(1, 60)
            )
            return 0.5
        if choice == 1:
            page.execute_script(
                f"{STATE_HANDLE}.addFinishedJob(arguments[0]);",
                f"https://media.example/watch?v=trial-{self.counter}",
            )
            return 1.0
        page.execute_script(
            f"{STATE_HANDLE}.addHistoryEntry(arguments[0]);",
            _history_entry(f"trial-{self.counter}", int(time.time() * 1000)),
        )
        return 0.5

    def run(self, tally: Tally, aim: bool | None = None) -> None:
        """One trial; `aim` asks for the kill the moment a write has begun (True) or at a random
        moment (False), where None leaves it to chance."""
        page = self._launch(tally)
        tally.trials += 1
        before = self._saved()
        pid = self.session.app_pid()
        # A few changes, each given a random part of its debounce; then, in half the trials, a kill
        # at a random moment around the last one's save, in the others one the moment a write has
        # begun.
        for _ in range(self.rng.randint(1, 4)):
            delay = self._act(page)
            time.sleep(self.rng.uniform(0.0, delay + 0.3))
        aimed = self.rng.random() >= 0.5 if aim is None else aim
        if aimed:
            # A busy machine can start the save seconds after its debounce.
            kill_when_writing(pid, self.state, delay + 5.0)
        else:
            time.sleep(max(0.0, self.rng.uniform(delay - 0.15, delay + 0.35)))
            kill_hard(pid)
        wait_until(lambda: _gone(pid), 10, "the killed app to go")
        self.killed = True
        self._forget_driver(page)
        if temporaries(self.data):
            tally.mid_write += 1
        self._check_after_kill(before, tally)

    def _forget_driver(self, page) -> None:
        try:
            page.quit()
        except Exception:
            pass
        if page in self.session._drivers:
            self.session._drivers.remove(page)

    def _check_journal(self, tally: Tally) -> None:
        """Every whole line of the log's journal parses: only the last, which a kill may have cut
        short while it was added, may not."""
        try:
            lines = (self.state / LOG_JOURNAL).read_text(encoding="utf-8").split("\n")[:-1]
        except FileNotFoundError:
            return
        for number, line in enumerate(lines, 1):
            try:
                json.loads(line)
            except ValueError:
                tally.note("torn", f"{LOG_JOURNAL} line {number} of {len(lines)} does not parse")
                return

    def _check_log(self, old: list, new: list | None, tally: Tally) -> None:
        """The log reads back holding every line saved before, but those its bound let go."""
        if new is None:
            tally.note("torn", "the log does not read back")
            return
        kept = {entry.get("id") for entry in new[-LOG_ENTRIES:] if isinstance(entry, dict)}
        old_ids = [entry.get("id") for entry in old[-LOG_ENTRIES:] if isinstance(entry, dict)]
        missing = [entry for entry in old_ids if entry not in kept]
        # Only the oldest may go, and only as new lines take their places.
        if missing and (missing != old_ids[: len(missing)] or len(new) < LOG_ENTRIES):
            tally.note("lost", f"the log lost {len(missing)} lines, e.g. {missing[0]}")

    def _check_after_kill(self, before: dict[str, object], tally: Tally) -> None:
        after = self._saved()
        self._check_journal(tally)
        if before["log"] is not None:
            self._check_log(before["log"], after["log"], tally)
        for name, old in before.items():
            if old is None or name == "log":
                continue
            new = after.get(name)
            path = self.state / name
            if not path.exists():
                tally.note("lost", f"{name} is gone")
            elif new is None or not isinstance(new, SHAPES[name]):
                tally.note("torn", f"{name} does not parse as before ({path.stat().st_size} bytes)")
            elif isinstance(old, dict) and not set(old) <= set(new):
                tally.note("lost", f"{name} lost members {sorted(set(old) - set(new))}")
            elif name != "logs.json" and isinstance(old, list):
                # Jobs and history only grow here; the log keeps its newest 1000 lines.
                ids = {item.get("id") for item in new if isinstance(item, dict)}
                missing = [item.get("id") for item in old if item.get("id") not in ids]
                if missing:
                    tally.note("lost", f"{name} lost {len(missing)} records, e.g. {missing[0]}")

    def finish(self, tally: Tally) -> None:
        """One more start after the last kill, for its checks."""
        if not self.killed:
            return
        page = self._launch(tally)
        self._forget_driver(page)


# -- the headless bridge ----------------------------------------------------------------------


def _digest(text: str) -> str:
    return hashlib.sha256(text.encode()).hexdigest()


class BridgeTrials:
    """Trials against quorvex-bridge writing state files of a private data folder."""

    FILES = ("settings.json", "downloads.json", "history.json")

    def __init__(self, binary: Path, root: Path, bus_address: str, rng: random.Random) -> None:
        self.binary = binary
        self.rng = rng
        self.data = root / "bridge-data" / IDENTIFIER
        self.state = self.data / "state"
        self.state.mkdir(parents=True, exist_ok=True)
        self.env = {
            key: value
            for key, value in os.environ.items()
            if not key.startswith(("DBUS_", "XDG_", "DISPLAY", "WAYLAND_"))
        }
        self.env.update(
            {
                "DBUS_SESSION_BUS_ADDRESS": bus_address,
                "XDG_DATA_HOME": str(root / "bridge-data"),
                "XDG_CONFIG_HOME": str(root / "bridge-config"),
                "HOME": str(root),
            }
        )
        # The content each file is known to hold for certain (its last acknowledged write).
        self.confirmed: dict[str, str] = {}
        self.killed = False
        self.counter = 0

    def _content(self, trial: int) -> str:
        self.counter += 1
        records = [
            {"id": f"{trial}-{self.counter}-{i}", "title": "x" * 180, "n": i}
            for i in range(self.rng.randint(2_000, 12_000))
        ]
        return json.dumps(records, indent=2)

    def _start(self) -> subprocess.Popen:
        return subprocess.Popen(
            [str(self.binary)],
            env=self.env,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )

    def _check_left_over(self, tally: Tally) -> None:
        left = temporaries(self.data)
        if left:
            tally.note("left_over", f"{len(left)} temporaries after the start: {left[0].name}")

    def run(self, tally: Tally, aim: bool | None = None) -> None:
        """One trial; `aim` as for the window's trials."""
        process = self._start()
        replies: dict[int, dict] = {}
        lock = threading.Lock()

        def read() -> None:
            for raw in process.stdout:
                message = json.loads(raw)
                if "id" in message:
                    with lock:
                        replies[message["id"]] = message

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        tally.trials += 1
        # The setup hook has run (and cleared old temporaries) once a first request is answered.
        process.stdin.write(b'{"id":0,"cmd":"startup_timings"}\n')
        process.stdin.flush()
        wait_until(lambda: 0 in replies, 20, "the bridge to answer")
        if self.killed:
            self._check_left_over(tally)

        sent: dict[int, tuple[str, str]] = {}
        # Half the kills come at a random moment, the others the moment a write has begun.
        catch_a_write = self.rng.random() < 0.5 if aim is None else aim
        deadline = time.monotonic() + (0.05 if catch_a_write else self.rng.uniform(0.05, 1.5))
        request_id = 0
        while time.monotonic() < deadline:
            request_id += 1
            name = self.rng.choice(self.FILES)
            text = self._content(tally.trials)
            sent[request_id] = (name, text)
            line = json.dumps(
                {
                    "id": request_id,
                    "cmd": "write_text_file",
                    "args": {"path": str(self.state / name), "contents": text},
                }
            )
            try:
                process.stdin.write(line.encode() + b"\n")
                process.stdin.flush()
            except BrokenPipeError:
                break
            time.sleep(self.rng.uniform(0.0, 0.05))
        if catch_a_write:
            kill_when_writing(process.pid, self.state, 5.0)
        else:
            kill_hard(process.pid)
        process.wait()
        reader.join(timeout=5)
        self.killed = True
        if temporaries(self.data):
            tally.mid_write += 1

        with lock:
            answered = dict(replies)
        for request, (name, text) in sorted(sent.items()):
            reply = answered.get(request)
            if reply is not None and not reply.get("ok"):
                tally.note("torn", f"write {request} of {name} failed: {reply.get('error')}")
        self._check(sent, answered, tally)

    def _check(self, sent: dict[int, tuple[str, str]], answered: dict[int, dict], tally: Tally):
        for name in self.FILES:
            path = self.state / name
            writes = [(request, text) for request, (file, text) in sorted(sent.items()) if file == name]
            acknowledged = [text for request, text in writes if answered.get(request, {}).get("ok")]
            old = acknowledged[-1] if acknowledged else self.confirmed.get(name)
            # Writes run one after another in the order sent: only those after the last
            # acknowledged one can be the new content.
            last_ack = max((r for r, _ in writes if answered.get(r, {}).get("ok")), default=0)
            in_flight = [text for request, text in writes if request > last_ack]
            allowed = {_digest(text) for text in in_flight}
            if old is not None:
                allowed.add(_digest(old))
            if not path.exists():
                if old is not None:
                    tally.note("lost", f"{name} is gone")
                continue
            content = path.read_bytes().decode("utf-8", errors="replace")
            if _digest(content) in allowed:
                self.confirmed[name] = content
                continue
            try:
                json.loads(content)
            except ValueError:
                tally.note("torn", f"{name} holds {len(content)} bytes that do not parse")
            else:
                tally.note("lost", f"{name} holds neither its old nor its new content")
            self.confirmed[name] = content

    def finish(self, tally: Tally) -> None:
        """One more start after the last kill, for its temporaries check."""
        if not self.killed:
            return
        self._start().communicate(b'{"id":0,"cmd":"startup_timings"}\n', timeout=30)
        self._check_left_over(tally)
