"""Managed tools through the headless bridge against the release stand-in: installs and updates
with their progress events, retries and checksums, hostile archives and release descriptions,
rollback and cleanup, updates in a system copy's folder, version lookups, system tools and pip,
the PATH entry and the yt-dlp cache. Each test runs its own quorvex-bridge with a private data
folder, a crafted PATH, and the release hosts pointed at the stand-in."""

from __future__ import annotations

import os
import shutil
import stat
import subprocess
import tempfile
import urllib.request
from pathlib import Path

import pytest

from bridge import Bridge
from release_standin import (
    ARIA2_REPO,
    DENO_ASSET,
    DENO_REPO,
    FFMPEG_REPO,
    YTDLP_NIGHTLY_REPO,
    YTDLP_REPO,
    checksum_text,
    fake_tool,
    ffmpeg_archive,
    publish_linux_tools,
    sha256,
    tar_xz_bytes,
    zip_bytes,
)

ARIA2_TEXT = (
    "aria2 publishes no Linux build to download. Install aria2 from your system's packages "
    "(for example: sudo apt install aria2); Quorvex then uses the system's aria2c."
)


def start_bridge(
    root: Path, standin, path_dirs: list[Path] = (), run_as: int | None = None, **env: str
) -> Bridge:
    root.mkdir(parents=True, exist_ok=True)
    search = [str(folder) for folder in path_dirs] + ["/usr/bin", "/bin"]
    return Bridge(root, {**standin.env(), "PATH": ":".join(search), **env}, run_as=run_as)


@pytest.fixture
def tools(tmp_path, release_standin):
    """A bridge whose release hosts are the stand-in, with every tool published."""
    publish_linux_tools(release_standin)
    running = start_bridge(tmp_path / "app", release_standin)
    yield running, release_standin
    running.close()


def bin_dir(bridge: Bridge) -> Path:
    return bridge.app_data / "bin"


def progress(bridge: Bridge, tool: str | None = None) -> list[tuple[str, float, str]]:
    return [
        (event["tool"], event["percentage"], event["status"])
        for event in bridge.events("download-progress")
        if tool is None or event["tool"] == tool
    ]


def install(bridge: Bridge, tools: list[str], channels: dict | None = None) -> dict:
    return bridge.value("download_tools", {"tools": tools, "channels": channels}, timeout=60)


def test_installs_every_tool_from_its_release_with_progress_and_checksums(tools):
    bridge, standin = tools
    batch = install(bridge, ["yt-dlp", "ffmpeg", "aria2", "deno", "yt-dlp", "YT-DLP"])

    assert list(batch) == ["results", "summary", "allSucceeded"]
    assert [list(result) for result in batch["results"]] == [["tool", "success", "message"]] * 5
    assert [(r["tool"], r["success"], r["message"]) for r in batch["results"]] == [
        ("yt-dlp", True, "Installed successfully"),
        ("ffmpeg", True, "Installed successfully"),
        ("aria2", False, ARIA2_TEXT),
        ("deno", True, "Installed successfully"),
        ("YT-DLP", False, "Unknown tool: YT-DLP"),
    ]
    assert batch["summary"] == "3 succeeded, 2 failed"
    assert batch["allSucceeded"] is False

    binaries = bin_dir(bridge)
    assert sorted(os.listdir(binaries)) == ["deno", "ffmpeg", "ffprobe", "yt-dlp"]
    for name in ("deno", "ffmpeg", "ffprobe", "yt-dlp"):
        assert stat.S_IMODE((binaries / name).stat().st_mode) == 0o755, name
    # The Python on this PATH runs the zipapp; FFmpeg is the newest release-branch build.
    assert (binaries / "yt-dlp").read_bytes() == fake_tool("2024.08.06")
    version = subprocess.run([binaries / "ffprobe", "-version"], capture_output=True, text=True)
    assert version.stdout.strip() == "ffprobe version 7.1 Copyright"
    assert b"deno 2.1.4" in (binaries / "deno").read_bytes()

    deno = progress(bridge, "deno")
    size = len(zip_bytes([("deno", fake_tool("deno 2.1.4 (stable, release, x86_64)"))]))
    assert deno[0] == ("deno", 0, f"Downloading 0.0 / {size / 1048576:.1f} MB...")
    assert deno[-6:] == [
        ("deno", 100, f"Downloading {size / 1048576:.1f} / {size / 1048576:.1f} MB..."),
        ("deno", 99, "Extracting deno..."),
        ("deno", 99, "Opening archive..."),
        ("deno", 99, "Scanning 1 files..."),
        ("deno", 99, "Extracting deno..."),
        ("deno", 100, "Extracted: deno"),
    ]
    assert progress(bridge, "ffmpeg")[-1] == ("ffmpeg", 100, "Extracted: ffmpeg, ffprobe")
    assert progress(bridge, "aria2") == []

    # Release downloads follow the web host's redirects to the file; every request says who asks.
    ytdlp_path = standin.latest_download_path(YTDLP_REPO, "yt-dlp")
    assert len(standin.requests_for(ytdlp_path)) == 1
    assert any(r.path.startswith("/objects/") for r in standin.requests)
    assert {r.headers.get("User-Agent") for r in standin.requests} == {"Quorvex/0.6.0"}
    described = standin.requests_for(f"/repos/{FFMPEG_REPO}/releases/latest")
    assert described[0].headers["Accept"] == "application/vnd.github+json"


