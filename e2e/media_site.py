"""A local media site for tests that run the real yt-dlp, ffmpeg and aria2c: an HTTP server on
127.0.0.1 with Range support, a request log, fault modes, and pages that yt-dlp's generic
extractor reads as a video, a playlist, a video with subtitles, one with chapters, one whose
streams yt-dlp merges, and a page of six short videos.

The media are made with ffmpeg when first needed and kept in a cache folder, so a test run makes
them once (`ensure_media`). Nothing binary is committed.

Routes (every path may start with an option prefix, see below):

    /media/clip.mp4          20 s 640x360 H.264 + AAC, "faststart"
    /media/clip2.mp4         the same length with another tone, for playlists
    /media/thumb.jpg         a frame of clip.mp4 (the pages' og:image)
    /media/clip.en.vtt       English subtitles for clip.mp4
    /media/blob.mp4?size=N   N bytes of a repeating pattern, served as video/mp4 (benchmarks)
    /media/blob.m3u8?size=N&count=C
                             an HLS media playlist of C fragments, each that blob of N bytes:
                             with N a multiple of 256, the stream is one blob of C * N bytes
    /media/part<n>.mp4       n = 1..6: n + 1 seconds of 320x180 H.264 + AAC
    /media/split.m3u8        an HLS master playlist of clip.mp4 with its video and its audio as
                             separate renditions (split-video.m3u8, split-audio.m3u8, *.ts), so
                             yt-dlp downloads two streams and merges them
    /pages/video.html        one <video> with og:title "Test clip" and og:image; this page,
                             subtitles, split and chapters take another title with ?title=T
    /pages/titled.html?title=T  the same with the title T (names from sites)
    /pages/authored.html?author=A&title=T&date=D
                             JSON-LD VideoObject of clip.mp4 named T ("Nice video" when not
                             given) whose author's name is A read as JSON, so a test chooses
                             the uploader's value and type (a text, a list, a number), uploaded
                             on D (an ISO date) when given
    /pages/undecodable.html  one <video> titled "Bad &#xDCFF; title": a reference to a lone
                             surrogate, which yt-dlp takes into the title as it is, so the title
                             cannot be written as UTF-8 (as a page's bytes that are not UTF-8 end)
    /pages/subtitles.html    the same with a <track kind="subtitles" srclang="en">
    /pages/chapters.html     JSON-LD VideoObject "Chaptered clip" with two hasPart clips
    /pages/playlist.html     two <video> tags: a playlist of two entries, "Two clips" or the
                             ?title= (then its og:title too, line breaks kept)
    /pages/playlist-six.html "Six clips": six <video> tags (part1.mp4 .. part6.mp4); the flat
                             listing's entries all carry the page's own link
    /pages/split.html        one <video> playing split.m3u8 (og:title "Split clip")
    /pages/nomedia.html      a page without media ("Unsupported URL")
    /signed/<route>?<query>  302 to /<route>?<query> with a relative Location: a signed link
                             whose token and signature the redirect carries on
    /playlists/<name>.html   a playlist page of the current size of <name> (set_playlist, grow)
    /downloadgram/<mode>/media
                             a stand-in for the Instagram download service (POST the form):
                             "carousel" answers two photos and a video, "single" one video,
                             "message" a JSON error; item links carry the request's options
    /status/<code>           answers that HTTP status with a short text body (a site's error:
                             404, 410, 500, ...), whatever follows the code
    anything else            404

Option prefix: "/x/<opt>,<opt>,.../<route>" applies options to that request; links inside a page
served with options carry the same prefix, so a page's media inherit them. Options:

    rate=<bytes/s>  send the body at about that rate (live progress, pause mid-download)
    404             answer 404 Not Found
    hang            accept the request and never answer
    stall           send the headers and the first 64 KiB, then nothing more
    held            send the headers and the first 64 KiB, then a byte a second until the test
                    calls `release()`, then the rest: a download that runs for as long as the test
                    needs it to (the trickle keeps the client's read from timing out)
    reset           send the headers and half of the body, then reset the connection
    html            serve the body with Content-Type text/html (a wrong content type)
    endless         the body's type without a length, bytes until the client goes away (with
                    "html", a page that never ends)
    no-aria2        503 for requests carrying aria2c's "Want-Digest" header
    aria2-cut       requests carrying aria2c's "Want-Digest" header get the headers and the first
                    64 KiB of what they asked for, then a reset: aria2c writes a piece of each
                    segment it opened and then gives up
    short           /media/clip.mp4 is the two-second part1.mp4: many downloads, little to convert

Control from another process (the TypeScript tests start the site with `python3 media_site.py`):
GET /__control/requests (the request log as JSON), POST /__control/playlist?name=N&count=C,
POST /__control/grow?name=N&by=K, POST /__control/reset (clears the log), POST /__control/release
and POST /__control/hold (`release()`, `hold()`).
"""

