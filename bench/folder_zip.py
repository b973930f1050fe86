"""Folder ZIP benchmark: Quorvex's `export_collection_zip` packing 1,000 files of 1 MiB (1 GiB in
all) against Info-ZIP's `zip -6` packing the same files.

The files are media-like: mostly bytes Deflate cannot shrink, with a compressible stretch in each,
so both programs do the same work a folder of videos asks of them. Each round runs the two in
alternating order on warm files (the first round of each reads them into the page cache) and
times the whole command: Quorvex from sending the request to the headless bridge until its answer,
`zip` from its start to its exit. It prints each round, the medians, the throughput ratio
Quorvex / zip and the target (>= 0.8).

Run after scripts/build.sh with /usr/bin/python3 bench/folder_zip.py [--rounds N] [--files N]
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from bridge import Bridge  # noqa: E402

TARGET = 0.8
FILE_BYTES = 1 << 20


def make_files(folder: Path, count: int) -> list[str]:
    folder.mkdir(parents=True)
    paths = []
    for index in range(count):
        path = folder / f"clip-{index:04d}.mp4"
        # Seven eighths noise, one eighth a repeating pattern: roughly how a video file deflates.
        noise = os.urandom(FILE_BYTES - FILE_BYTES // 8)
        path.write_bytes(noise + bytes(range(256)) * (FILE_BYTES // 8 // 256))
        paths.append(str(path))
    return paths


def time_quorvex(bridge: Bridge, output: Path, files: list[str]) -> float:
    output.unlink(missing_ok=True)
    start = time.perf_counter()
    answer = bridge.value(
        "export_collection_zip", {"outputPath": str(output), "files": files}, timeout=900
    )
    elapsed = time.perf_counter() - start
    assert answer["added"] == len(files), answer
    return elapsed


def time_zip(output: Path, files: list[str]) -> float:
    output.unlink(missing_ok=True)
    start = time.perf_counter()
    subprocess.run(["zip", "-6", "-q", "-j", str(output), *files], check=True)
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--files", type=int, default=1000)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="quorvex-zip-bench-") as temp:
        root = Path(temp)
        files = make_files(root / "media", options.files)
        total_mib = options.files * FILE_BYTES / (1 << 20)
        bridge_root = root / "bridge"
        bridge_root.mkdir()
        bridge = Bridge(bridge_root)
        ours, theirs = [], []
        try:
            for round_number in range(1, options.rounds + 1):
                order = ["quorvex", "zip"] if round_number % 2 else ["zip", "quorvex"]
                for name in order:
                    if name == "quorvex":
                        ours.append(time_quorvex(bridge, root / "quorvex.zip", files))
                    else:
                        theirs.append(time_zip(root / "zip.zip", files))
                print(
                    f"round {round_number}: quorvex {ours[-1]:.2f} s "
                    f"({total_mib / ours[-1]:.0f} MiB/s), zip -6 {theirs[-1]:.2f} s "
                    f"({total_mib / theirs[-1]:.0f} MiB/s)"
                )
        finally:
            bridge.close()
        with zipfile.ZipFile(root / "quorvex.zip") as archive:
            assert archive.testzip() is None
            sizes = (root / "quorvex.zip").stat().st_size, (root / "zip.zip").stat().st_size

    ours_median, theirs_median = statistics.median(ours), statistics.median(theirs)
    ratio = theirs_median / ours_median
    print(f"\n{options.files} files, {total_mib:.0f} MiB, {options.rounds} rounds (medians)")
    print(f"  quorvex  {ours_median:6.2f} s  {total_mib / ours_median:6.0f} MiB/s  {sizes[0]} bytes")
    print(f"  zip -6   {theirs_median:6.2f} s  {total_mib / theirs_median:6.0f} MiB/s  {sizes[1]} bytes")
    print(f"  throughput ratio quorvex / zip: {ratio:.2f} (target >= {TARGET})")


if __name__ == "__main__":
    main()