def test_ffmpeg_events_follow_the_archive_steps(tools):
    bridge, _ = tools
    install(bridge, ["ffmpeg"])
    statuses = [status for _, _, status in progress(bridge, "ffmpeg")]
    assert statuses[-6:] == [
        "Extracting ffmpeg, ffprobe from tar.xz...",
        "Opening archive...",
        "Scanning 6 files...",
        "Extracting ffmpeg...",
        "Extracting ffprobe...",
        "Extracted: ffmpeg, ffprobe",
    ]
    assert not (bin_dir(bridge) / "ffmpeg-update.tar.xz").exists()
    assert not (bin_dir(bridge) / "ffplay").exists()


def test_updates_keep_the_previous_build_and_nightly_takes_the_nightly_source(tools):
    bridge, standin = tools
    install(bridge, ["yt-dlp", "ffmpeg"])
    standin.publish(YTDLP_REPO, "2024.09.01", {"yt-dlp": fake_tool("2024.09.01")},
                    checksum_list="SHA2-256SUMS")

    # The channel is compared exactly: "Nightly" is the stable track.
    install(bridge, ["yt-dlp"], {"yt-dlp": "Nightly", "aria2": "nightly"})
    binaries = bin_dir(bridge)
    assert (binaries / "yt-dlp").read_bytes() == fake_tool("2024.09.01")
    assert (binaries / "yt-dlp.old").read_bytes() == fake_tool("2024.08.06")

    batch = install(bridge, ["yt-dlp", "ffmpeg"], {"yt-dlp": "nightly", "ffmpeg": "nightly"})
    assert batch["allSucceeded"] is True and batch["summary"] == "2 tools completed successfully"
    assert (binaries / "yt-dlp").read_bytes() == fake_tool("2024.08.07.232713")
    assert (binaries / "yt-dlp.old").read_bytes() == fake_tool("2024.09.01")
    assert b"N-118000" in (binaries / "ffmpeg").read_bytes()
    assert b"7.1" in (binaries / "ffprobe.old").read_bytes()
    assert standin.requests_for(standin.latest_download_path(YTDLP_NIGHTLY_REPO, "yt-dlp"))
    assert sorted(os.listdir(binaries)) == [
        "ffmpeg", "ffmpeg.old", "ffprobe", "ffprobe.old", "yt-dlp", "yt-dlp.old"
    ]

    assert bridge.value("list_tool_backups", {"extraPaths": None}) in (
        ["yt-dlp", "ffmpeg"], ["ffmpeg", "yt-dlp"])
    rolled = bridge.value("rollback_tool", {"tool": "ffmpeg", "extraPaths": None})
    assert rolled == f"Rolled back: ffmpeg ({binaries}), ffprobe ({binaries})"
    assert b"7.1" in (binaries / "ffmpeg").read_bytes()
    again = bridge.call("rollback_tool", {"tool": "ffmpeg", "extraPaths": None})
    assert again == {"id": again["id"], "ok": False, "error": "No backups found for ffmpeg"}
    assert bridge.value("cleanup_all_backups", {"extraPaths": None}) == "Removed 1 backup file(s)"
    assert bridge.value("cleanup_bin_tools", {"tools": ["yt-dlp", "ffmpeg", "aria2", "deno"]}) == (
        "Removed 3 file(s) from bin")
    assert os.listdir(binaries) == []