from __future__ import annotations

import base64
import html
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
from dataclasses import dataclass, field
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

STALL_BYTES = 64 * 1024
CHUNK = 16 * 1024

_MEDIA = {
    "clip.mp4": 440,
    "clip2.mp4": 660,
}

# The six videos of /pages/playlist-six.html: each a second longer than the one before, so a
# file tells by its length which entry it is.
PART_COUNT = 6


def part_seconds(number: int) -> int:
    """The length of /media/part<number>.mp4."""
    return number + 1


_HLS_MASTER = """#EXTM3U
#EXT-X-VERSION:3
#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="audio",NAME="Main",DEFAULT=YES,AUTOSELECT=YES,URI="split-audio.m3u8"
#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=640x360,CODECS="avc1.64001e,mp4a.40.2",AUDIO="audio"
split-video.m3u8
"""

_VTT = """WEBVTT

00:00:00.000 --> 00:00:05.000
Hello from the test clip

00:00:05.000 --> 00:00:10.000
Second line of subtitles
"""


def default_cache_dir() -> Path:
    """Where generated media are kept between runs: $QUORVEX_MEDIA_CACHE, else build/test-media."""
    configured = os.environ.get("QUORVEX_MEDIA_CACHE")
    if configured:
        return Path(configured)
    return Path(__file__).resolve().parent.parent / "build" / "test-media"


def _make(target: Path, argv: list[str]) -> None:
    # Written under a temporary name and renamed, so a run that was interrupted never leaves a
    # truncated file that later runs would take for finished.
    partial = target.with_name(f".partial-{os.getpid()}-{target.name}")
    subprocess.run(argv + [str(partial)], check=True, capture_output=True, timeout=120)
    os.replace(partial, target)


def ensure_media(cache_dir: Path | None = None) -> Path:
    """Makes the site's media files with ffmpeg unless the cache already holds them."""
    folder = cache_dir or default_cache_dir()
    folder.mkdir(parents=True, exist_ok=True)
    for name, tone in _MEDIA.items():
        target = folder / name
        if not target.exists():
            _make(
                target,
                ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi"]
                + ["-i", "testsrc=duration=20:size=640x360:rate=25", "-f", "lavfi"]
                + ["-i", f"sine=frequency={tone}:duration=20", "-c:v", "libx264"]
                + ["-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart"]
                + ["-f", "mp4"],
            )
    thumb = folder / "thumb.jpg"
    if not thumb.exists():
        _make(
            thumb,
            ["ffmpeg", "-loglevel", "error", "-y", "-ss", "2", "-i", str(folder / "clip.mp4")]
            + ["-frames:v", "1", "-f", "image2"],
        )
    vtt = folder / "clip.en.vtt"
    if not vtt.exists():
        vtt.write_text(_VTT)
    for number in range(1, PART_COUNT + 1):
        target = folder / f"part{number}.mp4"
        if not target.exists():
            seconds = part_seconds(number)
            _make(
                target,
                ["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi"]
                + ["-i", f"testsrc=duration={seconds}:size=320x180:rate=25", "-f", "lavfi"]
                + ["-i", f"sine=frequency={220 * number}:duration={seconds}", "-c:v", "libx264"]
                + ["-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart"]
                + ["-f", "mp4"],
            )
    if not (folder / "split.m3u8").exists():
        _make_split_hls(folder)
    return folder


