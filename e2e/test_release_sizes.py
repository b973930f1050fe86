"""Release files of real size through the headless bridge against the release stand-in: an 80 MiB
FFmpeg build installs and a 120 MiB AppImage update verifies, both far past the limit of answers
the host holds in memory. The files are made once per test run, cheaply: a .tar.xz whose chunks
are stored rather than compressed, and a sparse AppImage."""

from __future__ import annotations

import stat
import subprocess
from pathlib import Path

import pytest

from bridge import Bridge
from release_standin import FFMPEG_REPO, fake_tool, publish_linux_tools, sha256, stored_tar_xz

MIB = 1 << 20
FFMPEG_ASSET = "ffmpeg-n7.1-latest-linux64-gpl-7.1.tar.xz"
APP_REPO = "tivon/quorvex"
IMAGE_ASSET = "Quorvex-Lite-v0.7.0-linux-x64.AppImage"


@pytest.fixture(scope="session")
def real_sized_releases(tmp_path_factory) -> tuple[Path, Path]:
    """An 80 MiB FFmpeg-like build and a 120 MiB AppImage-like update, made once."""
    folder = tmp_path_factory.mktemp("releases")
    build = FFMPEG_ASSET.removesuffix(".tar.xz")
    archive = stored_tar_xz(
        folder / FFMPEG_ASSET,
        [
            (build, None),
            (f"{build}/lib", None),
            # Most of a real build is its libraries, which the install reads through to reach the
            # programs after them.
            (f"{build}/lib/libavcodec.a", 80 * MIB),
            (f"{build}/bin", None),
            (f"{build}/bin/ffmpeg", fake_tool("ffmpeg version 7.1 Copyright")),
            (f"{build}/bin/ffprobe", fake_tool("ffprobe version 7.1 Copyright")),
        ],
    )
    image = folder / IMAGE_ASSET
    with open(image, "wb") as handle:
        # An ELF file with the AppImage mark, then a hole: 120 MiB on the wire, little on disk.
        handle.write(b"\x7fELF\x02\x01\x01\x00AI\x02")
        handle.truncate(120 * MIB)
    return archive, image


@pytest.fixture
def bridge(tmp_path, release_standin):
    root = tmp_path / "app"
    root.mkdir()
    running = Bridge(root, {**release_standin.env(), "PATH": "/usr/bin:/bin"})
    yield running
    running.close()


def test_a_real_sized_ffmpeg_build_installs(bridge, release_standin, real_sized_releases):
    archive, _ = real_sized_releases
    publish_linux_tools(release_standin)
    release_standin.publish(
        FFMPEG_REPO, "latest", {FFMPEG_ASSET: archive}, checksum_list="checksums.sha256"
    )
    batch = bridge.value("download_tools", {"tools": ["ffmpeg"], "channels": None}, timeout=240)
    assert batch["results"] == [
        {"tool": "ffmpeg", "success": True, "message": "Installed successfully"}
    ]
    ffprobe = bridge.app_data / "bin" / "ffprobe"
    version = subprocess.run([ffprobe, "-version"], capture_output=True, text=True, timeout=10)
    assert version.stdout.strip() == "ffprobe version 7.1 Copyright"

    size = f"{archive.stat().st_size / MIB:.1f}"
    assert size == "80.0"
    statuses = [event["status"] for event in bridge.events("download-progress")]
    assert f"Downloading {size} / {size} MB..." in statuses
    assert statuses[-1] == "Extracted: ffmpeg, ffprobe"
    served = release_standin.object_path(FFMPEG_REPO, FFMPEG_ASSET)
    assert len(release_standin.requests_for(served)) == 1


def test_a_real_sized_appimage_update_verifies(bridge, release_standin, real_sized_releases):
    _, image = real_sized_releases
    description = release_standin.publish(
        APP_REPO, "v0.7.0", {IMAGE_ASSET: image}, checksum_list="sha256sums.txt"
    )
    addresses = {asset["name"]: asset["browser_download_url"] for asset in description["assets"]}
    dest = bridge.app_data / "updates" / "Quorvex-update.AppImage"
    saved = bridge.value(
        "download_and_verify_app_update",
        {
            "url": addresses[IMAGE_ASSET],
            "dest": str(dest),
            "checksumUrl": addresses["sha256sums.txt"],
            "assetName": IMAGE_ASSET,
        },
        timeout=240,
    )
    assert saved == str(dest)
    assert dest.stat().st_size == 120 * MIB
    assert sha256(dest) == sha256(image)
    assert stat.S_IMODE(dest.stat().st_mode) == 0o755
    assert not dest.with_name(dest.name + ".new").exists()
