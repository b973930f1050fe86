"""A stand-in for the release sources, served on 127.0.0.1 for the tests of tool installs, version
lookups and the application update.

One HTTP server plays every host the app asks: the GitHub web host (release downloads), the GitHub
REST API host (release descriptions), the FFmpeg build provider's version files and Deno's
download host. Point the app at it with `standin.env()`, which sets the host variables the app
reads (QUORVEX_GITHUB_URL, QUORVEX_GITHUB_API_URL, QUORVEX_FFMPEG_VERSION_URL, QUORVEX_DENO_URL).

Routes (GitHub-like):
  GET /repos/{owner}/{repo}/releases/latest          the newest release's description (JSON)
  GET /repos/{owner}/{repo}/releases/tags/{tag}      a release's description by tag
  GET /{owner}/{repo}/releases/latest/download/{asset}
        302 -> /{owner}/{repo}/releases/download/{tag}/{asset}
        302 -> /objects/{owner}/{repo}/{tag}/{asset}: the file, after the same two hops a real
        release download takes (`object_path()` names the last one, to script faults on it)
  GET /{owner}/{repo}/releases/download/{tag}/{asset}  (each asset's browser_download_url)
  GET any path given to `serve()`                     a plain file: version files and the like
Every answer carries CORS headers, and OPTIONS answers a preflight, so the web view's own fetches
work from app://localhost too.

Scripted faults, per path and per request number of that path (`fault()`): a status code, an
empty body, a connection dropped after N bytes of a full-length answer, a hang, a body that is
not JSON, and a chain of 11 redirects; `hold()` keeps a path's answers back until the test lets
them go. Every request is logged (`requests`, `requests_for()`).

Extending it: `publish()` any repository (the app's own releases, say, with a "sha256sums.txt"
checksum list), `serve()` any other file, `route()` a handler of your own for a path prefix. An
asset given as a path is streamed from disk, so release files of real size cost no memory.

The module also makes the fixtures these tests install: fake tools as shell scripts, ZIP and
tar.xz archives with any entry names (hostile ones included), real-sized .tar.xz archives made in
moments (`stored_tar_xz`), and `publish_linux_tools()`, which publishes every tool the way the
app's Linux release table expects it.
"""

from __future__ import annotations

import hashlib
import http.server
import io
import json
import socketserver
import shutil
import struct
import tarfile
import tempfile
import threading
import time
import zipfile
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import BinaryIO, Callable
from urllib.parse import urlsplit

import pytest

HOST_VARIABLES = (
    "QUORVEX_GITHUB_URL",
    "QUORVEX_GITHUB_API_URL",
    "QUORVEX_FFMPEG_VERSION_URL",
    "QUORVEX_DENO_URL",
)

# How long a "hang" fault holds its connection at most; the server's close ends it earlier.
HANG_LIMIT_SECONDS = 120
# The pause between the pieces of a "pace" fault.
PACE_SECONDS = 0.15


@dataclass
class Request:
    method: str
    path: str
    headers: dict[str, str]
    attempt: int  # the how-many-th request of this path, from 1
    at: float = field(default_factory=time.monotonic)


@dataclass
class Fault:
    """What a scripted path answers instead of its content.

    kind: "status" (answer `status` with a short text body), "empty" (200 with no body),
    "drop" (announce the full length, send `after` bytes, close), "hang" (answer nothing),
    "not_json" (200 with an HTML page), "redirects" (a chain of 11 redirects), "pace" (the real
    body in pieces of `after` bytes, PACE_SECONDS apart, so progress can be watched).
    with_length: whether "drop" and "pace" announce the body's length.
    attempts: the request numbers of the path it applies to (None: every request).
    """

    kind: str
    status: int = 500
    after: int = 0
    attempts: frozenset[int] | None = None
    with_length: bool = True

    def applies(self, attempt: int) -> bool:
        return self.attempts is None or attempt in self.attempts


# A release file: its bytes, or the path of a file on disk that is streamed when asked for.
Asset = bytes | Path


def asset_size(asset: Asset) -> int:
    return asset.stat().st_size if isinstance(asset, Path) else len(asset)


@dataclass
class Release:
    repo: str
    tag: str
    assets: dict[str, Asset]
    description: dict



