"""The local media site itself: what later suites rely on when they point real tools at it."""

import http.client
import socket
import subprocess
import urllib.error
import urllib.request

import pytest


def fetch(url: str, headers: dict | None = None, timeout: float = 5) -> tuple[int, dict, bytes]:
    request = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            return response.status, dict(response.headers), response.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


def test_serves_ranges_pages_and_a_request_log(media_site, media_dir):
    clip = (media_dir / "clip.mp4").read_bytes()
    status, headers, body = fetch(media_site.url("/media/clip.mp4"), {"Range": "bytes=100-"})
    assert (status, body) == (206, clip[100:])
    assert headers["Content-Range"] == f"bytes 100-{len(clip) - 1}/{len(clip)}"
    status, _, page = fetch(media_site.url("/pages/subtitles.html", "rate=1000000"))
    assert status == 200
    # Links in a page carry the page's options, so its media inherit them.
    assert f"{media_site.base_url}/x/rate=1000000/media/clip.en.vtt".encode() in page
    assert fetch(media_site.url("/pages/missing.html"))[0] == 404

    playlist = media_site.set_playlist("uploads", 1)
    assert fetch(playlist)[2].count(b"<video") == 1
    media_site.grow("uploads", 2)
    assert fetch(playlist)[2].count(b"<video") == 3
    ranged = media_site.requests_to("/media/clip.mp4")
    assert [r.range for r in ranged] == ["bytes=100-"] and ranged[0].status == 206


def test_serves_six_videos_on_a_page_and_split_streams(media_site, media_dir):
    from media_site import PART_COUNT, part_seconds

    page = fetch(media_site.url("/pages/playlist-six.html"))[2].decode()
    assert [f"/media/part{n}.mp4" in page for n in range(1, PART_COUNT + 1)] == [True] * 6
    assert page.count("<video") == PART_COUNT
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0"]
        + [str(media_dir / "part3.mp4")],
        capture_output=True,
        text=True,
        check=True,
        timeout=30,
    )
    assert abs(float(probe.stdout) - part_seconds(3)) < 0.2

    status, headers, master = fetch(media_site.url("/media/split.m3u8"))
    assert (status, headers["Content-Type"]) == (200, "application/vnd.apple.mpegurl")
    for rendition in ("split-video.m3u8", "split-audio.m3u8"):
        assert rendition.encode() in master
        listing = fetch(media_site.url(f"/media/{rendition}"))[2].decode()
        segments = [line for line in listing.splitlines() if line.endswith(".ts")]
        assert segments
        assert fetch(media_site.url(f"/media/{segments[0]}"))[1]["Content-Type"] == "video/mp2t"


@pytest.mark.parametrize(
    ("options", "headers", "expected_status", "expected_type"),
    [
        (("404",), {}, 404, "text/plain"),
        (("no-aria2",), {"Want-Digest": "SHA-256;q=1"}, 503, "text/plain"),
        (("no-aria2",), {}, 200, "video/mp4"),
        (("html",), {}, 200, "text/html; charset=utf-8"),
    ],
)
def test_answers_each_fault(media_site, options, headers, expected_status, expected_type):
    status, answer, _ = fetch(media_site.url("/media/clip.mp4", *options), headers)
    assert (status, answer["Content-Type"]) == (expected_status, expected_type)


def test_breaks_transfers_as_asked(media_site, media_dir):
    size = (media_dir / "clip.mp4").stat().st_size
    connection = http.client.HTTPConnection("127.0.0.1", media_site.port, timeout=5)
    connection.request("GET", "/x/reset/media/clip.mp4")
    response = connection.getresponse()
    received = 0
    broken = False
    try:
        while piece := response.read1(65536):
            received += len(piece)
    except (http.client.IncompleteRead, ConnectionResetError):
        broken = True
    assert broken and received <= size // 2
    connection.close()

    with pytest.raises(socket.timeout):
        fetch(media_site.url("/media/clip.mp4", "hang"), timeout=0.5)

    connection = http.client.HTTPConnection("127.0.0.1", media_site.port, timeout=1)
    connection.request("GET", "/x/stall/media/clip.mp4")
    response = connection.getresponse()
    assert response.read(64 * 1024) and response.length == size - 64 * 1024
    with pytest.raises(socket.timeout):
        response.read(1)
    connection.close()

    connection = http.client.HTTPConnection("127.0.0.1", media_site.port, timeout=5)
    connection.request("GET", "/x/endless/media/clip.mp4")
    response = connection.getresponse()
    assert response.getheader("Content-Length") is None
    assert len(response.read(5 * size)) == 5 * size
    connection.close()


@pytest.mark.parametrize(("headers", "cut"), [({"Want-Digest": "SHA-256;q=1"}, True), ({}, False)])
def test_cuts_aria2c_transfers_after_their_first_piece(media_site, media_dir, headers, cut):
    size = (media_dir / "clip.mp4").stat().st_size
    connection = http.client.HTTPConnection("127.0.0.1", media_site.port, timeout=5)
    connection.request(
        "GET", "/x/aria2-cut/media/clip.mp4", headers={"Range": "bytes=1000-", **headers}
    )
    response = connection.getresponse()
    received = b""
    try:
        while piece := response.read1(65536):
            received += piece
    except (http.client.IncompleteRead, ConnectionResetError):
        pass
    connection.close()
    expected = (media_dir / "clip.mp4").read_bytes()[1000 : 1000 + 64 * 1024 if cut else size]
    assert received == expected
