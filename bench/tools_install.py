"""Tool install benchmark: Quorvex installing FFmpeg from an ~80 MB .tar.xz on the release
stand-in, against `curl` downloading the same file plus `tar -xJf` unpacking it.

Each round (the two in alternating order) measures
  - end to end: Quorvex from sending `download_tools` until its answer (release description,
    checksum list, download, SHA-256 check, extraction and replacement); the baseline from
    starting curl until tar has finished;
  - progress events: "download-progress" events of the run, and the most in any one second;
  - memory: the bridge process's peak resident size (VmHWM) minus its resident size while idle
    before the call.
It prints the medians, the ratio Quorvex / baseline and the targets (≤ 1.2×, ≤ 10 events/s,
≤ 64 MiB above idle).

Run after scripts/build.sh with /usr/bin/python3 bench/tools_install.py [--rounds N]
"""

from __future__ import annotations

import argparse
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from bridge import Bridge  # noqa: E402
from release_standin import FFMPEG_REPO, ReleaseStandIn, publish_linux_tools  # noqa: E402

ARCHIVE_NAME = "ffmpeg-n7.1-latest-linux64-gpl-7.1.tar.xz"
TARGETS = {"ratio": 1.2, "events_per_second": 10, "memory_mib": 64}


def machine_code(size: int) -> bytes:
    """`size` bytes of this machine's shared libraries: content that xz compresses about as well
    as a static FFmpeg build."""
    chunks, total = [], 0
    for library in sorted(Path("/usr/lib/x86_64-linux-gnu").glob("*.so*")):
        if total >= size:
            break
        if library.is_file() and not library.is_symlink():
            data = library.read_bytes()
            chunks.append(data)
            total += len(data)
    if total < size:
        raise RuntimeError("not enough shared libraries to build the archive from")
    return b"".join(chunks)[:size]


def make_archive(folder: Path) -> bytes:
    """~80 MB of .tar.xz (xz -6): bin/ffmpeg and bin/ffprobe built from machine code."""
    tar_path = folder / "build.tar"
    code = machine_code(340 << 20)
    with tarfile.open(tar_path, "w") as archive:
        for name, start, size in (("ffmpeg", 0, 180 << 20), ("ffprobe", 180 << 20, 160 << 20)):
            payload = folder / name
            payload.write_bytes(code[start : start + size])
            archive.add(payload, arcname=f"ffmpeg-n7.1/bin/{name}")
            payload.unlink()
    subprocess.run(["xz", "-6", "-T4", "-f", str(tar_path)], check=True)
    xz_path = tar_path.with_suffix(".tar.xz")
    data = xz_path.read_bytes()
    xz_path.unlink()
    return data


def status_of(pid: int, field: str) -> int:
    """A kB figure of /proc/{pid}/status, in bytes."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) * 1024
    raise KeyError(field)


def bridge_pid(bridge: Bridge) -> int:
    """The quorvex-bridge process below dbus-run-session."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        for child in Path(f"/proc/{bridge.process.pid}/task").glob("*/children"):
            for pid in child.read_text().split():
                if Path(f"/proc/{pid}/exe").resolve().name == "quorvex-bridge":
                    return int(pid)
        time.sleep(0.05)
    raise RuntimeError("quorvex-bridge did not start")


def run_quorvex(standin: ReleaseStandIn, root: Path) -> dict:
    root.mkdir()
    bridge = Bridge(root, {**standin.env(), "PATH": "/usr/bin:/bin"})
    try:
        bridge.value("resolve_app_paths")
        pid = bridge_pid(bridge)
        idle = status_of(pid, "VmRSS")
        start = time.monotonic()
        batch = bridge.value("download_tools", {"tools": ["ffmpeg"], "channels": None}, timeout=600)
        seconds = time.monotonic() - start
        assert batch["allSucceeded"], batch
        peak = status_of(pid, "VmHWM")
        times = [event["at"] for event in bridge.timed_events("download-progress")]
        busiest = max(sum(1 for t in times if s <= t < s + 1) for s in times) if times else 0
        return {
            "seconds": seconds,
            "events": len(times),
            "busiest_second": busiest,
            "memory_mib": (peak - idle) / (1 << 20),
        }
    finally:
        bridge.close()


def run_baseline(url: str, root: Path) -> float:
    root.mkdir()
    start = time.monotonic()
    subprocess.run(["curl", "-sSfL", "-o", str(root / ARCHIVE_NAME), url], check=True)
    subprocess.run(["tar", "-xJf", str(root / ARCHIVE_NAME), "-C", str(root)], check=True)
    return time.monotonic() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=5)
    rounds = parser.parse_args().rounds

    with tempfile.TemporaryDirectory(prefix="quorvex-bench-") as temp:
        folder = Path(temp)
        print("making the archive...", flush=True)
        archive = make_archive(folder)
        standin = ReleaseStandIn()
        try:
            publish_linux_tools(standin)
            standin.publish(FFMPEG_REPO, "latest", {ARCHIVE_NAME: archive},
                            checksum_list="checksums.sha256")
            url = standin.base_url + standin.latest_download_path(FFMPEG_REPO, ARCHIVE_NAME)
            print(f"archive: {len(archive) / 1e6:.1f} MB", flush=True)
            quorvex, baseline = [], []
            for n in range(rounds):
                order = ("q", "b") if n % 2 == 0 else ("b", "q")
                for which in order:
                    if which == "q":
                        quorvex.append(run_quorvex(standin, folder / f"q{n}"))
                    else:
                        baseline.append(run_baseline(url, folder / f"b{n}"))
                print(f"round {n + 1}: quorvex {quorvex[-1]['seconds']:.2f} s, "
                      f"baseline {baseline[-1]:.2f} s", flush=True)
        finally:
            standin.close()

    median = lambda key: statistics.median(run[key] for run in quorvex)  # noqa: E731
    q_seconds, b_seconds = median("seconds"), statistics.median(baseline)
    print()
    print(f"median of {rounds}            quorvex    baseline   ratio   target")
    ratio = q_seconds / b_seconds
    print(f"end to end (s)         {q_seconds:8.2f}   {b_seconds:8.2f}   {ratio:5.2f}"
          f"   <= {TARGETS['ratio']}")
    print(f"progress events        {median('events'):8.0f}")
    print(f"busiest second         {median('busiest_second'):8.0f}"
          f"                     <= {TARGETS['events_per_second']}/s")
    print(f"peak above idle (MiB)  {median('memory_mib'):8.1f}"
          f"                     <= {TARGETS['memory_mib']}")


if __name__ == "__main__":
    main()
