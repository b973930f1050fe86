"""The headless bridge (quorvex-bridge) as tests drive it: one process with a private data folder
and session bus; requests go in as JSON lines, replies and events come out."""

import json
import os
import subprocess
import threading
import time
from pathlib import Path

import pytest

from harness import app_binary, wait_until

IDENTIFIER = "com.tivon.quorvex"


def bridge_binary() -> Path:
    return app_binary().parent / "quorvex-bridge"


class Bridge:
    """One running quorvex-bridge: requests go in as JSON lines, replies and events come out."""

    def __init__(
        self, root: Path, extra_env: dict[str, str] | None = None, run_as: int | None = None
    ) -> None:
        """`run_as` starts the bridge under that user id (and group id), owning its folders."""
        binary = bridge_binary()
        if not os.access(binary, os.X_OK):
            pytest.fail(f"{binary} is not executable; build it beside the app")
        self.data_home = root / "data"
        home = root / "home"
        for folder in (self.data_home, home):
            folder.mkdir()
            if run_as is not None:
                os.chown(folder, run_as, run_as)
        env = {
            key: value
            for key, value in os.environ.items()
            if not key.startswith(("DBUS_", "XDG_", "DISPLAY", "WAYLAND_"))
            and key.lower() not in ("http_proxy", "https_proxy", "all_proxy", "no_proxy")
        }
        env.update({"HOME": str(home), "XDG_DATA_HOME": str(self.data_home), "LANG": "C.UTF-8"})
        env.update(extra_env or {})
        self._stderr = open(root / "bridge.stderr", "wb")
        user = [] if run_as is None else [
            "setpriv", f"--reuid={run_as}", f"--regid={run_as}", "--clear-groups", "--"]
        self.process = subprocess.Popen(
            [*user, "dbus-run-session", "--", str(binary)],
            env=env,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=self._stderr,
            start_new_session=True,
        )
        self._next_id = 0
        self._replies: dict[int, dict] = {}
        self._events: list[dict] = []
        self._lock = threading.Lock()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    @property
    def app_data(self) -> Path:
        return self.data_home / IDENTIFIER

    def _read(self) -> None:
        for raw in self.process.stdout:
            message = json.loads(raw)
            with self._lock:
                if "event" in message:
                    message["at"] = time.monotonic()
                    self._events.append(message)
                else:
                    self._replies[message["id"]] = message

    def call(self, cmd: str, args: dict | None = None, timeout: float = 15) -> dict:
        """Sends one request and returns its reply envelope."""
        self._next_id += 1
        request_id = self._next_id
        line = json.dumps({"id": request_id, "cmd": cmd, "args": args or {}}) + "\n"
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()

        def reply():
            with self._lock:
                return self._replies.pop(request_id, None)

        return wait_until(reply, timeout, f"the reply to {cmd}", interval=0.02)

    def value(self, cmd: str, args: dict | None = None, timeout: float = 15):
        reply = self.call(cmd, args, timeout)
        assert reply["ok"], f"{cmd} failed: {reply['error']}"
        return reply["value"]

    def events(self, name: str) -> list:
        with self._lock:
            return [item["payload"] for item in self._events if item["event"] == name]

    def timed_events(self, name: str) -> list[dict]:
        """The events' payloads with the monotonic time each arrived ("at")."""
        with self._lock:
            return [{**item["payload"], "at": item["at"]} for item in self._events
                    if item["event"] == name]

    def close(self) -> None:
        try:
            self.process.stdin.close()
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            os.killpg(self.process.pid, 9)
            self.process.wait()
        self._stderr.close()