def test_the_zipapp_needs_python_39(tmp_path, release_standin):
    publish_linux_tools(release_standin)
    fake_python = tmp_path / "fakebin"
    fake_python.mkdir()
    (fake_python / "python3").write_text("#!/bin/sh\necho 'Python 3.8.10'\n")
    (fake_python / "python3").chmod(0o755)
    release_standin.publish(YTDLP_REPO, "2024.10.01",
                            {"yt-dlp": fake_tool("zipapp"), "yt-dlp_linux": fake_tool("binary")},
                            checksum_list="SHA2-256SUMS")
    bridge = start_bridge(tmp_path / "app", release_standin, [fake_python])
    try:
        install(bridge, ["yt-dlp"])
        assert (bin_dir(bridge) / "yt-dlp").read_bytes() == fake_tool("binary")
    finally:
        bridge.close()


def test_three_attempts_then_the_third_failure_and_the_old_tool_stays(tools):
    bridge, standin = tools
    install(bridge, ["yt-dlp"])
    before = (bin_dir(bridge) / "yt-dlp").read_bytes()
    bridge._events.clear()
    path = standin.latest_download_path(YTDLP_REPO, "yt-dlp")
    standin.fault(path, "status", status=503, attempts={2, 3})
    standin.fault(path, "status", status=404, attempts={4})

    batch = install(bridge, ["yt-dlp"])
    assert batch["results"][0]["message"] == "Download failed with status: 404 Not Found"
    assert progress(bridge, "yt-dlp") == [
        ("yt-dlp", 0, "Retrying download (attempt 2/3)..."),
        ("yt-dlp", 0, "Retrying download (attempt 3/3)..."),
    ]
    assert len(standin.requests_for(path)) == 4
    assert (bin_dir(bridge) / "yt-dlp").read_bytes() == before
    assert sorted(os.listdir(bin_dir(bridge))) == ["yt-dlp"]