class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class ReleaseStandIn:
    """The server and its script. Start with `ReleaseStandIn()`, end with `close()`."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._releases: dict[str, list[Release]] = {}  # repo -> releases, newest last
        self._latest_override: dict[str, bytes] = {}
        self._files: dict[str, tuple[bytes, str, bool]] = {}  # path -> body, type, with length
        self._faults: dict[str, list[Fault]] = {}
        self._routes: list[tuple[str, Callable]] = []
        self._gates: dict[str, threading.Event] = {}
        self._counts: dict[str, int] = {}
        self._closing = threading.Event()
        self.requests: list[Request] = []

        standin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args) -> None:
                pass

            def do_OPTIONS(self) -> None:  # noqa: N802 (the handler's naming)
                self.send_response(204)
                standin._cors(self)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self) -> None:  # noqa: N802
                standin._handle(self)

        self._server = _Server(("127.0.0.1", 0), Handler)
        self.port = self._server.server_address[1]
        self.base_url = f"http://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    # ---- scripting --------------------------------------------------------------------------

    def env(self) -> dict[str, str]:
        """The environment that points the app's release hosts here."""
        return {name: self.base_url for name in HOST_VARIABLES}

    def publish(
        self,
        repo: str,
        tag: str,
        assets: dict[str, Asset],
        checksum_list: str | None = None,
        extra: dict | None = None,
    ) -> dict:
        """Publishes a release as the repository's newest and answers its description.

        `checksum_list` names an extra asset listing "{sha256}  {name}" for every asset.
        `extra` adds or replaces fields of the description (html_url, a broken shape...).
        A tag published again (a rolling "latest" tag) answers with its newest release.
        """
        assets = dict(assets)
        if checksum_list:
            assets[checksum_list] = checksum_text(assets).encode()
        description = {
            "tag_name": tag,
            "html_url": f"{self.base_url}/{repo}/releases/tag/{tag}",
            "assets": [
                {
                    "name": name,
                    "size": asset_size(data),
                    "browser_download_url":
                        f"{self.base_url}/{repo}/releases/download/{tag}/{name}",
                }
                for name, data in assets.items()
            ],
        }
        description.update(extra or {})
        with self._lock:
            self._releases.setdefault(repo, []).append(Release(repo, tag, assets, description))
            self._latest_override.pop(repo, None)
        return description

    def set_latest_body(self, repo: str, body: bytes | str) -> None:
        """Answers the repository's latest-release request with this body as it is."""
        with self._lock:
            self._latest_override[repo] = body.encode() if isinstance(body, str) else body

    def serve(
        self,
        path: str,
        body: bytes | str,
        content_type: str = "text/plain",
        with_length: bool = True,
    ) -> None:
        """Serves a plain file at `path`; `with_length=False` sends no Content-Length."""
        data = body.encode() if isinstance(body, str) else body
        with self._lock:
            self._files[path] = (data, content_type, with_length)

    def fault(
        self,
        path: str,
        kind: str,
        *,
        status: int = 500,
        after: int = 0,
        attempts: set[int] | None = None,
        with_length: bool = True,
    ) -> None:
        """Makes `path` misbehave (see `Fault`); the first fault that applies wins."""
        with self._lock:
            self._faults.setdefault(path, []).append(
                Fault(kind, status, after, frozenset(attempts) if attempts else None, with_length)
            )

    def hold(self, path: str) -> threading.Event:
        """Answers requests of `path` only once the event answered is set (or the server
        closes), as a slow release host would."""
        gate = threading.Event()
        with self._lock:
            self._gates[path] = gate
        return gate

    def route(self, prefix: str, handler: Callable[[http.server.BaseHTTPRequestHandler], None]):
        """Hands every GET whose path starts with `prefix` to `handler` (before the built-ins)."""
        with self._lock:
            self._routes.append((prefix, handler))

    def requests_for(self, path: str) -> list[Request]:
        with self._lock:
            return [request for request in self.requests if request.path == path]

    def latest_download_path(self, repo: str, asset: str) -> str:
        return f"/{repo}/releases/latest/download/{asset}"

    def asset_path(self, repo: str, asset: str) -> str:
        """The browser_download_url path of an asset of the repository's newest release."""
        with self._lock:
            tag = self._releases[repo][-1].tag
        return f"/{repo}/releases/download/{tag}/{asset}"

    def object_path(self, repo: str, asset: str) -> str:
        """Where the download of an asset of the newest release finally lands."""
        with self._lock:
            tag = self._releases[repo][-1].tag
        return f"/objects/{repo}/{tag}/{asset}"

    def close(self) -> None:
        self._closing.set()
        for gate in self._gates.values():
            gate.set()
        self._server.shutdown()
        self._server.server_close()

    # ---- serving ----------------------------------------------------------------------------

    def _cors(self, handler) -> None:
        handler.send_header("Access-Control-Allow-Origin", "*")
        handler.send_header("Access-Control-Allow-Headers", "*")
        handler.send_header("Access-Control-Allow-Methods", "GET, OPTIONS")

    def _send(self, handler, status: int, body: Asset, content_type: str = "text/plain",
              with_length: bool = True, headers: dict[str, str] | None = None) -> None:
        handler.send_response(status)
        self._cors(handler)
        handler.send_header("Content-Type", content_type)
        for name, value in (headers or {}).items():
            handler.send_header(name, value)
        if with_length:
            handler.send_header("Content-Length", str(asset_size(body)))
        else:
            handler.send_header("Connection", "close")
            handler.close_connection = True
        handler.end_headers()
        if isinstance(body, Path):
            try:
                with open(body, "rb") as source:
                    shutil.copyfileobj(source, handler.wfile, 1 << 20)
            except (BrokenPipeError, ConnectionResetError):
                # The client gave up (a test's limit, say); nothing more to send.
                handler.close_connection = True
            return
        handler.wfile.write(body)

    def _redirect(self, handler, location: str) -> None:
        self._send(handler, 302, b"", headers={"Location": location})

    def _handle(self, handler) -> None:
        path = urlsplit(handler.path).path
        with self._lock:
            self._counts[path] = self._counts.get(path, 0) + 1
            attempt = self._counts[path]
            self.requests.append(Request("GET", path, dict(handler.headers.items()), attempt))
            fault = next((f for f in self._faults.get(path, []) if f.applies(attempt)), None)
            routes = list(self._routes)
            gate = self._gates.get(path)
        if gate:
            gate.wait(HANG_LIMIT_SECONDS)
        if fault and fault.kind not in ("drop", "pace"):
            self._answer_fault(handler, path, fault)
            return
        for prefix, custom in routes:
            if path.startswith(prefix):
                custom(handler)
                return
        found = self._resolve(path)
        if found is None:
            self._send(handler, 404, b"Not Found")
            return
        if isinstance(found, str):
            self._redirect(handler, found)
            return
        body, content_type, with_length = found
        if fault:
            self._send_in_pieces(handler, body, content_type, fault)
            return
        self._send(handler, 200, body, content_type, with_length)

    def _send_in_pieces(self, handler, body: bytes, content_type: str, fault: Fault) -> None:
        """A "drop" sends the first `after` bytes and hangs up; a "pace" sends them all."""
        handler.send_response(200)
        self._cors(handler)
        handler.send_header("Content-Type", content_type)
        if fault.with_length:
            handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Connection", "close")
        handler.end_headers()
        handler.close_connection = True
        if fault.kind == "drop":
            handler.wfile.write(body[: fault.after])
            return
        for start in range(0, len(body), max(fault.after, 1)):
            if start and self._closing.wait(PACE_SECONDS):
                return
            handler.wfile.write(body[start : start + fault.after])
            handler.wfile.flush()

    def _answer_fault(self, handler, path: str, fault: Fault) -> None:
        if fault.kind == "status":
            self._send(handler, fault.status, f"scripted status {fault.status}".encode())
        elif fault.kind == "empty":
            self._send(handler, 200, b"")
        elif fault.kind == "not_json":
            self._send(handler, 200, b"<html><body>not json</body></html>", "text/html")
        elif fault.kind == "hang":
            self._closing.wait(HANG_LIMIT_SECONDS)
            handler.close_connection = True
        elif fault.kind == "redirects":
            hop = int(handler.path.rsplit("hop=", 1)[1]) if "hop=" in handler.path else 0
            self._redirect(handler, f"{path}?hop={hop + 1}")
        else:
            raise ValueError(f"unknown fault kind {fault.kind!r}")

    def _resolve(self, path: str):
        """A body triple, a redirect target (str), or None."""
        with self._lock:
            if path in self._files:
                return self._files[path]
            if path.startswith("/objects/"):
                parts = path.split("/")[2:]
                for release in reversed(self._releases.get("/".join(parts[:2]), [])):
                    if len(parts) == 4 and release.tag == parts[2] and parts[3] in release.assets:
                        return (release.assets[parts[3]], "application/octet-stream", True)
                return None
            parts = path.strip("/").split("/")
            if len(parts) >= 5 and parts[0] == "repos" and parts[3] == "releases":
                repo = f"{parts[1]}/{parts[2]}"
                releases = self._releases.get(repo, [])
                if parts[4] == "latest" and len(parts) == 5:
                    if repo in self._latest_override:
                        return (self._latest_override[repo], "application/json", True)
                    if releases:
                        return (json.dumps(releases[-1].description).encode(),
                                "application/json", True)
                if parts[4] == "tags" and len(parts) == 6:
                    for release in reversed(releases):
                        if release.tag == parts[5]:
                            return (json.dumps(release.description).encode(),
                                    "application/json", True)
                return None
            if len(parts) == 6 and parts[2:5] == ["releases", "latest", "download"]:
                releases = self._releases.get(f"{parts[0]}/{parts[1]}", [])
                if releases and parts[5] in releases[-1].assets:
                    return f"/{parts[0]}/{parts[1]}/releases/download/{releases[-1].tag}/{parts[5]}"
                return None
            if len(parts) == 6 and parts[2:4] == ["releases", "download"]:
                for release in reversed(self._releases.get(f"{parts[0]}/{parts[1]}", [])):
                    if release.tag == parts[4] and parts[5] in release.assets:
                        return f"/objects/{parts[0]}/{parts[1]}/{parts[4]}/{parts[5]}"
            return None