def _make_split_hls(folder: Path) -> None:
    # The renditions and their segments are made in a folder of their own and moved in before
    # the master playlist, whose presence says that the whole set is there.
    work = folder / f".partial-{os.getpid()}-hls"
    work.mkdir(exist_ok=True)
    for kind, keep in (("video", "0:v"), ("audio", "0:a")):
        subprocess.run(
            ["ffmpeg", "-loglevel", "error", "-y", "-i", str(folder / "clip.mp4")]
            + ["-map", keep, "-c", "copy", "-f", "hls", "-hls_time", "4"]
            + ["-hls_playlist_type", "vod"]
            + ["-hls_segment_filename", str(work / f"split-{kind}%d.ts")]
            + [str(work / f"split-{kind}.m3u8")],
            check=True,
            capture_output=True,
            timeout=120,
        )
    for made in work.iterdir():
        os.replace(made, folder / made.name)
    work.rmdir()
    master = folder / f".partial-{os.getpid()}-split.m3u8"
    master.write_text(_HLS_MASTER)
    os.replace(master, folder / "split.m3u8")


@dataclass
class RequestRecord:
    method: str
    path: str
    headers: dict[str, str]
    status: int = 0

    @property
    def range(self) -> str | None:
        return self.headers.get("range")


@dataclass
class _Options:
    rate: int = 0
    faults: set[str] = field(default_factory=set)
    prefix: str = ""


def _split_options(path: str) -> tuple[_Options, str]:
    options = _Options()
    if not path.startswith("/x/"):
        return options, path
    head, _, rest = path[3:].partition("/")
    options.prefix = f"/x/{head}"
    for item in head.split(","):
        key, _, value = item.partition("=")
        if key == "rate" and value.isdigit():
            options.rate = int(value)
        elif key:
            options.faults.add(key)
    return options, "/" + rest


def _page(title: str, body: str, head: str = "") -> bytes:
    return (
        "<!DOCTYPE html><html><head><meta charset='utf-8'>"
        f"<title>{html.escape(title)}</title>{head}</head><body>{body}</body></html>"
    ).encode()


class MediaSite:
    """One server on 127.0.0.1. Use as a context manager, or `start()` and `stop()`."""

    def __init__(self, media_dir: Path | None = None) -> None:
        self.media_dir = ensure_media(media_dir)
        self.requests: list[RequestRecord] = []
        self._playlists: dict[str, int] = {}
        self._lock = threading.Lock()
        self._server: ThreadingHTTPServer | None = None
        self._thread: threading.Thread | None = None
        self._stopping = threading.Event()
        self._released = threading.Event()

    # -- life cycle -----------------------------------------------------------------------

    def __enter__(self) -> "MediaSite":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def start(self) -> str:
        site = self

        class Handler(_Handler):
            pass

        Handler.site = site
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self.base_url

    def stop(self) -> None:
        self._stopping.set()
        self._released.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    @property
    def port(self) -> int:
        assert self._server is not None, "the site is not running"
        return self._server.server_address[1]

    @property
    def base_url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    def url(self, route: str, *options: str) -> str:
        """The address of a route, with options ("rate=50000", "no-aria2", ...) when given."""
        prefix = f"/x/{','.join(options)}" if options else ""
        return f"{self.base_url}{prefix}{route}"

    # -- state ----------------------------------------------------------------------------

    def set_playlist(self, name: str, count: int) -> str:
        """Makes /playlists/<name>.html list `count` videos; answers its address."""
        with self._lock:
            self._playlists[name] = count
        return self.url(f"/playlists/{name}.html")

    def grow(self, name: str, by: int = 1) -> int:
        """Adds videos to a playlist page between two requests; answers the new size."""
        with self._lock:
            self._playlists[name] = self._playlists.get(name, 0) + by
            return self._playlists[name]

    def playlist_size(self, name: str) -> int | None:
        with self._lock:
            return self._playlists.get(name)

    def log(self, record: RequestRecord) -> None:
        with self._lock:
            self.requests.append(record)

    def requests_to(self, route: str) -> list[RequestRecord]:
        """Logged requests whose path (options and query removed) is `route`."""
        with self._lock:
            records = list(self.requests)
        return [r for r in records if _split_options(urlsplit(r.path).path)[1] == route]

    def clear_log(self) -> None:
        with self._lock:
            self.requests.clear()

    def release(self) -> None:
        """Lets every transfer of the "held" option go on, now and later."""
        self._released.set()

    def hold(self) -> None:
        """Holds the transfers of the "held" option again, as before the first `release()`."""
        self._released.clear()

    @property
    def stopping(self) -> threading.Event:
        return self._stopping

    @property
    def released(self) -> threading.Event:
        return self._released


