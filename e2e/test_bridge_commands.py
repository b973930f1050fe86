"""Host commands through the headless bridge: the app's folders, text files, tools of the bin
folder (streamed and run to completion with a time bound) and the form post with its address
rules. Each test runs its own quorvex-bridge with a private data folder and session bus."""

import http.server
import socket
import threading
import time
from pathlib import Path

import pytest

from bridge import Bridge
from harness import wait_until


@pytest.fixture
def bridge(tmp_path):
    running = Bridge(tmp_path)
    yield running
    running.close()


def place_tool(bridge: Bridge, name: str, script: str) -> Path:
    """Puts an executable shell script into the bin folder."""
    bin_dir = bridge.app_data / "bin"
    bin_dir.mkdir(parents=True, exist_ok=True)
    tool = bin_dir / name
    tool.write_text("#!/bin/sh\n" + script)
    tool.chmod(0o755)
    return tool


def test_app_paths_are_created_and_text_files_round_trip(bridge, tmp_path):
    paths = bridge.value("resolve_app_paths")

    assert paths["dataDir"] == str(bridge.app_data)
    assert paths["isPortable"] is False
    for key in ("stateDir", "binDir", "thumbnailsDir", "archiveDir", "updatesDir", "cacheDir"):
        assert Path(paths[key]).parent in (bridge.app_data, bridge.app_data / "cache")
        assert Path(paths[key]).is_dir(), f"{key} should exist: {paths[key]}"
    assert Path(paths["ytdlpCacheDir"]).is_dir()

    target = Path(paths["stateDir"]) / "note.txt"
    text = "ünïcode ✓\nsecond line\n"
    assert bridge.value("write_text_file", {"path": str(target), "contents": text}) is None
    assert target.read_bytes() == text.encode()
    assert bridge.value("read_text_file", {"path": str(target)}) == text

    for cmd, args in (
        ("read_text_file", {"path": "relative/note.txt"}),
        ("write_text_file", {"path": "relative/note.txt", "contents": "x"}),
    ):
        reply = bridge.call(cmd, args)
        assert reply["ok"] is False
        assert reply["error"] == "Path is not absolute: relative/note.txt"
    assert not (Path.cwd() / "relative").exists()


def test_started_tool_streams_its_lines_and_exit_code(bridge):
    place_tool(bridge, "talker", 'echo "first $1"\necho "to stderr" >&2\necho second\nexit 3\n')

    pid = bridge.value(
        "start_app_bin_tool",
        {"sessionId": "s-1", "binaryName": "talker", "args": ["arg"], "env": None},
    )
    assert isinstance(pid, int) and pid > 0

    # Output and exit are watched by separate readers, so wait for all four events.
    stream = wait_until(
        lambda: len(bridge.events("app-bin-stream")) >= 4 and bridge.events("app-bin-stream"),
        10,
        "three lines and the closed event",
    )
    time.sleep(0.3)  # a duplicate or stray event would arrive within this time
    assert len(bridge.events("app-bin-stream")) == 4
    closed = [e for e in stream if e["kind"] == "closed"]
    assert closed == [{"sessionId": "s-1", "kind": "closed", "line": None, "code": 3}]
    stdout = [e["line"] for e in stream if e["kind"] == "stdout"]
    stderr = [e["line"] for e in stream if e["kind"] == "stderr"]
    assert stdout == ["first arg", "second"]
    assert stderr == ["to stderr"]
    assert all(e["sessionId"] == "s-1" for e in stream)

    missing = bridge.call(
        "start_app_bin_tool", {"sessionId": "s-2", "binaryName": "absent", "args": []}
    )
    assert missing["ok"] is False and missing["error"] == "App-managed binary not found: absent"


def _gone(pid: int) -> bool:
    try:
        state = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return state[state.rindex(")") + 2] in "ZX"


def test_run_with_time_bound_kills_tool_and_its_grandchild(bridge, tmp_path):
    pid_file = tmp_path / "grandchild.pid"
    place_tool(bridge, "sleeper", f'sleep 60 &\necho $! > "{pid_file}"\nwait\n')

    started = time.monotonic()
    reply = bridge.call(
        "run_app_bin_tool",
        {"binaryName": "sleeper", "args": [], "env": None, "timeoutMs": 700},
    )
    elapsed = time.monotonic() - started

    assert reply["ok"] is False and reply["error"] == "Timed out after 700ms"
    assert 0.6 < elapsed < 5
    grandchild = int(
        wait_until(lambda: pid_file.exists() and pid_file.read_text().strip(), 5, "its pid file")
    )
    wait_until(lambda: _gone(grandchild), 5, "the grandchild to be killed")

    # Without a bound the same command answers the tool's whole output and code.
    place_tool(bridge, "quick", 'echo out; echo err >&2; exit 5\n')
    result = bridge.value("run_app_bin_tool", {"binaryName": "quick", "args": [], "timeoutMs": 0})
    assert result == {"code": 5, "stdout": "out\n", "stderr": "err\n"}


class _FormHandler(http.server.BaseHTTPRequestHandler):
    received: list = []

    def do_POST(self):
        length = int(self.headers["Content-Length"])
        body = self.rfile.read(length).decode()
        type(self).received.append((self.path, self.headers["Content-Type"], body))
        answer = f"got {body}".encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


class _Trap:
    """A loopback listener used as the proxy for every address that is not this computer: it
    notes each connection and closes it at once, so nothing ever leaves the machine."""

    def __init__(self) -> None:
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(4)
        self.connections = 0
        threading.Thread(target=self._serve, daemon=True).start()

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.socket.getsockname()[1]}"

    def _serve(self) -> None:
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            self.connections += 1
            connection.close()


def test_form_post_reaches_loopback_and_plain_http_elsewhere_is_refused(tmp_path):
    _FormHandler.received = []
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _FormHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    trap = _Trap()
    proxies = {name: trap.url for name in ("http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY")}
    bridge = Bridge(tmp_path, {**proxies, "no_proxy": "127.0.0.1"})
    try:
        url = f"http://127.0.0.1:{server.server_address[1]}/form?x=1"
        answer = bridge.value("post_form_for_text", {"url": url, "body": "a=1&b=%C3%A9"})
        assert answer == "got a=1&b=%C3%A9"
        assert len(_FormHandler.received) == 1
        path, content_type, body = _FormHandler.received[0]
        assert path == "/form?x=1" and body == "a=1&b=%C3%A9"
        assert content_type.startswith("application/x-www-form-urlencoded")

        refused = bridge.call("post_form_for_text", {"url": "http://192.0.2.1/form", "body": "a=1"})
        assert refused["ok"] is False
        assert refused["error"] == (
            "Request failed: plain http is allowed only to this computer; use https"
        )
        assert trap.connections == 0, "the refused address must not be contacted"

        # The trap does see an address the rules let through (https), so its silence above
        # means no attempt was made.
        allowed = bridge.call("post_form_for_text", {"url": "https://192.0.2.1/form", "body": "a"})
        assert allowed["ok"] is False
        assert trap.connections == 1
        assert len(_FormHandler.received) == 1
    finally:
        bridge.close()
        server.shutdown()
        server.server_close()
        trap.socket.close()