@pytest.fixture
def release_standin():
    """A running stand-in, closed after the test."""
    standin = ReleaseStandIn()
    yield standin
    standin.close()


# ---- fixtures the tests install ------------------------------------------------------------


def sha256(data: Asset) -> str:
    if isinstance(data, Path):
        digest = hashlib.sha256()
        with open(data, "rb") as source:
            while piece := source.read(1 << 20):
                digest.update(piece)
        return digest.hexdigest()
    return hashlib.sha256(data).hexdigest()


def checksum_text(files: dict[str, Asset]) -> str:
    """A sha256sum-style list: "{digest}  {name}" per file."""
    return "".join(f"{sha256(data)}  {name}\n" for name, data in files.items())


def fake_tool(version_line: str, extra: str = "") -> bytes:
    """A shell script that prints `version_line` for any version option and runs `extra`."""
    return (
        "#!/bin/sh\n"
        'case "$1" in --version|-version|version) '
        f"echo '{version_line}'; exit 0;; esac\n{extra}\n"
    ).encode()


def zip_bytes(entries: list[tuple[str, bytes | None]]) -> bytes:
    """A ZIP holding the entries in order, names as given ("../x" included); None is a folder."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name if data is not None else name.rstrip("/") + "/")
            info.external_attr = (0o755 if data is not None else 0o40755) << 16
            archive.writestr(info, data or b"")
    return buffer.getvalue()


def tar_xz_bytes(entries: list[tuple[str, bytes | None]]) -> bytes:
    """A .tar.xz holding the entries in order, names as given; None is a folder."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:xz") as archive:
        for name, data in entries:
            info = tarfile.TarInfo(name)
            if data is None:
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
                archive.addfile(info)
            else:
                info.size = len(data)
                info.mode = 0o755
                archive.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def _xz_number(value: int) -> bytes:
    """The .xz format's variable-length integer: seven bits a byte, lowest first."""
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def _crc32(data: bytes) -> bytes:
    return struct.pack("<I", zlib.crc32(data))