class _Handler(BaseHTTPRequestHandler):
    site: MediaSite
    protocol_version = "HTTP/1.1"

    def log_message(self, format: str, *args: object) -> None:
        pass

    # -- dispatch -------------------------------------------------------------------------

    def do_HEAD(self) -> None:
        self._handle(send_body=False)

    def do_GET(self) -> None:
        self._handle(send_body=True)

    def do_POST(self) -> None:
        self._handle(send_body=True)

    def _handle(self, send_body: bool) -> None:
        record = RequestRecord(
            self.command, self.path, {k.lower(): v for k, v in self.headers.items()}
        )
        self.site.log(record)
        parts = urlsplit(self.path)
        query = parse_qs(parts.query)
        if parts.path.startswith("/__control/"):
            return self._control(parts.path, query, record)
        options, route = _split_options(parts.path)
        if "hang" in options.faults:
            record.status = -1
            self.close_connection = True
            self.site.stopping.wait()
            return
        if "404" in options.faults:
            return self._simple(record, HTTPStatus.NOT_FOUND, b"not found", send_body)
        if "no-aria2" in options.faults and "want-digest" in record.headers:
            return self._simple(
                record, HTTPStatus.SERVICE_UNAVAILABLE, b"no downloaders", send_body
            )
        if route.startswith("/status/"):
            return self._answer_status(record, route, send_body)
        if route.startswith("/signed/"):
            target = route[len("/signed") :] + (f"?{parts.query}" if parts.query else "")
            return self._redirect(record, f"{options.prefix}{target}")
        found = self._resolve(route, query, options)
        if found is None:
            return self._simple(record, HTTPStatus.NOT_FOUND, b"not found", send_body)
        body, content_type = found
        if "html" in options.faults:
            content_type = "text/html; charset=utf-8"
        if "endless" in options.faults:
            return self._endless(record, content_type, send_body)
        self._send_ranged(record, body, content_type, options, send_body)

    def _resolve(
        self, route: str, query: dict[str, list[str]], options: _Options
    ) -> tuple[bytes, str] | None:
        media = self.site.media_dir
        if route == "/media/blob.mp4":
            size = int(query.get("size", ["1048576"])[0])
            return _Blob(size), "video/mp4"
        if route == "/media/blob.m3u8":
            return _blob_playlist(query), "application/vnd.apple.mpegurl"
        if route.startswith("/media/"):
            name = route[len("/media/") :]
            if "short" in options.faults and name == "clip.mp4":
                name = "part1.mp4"
            path = media / name
            if "/" in name or not path.is_file() or name.startswith("."):
                return None
            types = {
                ".mp4": "video/mp4",
                ".jpg": "image/jpeg",
                ".vtt": "text/vtt",
                ".m3u8": "application/vnd.apple.mpegurl",
                ".ts": "video/mp2t",
            }
            return path.read_bytes(), types.get(path.suffix, "application/octet-stream")
        page = self._page(route, query, options)
        return (page, "text/html; charset=utf-8") if page is not None else None

    def _page(self, route: str, query: dict[str, list[str]], options: _Options) -> bytes | None:
        base = f"{self.site.base_url}{options.prefix}"

        def video(name: str = "clip.mp4", track: bool = False, kind: str = "video/mp4") -> str:
            extra = (
                "<track kind='subtitles' srclang='en' label='English' "
                f"src='{base}/media/clip.en.vtt'>"
                if track
                else ""
            )
            return (
                f"<video controls poster='{base}/media/thumb.jpg'>"
                f"<source src='{base}/media/{name}' type='{kind}'>{extra}</video>"
            )

        # Any page may be given the title a site names its media by ("?title=").
        def titled(default: str) -> str:
            return query.get("title", [default])[0]

        def og(title: str) -> str:
            return (
                f"<meta property='og:title' content='{html.escape(title)}'>"
                f"<meta property='og:image' content='{base}/media/thumb.jpg'>"
            )

        if route == "/pages/video.html":
            return _page(titled("Test clip"), video(), og(titled("Test clip")))
        if route == "/pages/titled.html":
            title = query.get("title", ["Test clip"])[0]
            meta = f"<meta property='og:title' content='{html.escape(title)}'>"
            return _page(title, video(), meta)
        if route == "/pages/undecodable.html":
            title = "Bad &#xDCFF; title"
            meta = f"<meta property='og:title' content='{title}'>"
            return (
                "<!DOCTYPE html><html><head><meta charset='utf-8'>"
                f"<title>{title}</title>{meta}</head><body>{video()}</body></html>"
            ).encode()
        if route == "/pages/subtitles.html":
            return _page(titled("Test clip"), video(track=True), og(titled("Test clip")))
        if route == "/pages/authored.html":
            title = query.get("title", ["Nice video"])[0]
            data = {
                "@context": "https://schema.org",
                "@type": "VideoObject",
                "name": title,
                "author": {"@type": "Person", "name": json.loads(query.get("author", ['""'])[0])},
                "contentUrl": f"{base}/media/clip.mp4",
                "duration": "PT20S",
            }
            if "date" in query:
                data["uploadDate"] = query["date"][0]
            script = f"<script type='application/ld+json'>{json.dumps(data)}</script>"
            return _page(title, "", script)
        if route == "/pages/playlist.html":
            # A title given is the page's og:title too, which yt-dlp takes as it is, line breaks
            # and all.
            meta = f"<meta property='og:title' content='{html.escape(titled(''))}'>"
            videos = video("clip.mp4") + video("clip2.mp4")
            return _page(titled("Two clips"), videos, meta if "title" in query else "")
        if route == "/pages/playlist-six.html":
            parts = "".join(video(f"part{n}.mp4") for n in range(1, PART_COUNT + 1))
            return _page("Six clips", parts)
        if route == "/pages/split.html":
            split = video("split.m3u8", kind="application/x-mpegURL")
            return _page(titled("Split clip"), split, og(titled("Split clip")))
        if route == "/pages/nomedia.html":
            return _page("Nothing here", "<p>No media on this page.</p>")
        if route == "/pages/chapters.html":
            data = {
                "@context": "https://schema.org",
                "@type": "VideoObject",
                "name": titled("Chaptered clip"),
                "contentUrl": f"{base}/media/clip.mp4",
                "thumbnailUrl": f"{base}/media/thumb.jpg",
                "duration": "PT20S",
                "hasPart": [
                    {"@type": "Clip", "name": "Intro", "startOffset": 0, "endOffset": 8},
                    {"@type": "Clip", "name": "Main", "startOffset": 8, "endOffset": 20},
                ],
            }
            script = f"<script type='application/ld+json'>{json.dumps(data)}</script>"
            return _page(titled("Chaptered clip"), "", script)
        if route.startswith("/downloadgram/") and route.endswith("/media"):
            return _service_answer(route.split("/")[2], base)
        if route.startswith("/playlists/") and route.endswith(".html"):
            name = route[len("/playlists/") : -len(".html")]
            count = self.site.playlist_size(name)
            if count is None:
                return None
            videos = "".join(video("clip.mp4" if i % 2 == 0 else "clip2.mp4") for i in range(count))
            return _page(f"Playlist {name}", videos)
        return None

    # -- answers --------------------------------------------------------------------------

    def _answer_status(self, record: RequestRecord, route: str, send_body: bool):
        code = route.split("/")[2]
        try:
            status = HTTPStatus(int(code))
        except ValueError:
            status = HTTPStatus.NOT_FOUND
        return self._simple(record, status, status.phrase.encode(), send_body)

    def _simple(self, record: RequestRecord, status: HTTPStatus, body: bytes, send_body: bool):
        record.status = status.value
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def _redirect(self, record: RequestRecord, location: str) -> None:
        record.status = HTTPStatus.FOUND.value
        self.send_response(HTTPStatus.FOUND)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _send_ranged(
        self,
        record: RequestRecord,
        body: "bytes | _Blob",
        content_type: str,
        options: _Options,
        send_body: bool,
    ) -> None:
        size = len(body)
        start, end = 0, size - 1
        status = HTTPStatus.OK
        wanted = record.range
        if wanted and wanted.startswith("bytes=") and "," not in wanted:
            first, _, last = wanted[6:].partition("-")
            try:
                if first:
                    start = int(first)
                    end = min(int(last), size - 1) if last else size - 1
                else:
                    start = max(0, size - int(last))
                status = HTTPStatus.PARTIAL_CONTENT
            except ValueError:
                status = HTTPStatus.OK
            if status == HTTPStatus.PARTIAL_CONTENT and (start >= size or start > end):
                record.status = HTTPStatus.REQUESTED_RANGE_NOT_SATISFIABLE.value
                self.send_response(HTTPStatus.REQUESTED_RANGE_NOT_SATISFIABLE)
                self.send_header("Content-Range", f"bytes */{size}")
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        record.status = status.value
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if status == HTTPStatus.PARTIAL_CONTENT:
            self.send_header("Content-Range", f"bytes {start}-{end}/{size}")
        self.end_headers()
        if not send_body:
            return
        limit = end + 1
        cut = "aria2-cut" in options.faults and "want-digest" in record.headers
        if cut:
            limit = min(limit, start + STALL_BYTES)
        elif "reset" in options.faults:
            limit = start + (end - start + 1) // 2
        elif "stall" in options.faults:
            limit = min(limit, start + STALL_BYTES)
        try:
            if "held" in options.faults:
                position = min(limit, start + STALL_BYTES)
                self._write_paced(body, start, position, options.rate)
                while position < limit and not self.site.released.wait(1.0):
                    self._write_paced(body, position, position + 1, 0)
                    position += 1
                start = position
            self._write_paced(body, start, limit, options.rate)
        except (BrokenPipeError, ConnectionResetError):
            return
        if "reset" in options.faults or cut:
            # SO_LINGER with a zero time makes close() send a reset instead of an orderly end;
            # closing here, before the server's own shutdown, keeps a FIN from going first.
            self.connection.setsockopt(
                socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0)
            )
            self.close_connection = True
            self.connection.close()
        elif "stall" in options.faults:
            self.close_connection = True
            self.site.stopping.wait()

    def _write_paced(self, body: "bytes | _Blob", start: int, limit: int, rate: int) -> None:
        began = time.monotonic()
        sent = 0
        position = start
        # Unpaced bodies go in large pieces, so the server is not what limits a transfer.
        chunk = CHUNK if rate > 0 else 16 * CHUNK
        while position < limit and not self.site.stopping.is_set():
            piece = body[position : min(limit, position + chunk)]
            self.wfile.write(piece)
            position += len(piece)
            sent += len(piece)
            if rate > 0:
                ahead = sent / rate - (time.monotonic() - began)
                if ahead > 0:
                    time.sleep(ahead)

    def _endless(self, record: RequestRecord, content_type: str, send_body: bool) -> None:
        record.status = HTTPStatus.OK.value
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", content_type)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if not send_body:
            return
        piece = bytes(range(256)) * 256
        if content_type.startswith("text/html"):
            # yt-dlp reads a body that looks like a page whole, before it looks for media in it.
            self.wfile.write(b"<!DOCTYPE html><html><head><title>Endless</title></head><body>")
            piece = b"<p>" + b"endless " * 8187 + b"</p>\n"
        try:
            while not self.site.stopping.is_set():
                self.wfile.write(piece)
        except (BrokenPipeError, ConnectionResetError):
            return

    def _control(self, path: str, query: dict[str, list[str]], record: RequestRecord) -> None:
        first = lambda key, default="": query.get(key, [default])[0]  # noqa: E731
        if path == "/__control/requests":
            with self.site._lock:
                answer = [
                    {"method": r.method, "path": r.path, "headers": r.headers, "status": r.status}
                    for r in self.site.requests
                    if not urlsplit(r.path).path.startswith("/__control/")
                ]
        elif path == "/__control/playlist":
            answer = {"url": self.site.set_playlist(first("name"), int(first("count", "0")))}
        elif path == "/__control/grow":
            answer = {"count": self.site.grow(first("name"), int(first("by", "1")))}
        elif path == "/__control/reset":
            self.site.clear_log()
            answer = {}
        elif path == "/__control/release":
            self.site.release()
            answer = {}
        elif path == "/__control/hold":
            self.site.hold()
            answer = {}
        else:
            return self._simple(record, HTTPStatus.NOT_FOUND, b"unknown control", True)
        body = json.dumps(answer).encode()
        record.status = 200
        self.send_response(HTTPStatus.OK)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def _service_item(base: str, media: str, kind: str) -> str:
    """One result block of the download service, its link carrying a token that names the
    original media address."""
    payload = json.dumps({"filename": media, "url": f"https://scontent.cdninstagram.com/v/{media}"})
    token = base64.urlsafe_b64encode(payload.encode()).decode().rstrip("=")
    icon = "fa fa-video-camera" if kind == "video" else "fa fa-photo"
    return (
        "<div class='download-items'><div class='format-icon'>"
        f"<i class='{icon}'></i></div><img src='{base}/media/thumb.jpg'>"
        f"<a href='{base}/media/{media}?token=head.{token}.sig'>Download</a></div>"
    )