def test_a_dropped_transfer_is_retried_from_zero(tools):
    bridge, standin = tools
    object_size = len(fake_tool("2024.08.06"))
    path = standin.object_path(YTDLP_REPO, "yt-dlp")
    standin.fault(path, "drop", after=object_size // 2, attempts={1})
    empty = standin.object_path(DENO_REPO, DENO_ASSET)
    standin.fault(empty, "empty")

    batch = install(bridge, ["yt-dlp", "deno"])
    assert [r["success"] for r in batch["results"]] == [True, False]
    assert batch["results"][1]["message"] == "Downloaded file is empty"
    events = progress(bridge, "yt-dlp")
    retry = events.index(("yt-dlp", 0, "Retrying download (attempt 2/3)..."))
    assert events[retry + 1][1] == 0 and events[-1][1] == 100
    assert progress(bridge, "deno") == [
        ("deno", 0, "Retrying download (attempt 2/3)..."),
        ("deno", 0, "Retrying download (attempt 3/3)..."),
    ]
    assert sorted(os.listdir(bin_dir(bridge))) == ["yt-dlp"]


def test_progress_without_a_length_counts_mebibytes(tools):
    bridge, standin = tools
    mib = 1 << 20
    big = fake_tool("big") + b"#" * (int(3.5 * mib))
    standin.publish(YTDLP_REPO, "big", {"yt-dlp": big}, checksum_list="SHA2-256SUMS")
    standin.fault(standin.object_path(YTDLP_REPO, "yt-dlp"), "pace", after=mib // 2,
                  with_length=False)

    assert install(bridge, ["yt-dlp"])["allSucceeded"] is True
    events = progress(bridge, "yt-dlp")
    assert [percentage for _, percentage, _ in events] == [0] * len(events)
    sizes = [float(status.split()[1]) for _, _, status in events]
    assert [status for _, _, status in events] == [f"Downloading {s:.1f} MB..." for s in sizes]
    assert len(sizes) == 3 and sizes[0] >= 1.0
    assert all(later - earlier >= 1.0 for earlier, later in zip(sizes, sizes[1:]))
    assert (bin_dir(bridge) / "yt-dlp").read_bytes() == big


def test_a_checksum_mismatch_replaces_nothing(tools):
    bridge, standin = tools
    install(bridge, ["yt-dlp", "deno"])
    before = {name: (bin_dir(bridge) / name).read_bytes() for name in ("yt-dlp", "deno")}
    tampered = fake_tool("tampered")
    standin.publish(YTDLP_REPO, "2024.09.09", {
        "yt-dlp": tampered,
        "SHA2-256SUMS": checksum_text({"yt-dlp": b"what was published"}).encode(),
    })
    standin.publish(DENO_REPO, "v9", {DENO_ASSET: zip_bytes([("deno", tampered)]),
                                      f"{DENO_ASSET}.sha256sum": b"no digest here\n"})

    batch = install(bridge, ["yt-dlp", "deno"])
    ytdlp, deno = batch["results"]
    assert ytdlp["message"] == (
        f"Checksum mismatch for the yt-dlp download: the release publishes SHA-256 "
        f"{sha256(b'what was published')}, the file received has {sha256(tampered)}; "
        "nothing was replaced")
    sums = standin.base_url + standin.latest_download_path(DENO_REPO, f"{DENO_ASSET}.sha256sum")
    assert deno["message"] == f"The published checksums ({sums}) have no entry for {DENO_ASSET}"
    for name, content in before.items():
        assert (bin_dir(bridge) / name).read_bytes() == content
    assert sorted(os.listdir(bin_dir(bridge))) == ["deno", "yt-dlp"]


def sparse_tar_xz(tmp_path: Path) -> bytes:
    """A .tar.xz whose bin/ffmpeg is a 4 GiB sparse file (GNU tar keeps it small)."""
    source = tmp_path / "sparse" / "bin"
    source.mkdir(parents=True)
    with open(source / "ffmpeg", "wb") as handle:
        handle.truncate(4 << 30)
    archive = tmp_path / "sparse.tar.xz"
    subprocess.run(["tar", "--sparse", "-cJf", archive, "-C", tmp_path / "sparse", "bin"],
                   check=True)
    return archive.read_bytes()


def test_hostile_archives_fail_clearly_and_leave_the_old_tools(tools, tmp_path):
    bridge, standin = tools
    install(bridge, ["ffmpeg"])
    binaries = bin_dir(bridge)
    before = {name: (binaries / name).read_bytes() for name in ("ffmpeg", "ffprobe")}
    good = ffmpeg_archive("build", "8.0")
    cases = [
        (tar_xz_bytes([("../ffmpeg", b"evil"), ("../../ffprobe", b"evil")]),
         "None of the expected files (ffmpeg, ffprobe) were found in the archive"),
        (tar_xz_bytes([("bin/ffmpeg", b"new"), ("bin/ffprobe", b"")]),
         "Extracted file ffprobe is empty"),
        (good[: len(good) // 2], "archive:"),
        (sparse_tar_xz(tmp_path),
         "Failed to extract file ffmpeg: the entry is larger than 512 MiB"),
    ]
    for attempt, (archive, failure) in enumerate(cases):
        name = "ffmpeg-n8.0-latest-linux64-gpl-8.0.tar.xz"
        standin.publish(FFMPEG_REPO, "latest", {name: archive}, checksum_list="checksums.sha256")
        result = install(bridge, ["ffmpeg"])["results"][0]
        assert result["success"] is False
        assert failure in result["message"], result["message"]
        for binary, content in before.items():
            assert (binaries / binary).read_bytes() == content, failure
        # Only the archive stays behind (from the second run on with its previous copy as its
        # backup); no ".new" file, nothing outside the bin folder.
        leftovers = ["ffmpeg-update.tar.xz"] + (["ffmpeg-update.tar.xz.old"] if attempt else [])
        assert sorted(os.listdir(binaries)) == ["ffmpeg", *leftovers, "ffprobe"], failure
    assert not (binaries.parent / "ffmpeg").exists()
    assert bridge.value("cleanup_bin_tools", {"tools": ["ffmpeg"]}) == "Removed 2 file(s) from bin"
    assert os.listdir(binaries) == []


@pytest.mark.parametrize(
    "body, failure",
    [
        ('{"tag_name": "latest"}', "Missing assets in GitHub release response"),
        ('[{"assets": []}]', "Missing assets in GitHub release response"),
        ('{"assets": [1, "x", {"name": 5}]}',
         "No matching FFmpeg Linux build found in the GitHub release"),
        ("<html>", "Failed to parse JSON response: invalid JSON: "),
        ("[" * 100_000, "Failed to parse JSON response: JSON text nests deeper than 128 levels"),
    ],
)
def test_release_descriptions_of_the_wrong_shape(tools, body, failure):
    bridge, standin = tools
    standin.set_latest_body(FFMPEG_REPO, body)
    assert install(bridge, ["ffmpeg"])["results"][0]["message"].startswith(failure)
    assert os.listdir(bin_dir(bridge)) == []


def test_update_at_path_writes_only_where_the_tool_already_is(tools, tmp_path):
    bridge, _ = tools
    system = tmp_path / "system"
    system.mkdir()
    (system / "yt-dlp").write_bytes(fake_tool("2023.03.04"))
    (system / "yt-dlp").chmod(0o755)
    (tmp_path / "elsewhere").mkdir()

    def update(tool, dest):
        return bridge.call("update_tool_at_path",
                           {"tool": tool, "destDir": str(dest), "variant": None, "channel": None},
                           timeout=60)

    missing = tmp_path / "none"
    assert update("bogus", missing)["error"] == f"Directory does not exist: {missing}"
    assert update("bogus", system)["error"] == "Unknown tool: bogus"
    assert update("deno", system)["error"] == (
        f"Refusing to update deno in {system}: it is neither the app's bin folder nor a folder "
        "that holds deno")
    assert update("yt-dlp", tmp_path / "elsewhere")["error"].startswith("Refusing to update yt-dlp")
    assert os.listdir(tmp_path / "elsewhere") == []

    assert update("yt-dlp", system)["value"] == f"yt-dlp updated at {system}"
    assert (system / "yt-dlp").read_bytes() == fake_tool("2024.08.06")
    assert (system / "yt-dlp.old").read_bytes() == fake_tool("2023.03.04")
    extra = {"extraPaths": [str(system / "yt-dlp")]}
    assert bridge.value("list_tool_backups", extra) == ["yt-dlp"]
    assert bridge.value("list_tool_backups", {"extraPaths": None}) == []
    assert bridge.value("rollback_tool", {"tool": "yt-dlp", **extra}) == (
        f"Rolled back: yt-dlp ({system})")
    assert (system / "yt-dlp").read_bytes() == fake_tool("2023.03.04")
    assert sorted(os.listdir(system)) == ["yt-dlp"]

    bridge.value("resolve_app_paths")
    assert update("ffmpeg", bin_dir(bridge))["value"] == f"ffmpeg updated at {bin_dir(bridge)}"


def test_a_read_only_folder_fails_clearly_and_keeps_the_old_tool(tmp_path, release_standin):
    publish_linux_tools(release_standin)
    # Root writes into any folder: the bridge runs as an ordinary user so permissions count.
    user = 65534 if os.geteuid() == 0 else None
    root = Path(tempfile.mkdtemp(prefix="quorvex-readonly-"))
    try:
        root.chmod(0o755)
        system = root / "system"
        system.mkdir()
        (system / "yt-dlp").write_bytes(fake_tool("2023.03.04"))
        (system / "yt-dlp").chmod(0o755)
        system.chmod(0o555)
        app = root / "app"
        app.mkdir()
        bridge = start_bridge(app, release_standin, run_as=user)
        try:
            binaries = Path(bridge.value("resolve_app_paths")["binDir"])
            assert install(bridge, ["yt-dlp"])["allSucceeded"] is True
            binaries.chmod(0o555)
            release_standin.publish(YTDLP_REPO, "2024.09.01", {"yt-dlp": fake_tool("new")},
                                    checksum_list="SHA2-256SUMS")
            for folder in (binaries, system):
                reply = bridge.call("update_tool_at_path", {
                    "tool": "yt-dlp", "destDir": str(folder), "variant": None, "channel": None,
                }, timeout=60)
                assert reply["error"] == (
                    f"Failed to create {folder}/yt-dlp.new: Permission denied (os error 13)")
                assert os.listdir(folder) == ["yt-dlp"]
            assert (binaries / "yt-dlp").read_bytes() == fake_tool("2024.08.06")
            assert (system / "yt-dlp").read_bytes() == fake_tool("2023.03.04")
        finally:
            bridge.close()
    finally:
        for folder in root.rglob("*"):
            if folder.is_dir():
                folder.chmod(0o755)
        shutil.rmtree(root)


def lookup(bridge: Bridge, command: str, channel: str | None = None, with_channel=True) -> dict:
    args = {"channel": channel} if with_channel else {}
    return bridge.call(command, args, timeout=30)


def test_version_lookups_read_tags_and_version_files(tools):
    bridge, standin = tools
    standin.publish(ARIA2_REPO, "release-1.37.0", {})
    answers = {
        ("fetch_latest_ytdlp_version", None): "2024.08.06",
        ("fetch_latest_ytdlp_version", "Nightly"): "2024.08.06",
        ("fetch_latest_ytdlp_version", "nightly"): "2024.08.07.232713",
        ("fetch_latest_ffmpeg_version", None): "7.1",
        ("fetch_latest_ffmpeg_version", "nightly"): "N-118000-g0123456789",
    }
    for (command, channel), version in answers.items():
        assert lookup(bridge, command, channel)["value"] == version, (command, channel)
    assert lookup(bridge, "fetch_latest_aria2_version", with_channel=False)["value"] == "1.37.0"
    assert lookup(bridge, "fetch_latest_deno_version", with_channel=False)["value"] == "2.1.4"

    text_request = standin.requests_for("/release-latest.txt")[0]
    assert text_request.headers["Accept"] == "text/plain,*/*"
    assert text_request.headers["User-Agent"] == "Quorvex/0.6.0"

    standin.publish(ARIA2_REPO, "Release-1.37.0", {})
    standin.publish(YTDLP_REPO, " vv1.2 ", {})
    standin.serve("/ffmpeg/builds/release-version", "v7.1 essentials\n")
    assert lookup(bridge, "fetch_latest_aria2_version", with_channel=False)["value"] == (
        "Release-1.37.0")
    assert lookup(bridge, "fetch_latest_ytdlp_version")["value"] == "1.2"
    assert lookup(bridge, "fetch_latest_ffmpeg_version")["value"] == "v7.1"


@pytest.mark.parametrize(
    "script, failure",
    [
        (lambda s: s.fault(f"/repos/{YTDLP_REPO}/releases/latest", "status", status=403),
         "HTTP 403 Forbidden"),
        (lambda s: s.set_latest_body(YTDLP_REPO, '{"tag_name": "  "}'), "Missing tag_name"),
        (lambda s: s.set_latest_body(YTDLP_REPO, '{"tag_name": null}'), "Missing tag_name"),
        (lambda s: s.set_latest_body(YTDLP_REPO, '{"tag_name": "v../../x"}'),
         "Invalid tag_name in GitHub release response"),
        (lambda s: s.fault(f"/repos/{YTDLP_REPO}/releases/latest", "redirects"),
         "Request failed: Maximum (10) redirects followed"),
    ],
)
def test_version_lookup_failures(tools, script, failure):
    bridge, standin = tools
    script(standin)
    assert lookup(bridge, "fetch_latest_ytdlp_version")["error"] == failure


def test_an_empty_version_file_and_a_silent_host(tools):
    bridge, standin = tools
    standin.serve("/release-latest.txt", " \n\t\n")
    assert lookup(bridge, "fetch_latest_deno_version", with_channel=False)["error"] == (
        "Empty response")
    standin.fault("/ffmpeg/builds/release-version", "hang")
    reply = lookup(bridge, "fetch_latest_ffmpeg_version")
    assert reply["ok"] is False and "timed out" in reply["error"].lower(), reply


def test_system_tools_and_pip_upgrades_on_a_crafted_path(tmp_path, release_standin):
    fakebin = tmp_path / "fakebin"
    venv = tmp_path / "venv" / "bin"
    for folder in (fakebin, venv):
        folder.mkdir(parents=True)
    log = tmp_path / "pip.log"

    def script(path: Path, body: str) -> Path:
        path.write_text(f"#!/bin/sh\n{body}\n")
        path.chmod(0o755)
        return path

    script(fakebin / "yt-dlp", "echo fake")
    python = script(
        venv / "python3",
        f'echo "$0 $*" >> {log}\n[ -e {tmp_path}/refuse ] && '
        'echo "error: externally-managed-environment" >&2 && exit 1\nexit 0',
    )
    ytdlp = venv / "yt-dlp"
    ytdlp.write_text(f"#!{python}\nimport yt_dlp\n")
    bridge = start_bridge(tmp_path / "app", release_standin, [fakebin])
    try:
        found = bridge.value("resolve_system_tool_path", {"tool": "yt-dlp"})
        assert found == str(fakebin / "yt-dlp")
        assert bridge.value("resolve_system_tool_path", {"tool": "deno"}) is None
        assert bridge.call("resolve_system_tool_path", {"tool": "ffprobe"})["error"] == (
            "Unknown tool: ffprobe")

        assert bridge.value("upgrade_ytdlp_via_pip", {"systemPath": str(ytdlp)}) == (
            f"yt-dlp upgraded via {python} -m pip install --upgrade yt-dlp")
        assert log.read_text() == f"{python} -m pip install --upgrade yt-dlp\n"
        (tmp_path / "refuse").touch()
        assert bridge.call("upgrade_ytdlp_via_pip", {"systemPath": str(ytdlp)})["error"] == (
            f"pip upgrade failed: {python} failed: error: externally-managed-environment")
        assert "--break-system-packages" not in log.read_text()
        assert bridge.call("upgrade_ytdlp_via_pip", {"systemPath": None})["error"].startswith(
            "pip upgrade failed: no Python interpreter or pipx environment runs")
    finally:
        bridge.close()


def test_path_entry_and_cache_folders(tmp_path, release_standin):
    config = tmp_path / "config"
    cache = tmp_path / "cache"
    (cache / "yt-dlp" / "youtube-nsig").mkdir(parents=True)
    bridge = start_bridge(tmp_path / "app", release_standin,
                          XDG_CONFIG_HOME=str(config), XDG_CACHE_HOME=str(cache))
    try:
        binaries = bridge.value("resolve_app_paths")["binDir"]
        assert bridge.value("add_to_user_path") == "Added to User PATH"
        assert (config / "environment.d" / "60-quorvex.conf").read_text().splitlines()[1] == (
            f'PATH="${{PATH}}:{binaries}"')
        assert bridge.value("add_to_user_path") == "Already in User PATH"

        own = bridge.value("resolve_app_paths")["ytdlpCacheDir"]
        assert bridge.value("clear_ytdlp_cache") == (
            f"Cleared app cache ({own}); XDG cache ({cache / 'yt-dlp'})")
        assert os.path.isdir(own) and not (cache / "yt-dlp").exists()
    finally:
        bridge.close()


def test_the_standin_answers_the_web_views_cross_origin_requests(release_standin):
    publish_linux_tools(release_standin)
    url = release_standin.base_url + f"/repos/{YTDLP_REPO}/releases/latest"
    preflight = urllib.request.Request(url, method="OPTIONS",
                                       headers={"Origin": "app://localhost"})
    with urllib.request.urlopen(preflight) as answer:
        assert answer.status == 204
        assert answer.headers["Access-Control-Allow-Origin"] == "*"
    with urllib.request.urlopen(url) as answer:
        assert answer.headers["Access-Control-Allow-Origin"] == "*"
        assert answer.read().startswith(b'{"tag_name": "2024.08.06"')
    assert [r.path for r in release_standin.requests] == [f"/repos/{YTDLP_REPO}/releases/latest"]