def write_stored_xz(source: BinaryIO, target: BinaryIO) -> None:
    """Writes `source` as one .xz stream whose LZMA2 chunks are stored, not compressed: any xz
    reader takes it, it takes no time to make, and it is as large on the wire as what it holds."""
    flags = b"\x00\x01"  # CRC32 checks
    target.write(b"\xfd7zXZ\x00" + flags + _crc32(flags))
    # One LZMA2 filter with a 1 MiB dictionary, padded to a multiple of four with its CRC32.
    header = bytes([0x02, 0x00, 0x21, 0x01, 0x10]) + b"\x00" * 3
    header += _crc32(header)
    target.write(header)
    compressed = 0
    size = 0
    check = 0
    while chunk := source.read(1 << 16):
        # A stored chunk: 0x01 resets the dictionary (the first), 0x02 does not.
        control = 0x01 if size == 0 else 0x02
        target.write(bytes([control]) + struct.pack(">H", len(chunk) - 1) + chunk)
        compressed += 3 + len(chunk)
        size += len(chunk)
        check = zlib.crc32(chunk, check)
    target.write(b"\x00")
    compressed += 1
    target.write(b"\x00" * (-(len(header) + compressed) % 4) + struct.pack("<I", check))
    index = b"\x00" + _xz_number(1) + _xz_number(len(header) + compressed + 4) + _xz_number(size)
    index += b"\x00" * (-len(index) % 4)
    index += _crc32(index)
    target.write(index)
    backward = struct.pack("<I", len(index) // 4 - 1)
    target.write(_crc32(backward + flags) + backward + flags + b"YZ")


class _Zeros(io.RawIOBase):
    def readable(self) -> bool:
        return True

    def readinto(self, buffer) -> int:
        buffer[:] = bytes(len(buffer))
        return len(buffer)


def stored_tar_xz(path: Path, entries: list[tuple[str, bytes | int | None]]) -> Path:
    """Writes a .tar.xz at `path` holding the entries in order: bytes, a number of zero bytes
    (a large member made without holding it in memory), or None for a folder."""
    with tempfile.TemporaryFile() as tar_file:
        with tarfile.open(fileobj=tar_file, mode="w") as archive:
            for name, data in entries:
                info = tarfile.TarInfo(name)
                info.mode = 0o755
                if data is None:
                    info.type = tarfile.DIRTYPE
                    archive.addfile(info)
                elif isinstance(data, int):
                    info.size = data
                    archive.addfile(info, io.BufferedReader(_Zeros()))
                else:
                    info.size = len(data)
                    archive.addfile(info, io.BytesIO(data))
        tar_file.seek(0)
        with open(path, "wb") as target:
            write_stored_xz(tar_file, target)
    return path


YTDLP_REPO = "yt-dlp/yt-dlp"
YTDLP_NIGHTLY_REPO = "yt-dlp/yt-dlp-nightly-builds"
DENO_REPO = "denoland/deno"
DENO_ASSET = "deno-x86_64-unknown-linux-gnu.zip"
FFMPEG_REPO = "BtbN/FFmpeg-Builds"
ARIA2_REPO = "aria2/aria2"


def ffmpeg_archive(folder: str, version: str) -> bytes:
    """A static-build archive: {folder}/bin/ffmpeg, ffprobe and ffplay, plus docs."""
    return tar_xz_bytes(
        [
            (folder, None),
            (f"{folder}/bin", None),
            (f"{folder}/bin/ffmpeg", fake_tool(f"ffmpeg version {version} Copyright")),
            (f"{folder}/bin/ffprobe", fake_tool(f"ffprobe version {version} Copyright")),
            (f"{folder}/bin/ffplay", fake_tool(f"ffplay version {version} Copyright")),
            (f"{folder}/doc/ffmpeg.html", b"<html></html>"),
        ]
    )


def publish_linux_tools(
    standin: ReleaseStandIn,
    ytdlp: str = "2024.08.06",
    ytdlp_nightly: str = "2024.08.07.232713",
    deno: str = "2.1.4",
    ffmpeg_release: str = "7.1",
    ffmpeg_master: str = "N-118000-g0123456789",
    aria2: str = "release-1.37.0",
) -> None:
    """Publishes every tool as the app's Linux release table reads it, each with its checksums."""
    for repo, version in ((YTDLP_REPO, ytdlp), (YTDLP_NIGHTLY_REPO, ytdlp_nightly)):
        tool = fake_tool(version)
        standin.publish(repo, version, {"yt-dlp": tool, "yt-dlp_linux": tool},
                        checksum_list="SHA2-256SUMS")
    deno_zip = zip_bytes([("deno", fake_tool(f"deno {deno} (stable, release, x86_64)"))])
    standin.publish(
        DENO_REPO,
        f"v{deno}",
        {
            DENO_ASSET: deno_zip,
            f"{DENO_ASSET}.sha256sum": f"{sha256(deno_zip)}  {DENO_ASSET}\n".encode(),
        },
    )
    standin.serve("/release-latest.txt", f"v{deno}\n")
    master = "ffmpeg-master-latest-linux64-gpl"
    release = f"ffmpeg-n{ffmpeg_release}-latest-linux64-gpl-{ffmpeg_release}"
    standin.publish(
        FFMPEG_REPO,
        "latest",
        {
            f"{master}-shared.tar.xz": ffmpeg_archive(f"{master}-shared", "shared-build"),
            f"{master}.tar.xz": ffmpeg_archive(master, ffmpeg_master),
            "ffmpeg-n6.1-latest-linux64-gpl-6.1.tar.xz": ffmpeg_archive("old", "6.1"),
            f"{release}.tar.xz": ffmpeg_archive(release, ffmpeg_release),
            f"ffmpeg-n{ffmpeg_release}-latest-linux64-lgpl-{ffmpeg_release}.tar.xz":
                ffmpeg_archive("lgpl", "lgpl-build"),
        },
        checksum_list="checksums.sha256",
    )
    standin.serve("/ffmpeg/builds/release-version", f"{ffmpeg_release}\n")
    standin.serve("/ffmpeg/builds/git-version", f"{ffmpeg_master}\n")
    standin.publish(ARIA2_REPO, aria2, {"aria2-1.37.0-win-64bit-build1.zip": b"windows only"})