def _service_answer(mode: str, base: str) -> bytes | None:
    if mode == "message":
        return json.dumps({"message": "Service busy"}).encode()
    items = {
        "carousel": [("thumb.jpg", "image"), ("thumb.jpg", "image"), ("clip.mp4", "video")],
        "single": [("clip.mp4", "video")],
    }.get(mode)
    if items is None:
        return None
    blocks = "".join(_service_item(base, media, kind) for media, kind in items)
    # The service answers a script that fills the page with the result blocks.
    return f"document.getElementById('results').innerHTML={json.dumps(blocks)};".encode()


def _blob_playlist(query: dict[str, list[str]]) -> bytes:
    """An HLS media playlist of `count` fragments, each the blob of `size` bytes."""
    size = int(query.get("size", ["1048576"])[0])
    count = int(query.get("count", ["2"])[0])
    lines = ["#EXTM3U", "#EXT-X-VERSION:3", "#EXT-X-TARGETDURATION:4"]
    lines.append("#EXT-X-PLAYLIST-TYPE:VOD")
    for number in range(count):
        lines += ["#EXTINF:4.0,", f"blob.mp4?size={size}&fragment={number}"]
    return ("\n".join([*lines, "#EXT-X-ENDLIST", ""])).encode()


class _Blob:
    """A long body of a repeating pattern, produced on demand instead of held in memory."""

    _PATTERN = bytes(range(256)) * 256

    def __init__(self, size: int) -> None:
        self._size = size

    def __len__(self) -> int:
        return self._size

    def __getitem__(self, piece: slice) -> bytes:
        start, stop = piece.start or 0, min(piece.stop, self._size)
        if stop <= start:
            return b""
        pattern = self._PATTERN
        offset = start % len(pattern)
        out = bytearray()
        while len(out) < stop - start:
            out += pattern[offset:]
            offset = 0
        return bytes(out[: stop - start])


def main() -> None:
    """Serves until standard input closes; prints {"baseUrl": ...} as the first line."""
    cache = Path(sys.argv[1]) if len(sys.argv) > 1 else None
    with MediaSite(cache) as site:
        print(json.dumps({"baseUrl": site.base_url, "mediaDir": str(site.media_dir)}), flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    main()
