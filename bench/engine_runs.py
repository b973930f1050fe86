"""Download-engine benchmark in the real app.

1. Throughput: the app downloads a 1 GiB file from the loopback media site through its own engine
   (a job started as the Downloads screen starts one: the host starts yt-dlp, every output line
   travels to the page, is parsed and reflected in the job), and bare yt-dlp downloads the same
   file with the same argument list (only the folder differs). The app's figure is the yt-dlp run
   of the job, from its command line to its exit, as the job's log records them. Ratio = bare
   time / app time (target >= 0.97). The job is started through the engine handle that the page
   offers under automation, so no metadata probe of a launch link competes with the download.
   The argument list is the one yt-dlp received: the app finds a small shell script first on its
   PATH that keeps its arguments and then becomes the real yt-dlp (the log's command line is
   quoted for reading, not for taking apart again: an empty argument or a backslash does not
   survive that).
2. CPU: host and web process of the app while a yt-dlp on PATH prints 10 progress lines per second,
   against the same app idle, both over the same window. Target: <= 1 % of one core more.

Run with /usr/bin/python3 (Debian's selenium) after scripts/build.sh:
    /usr/bin/python3 bench/engine_runs.py [--rounds N] [--size-mib N] [--window S]
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path
from shlex import quote

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "e2e"))

from harness import (  # noqa: E402
    Session,
    call,
    descendants,
    read_log,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
)
from media_site import MediaSite  # noqa: E402

THROUGHPUT_TARGET = 0.97
CPU_TARGET_PERCENT = 1.0
APP_PROCESSES = ("quorvex", "WebKitWebProces", "WebKitNetworkPr")

# Prints 10 progress marker lines a second for a while, as yt-dlp does with the engine's
# template; every other run (the metadata probes) ends at once.
FAKE_YT_DLP = """#!/usr/bin/python3
import json, sys, time
if "--progress-template" not in sys.argv:
    print("{}" if "--dump-single-json" in sys.argv else "", flush=True)
    sys.exit(0 if "--dump-single-json" in sys.argv else 1)
# The app reads only live lines that begin with the word it made for the run, which its
# progress template carries.
start = "download:__QUORVEX_PROGRESS__:"
template = [a for a in sys.argv if a.startswith(start)][-1]
marker = "__QUORVEX_PROGRESS__:" + template[len(start):].split(":")[0] + ":"
for i in range(%d):
    percent = "%%5.1f%%%%" %% (i * 100 / %d)
    fields = ["downloading", percent, "1.00MiB/s", "00:%%02d" %% (59 - i %% 60), None, "clip.mp4"]
    print(marker + json.dumps(fields), flush=True)
    time.sleep(0.1)
"""


@contextmanager
def progress_yt_dlp(seconds: float) -> Iterator[dict[str, str]]:
    """The environment of an app whose yt-dlp is `FAKE_YT_DLP`, printing its lines for
    `seconds`; the stand-in goes when the block ends."""
    folder = Path(tempfile.mkdtemp(prefix="quorvex-fake-tools-"))
    lines = int(seconds * 10)
    fake = folder / "yt-dlp"
    fake.write_text(FAKE_YT_DLP % (lines, lines))
    fake.chmod(0o755)
    try:
        yield {"PATH": f"{folder}:{os.environ['PATH']}"}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


# Stands first on the app's PATH in the throughput half: keeps the arguments of every run, one
# file each, NUL-separated so that empty arguments and backslashes arrive as they were, then
# becomes the real yt-dlp (exec: the app's process is yt-dlp itself, as without it).
RECORDING_YT_DLP = """#!/bin/sh
printf '%%s\\0' "$@" >%s/$$.args
exec %s "$@"
"""


def recording_yt_dlp(folder: Path, real: str) -> Path:
    """Writes the recording yt-dlp into `folder`; answers the folder its runs are recorded in."""
    runs = folder / "runs"
    runs.mkdir(parents=True)
    script = folder / "yt-dlp"
    script.write_text(RECORDING_YT_DLP % (quote(str(runs)), quote(real)))
    script.chmod(0o755)
    return runs


def prepare(session: Session, folder: Path):
    """Starts the app with `folder` as its download folder; answers its state folder and page."""
    state = state_dir(session)
    folder.mkdir(parents=True, exist_ok=True)
    settings = {"defaultDownloadDir": str(folder), "autoCopyFile": False, "notifications": False}
    (state / "settings.json").write_text(json.dumps(settings), encoding="utf-8")
    page = session.launch()
    wait_for_text(page, "Quorvex")
    wait_for_deferred_load(page)
    return state, page


def start_job(page, url: str) -> str:
    return page.execute_script("return window.__quorvexEngine.start(arguments[0]);", url)


def job_of(page, job_id: str) -> dict:
    return page.execute_script("return window.__quorvexEngine.job(arguments[0]);", job_id)


def stamp(entry: dict) -> float:
    return datetime.fromisoformat(entry["timestamp"].replace("Z", "+00:00")).timestamp()


def recorded_args(runs: Path, url: str) -> list[str]:
    """The arguments of the one recorded yt-dlp run that downloaded `url`."""
    downloads = []
    for record in runs.glob("*.args"):
        args = record.read_bytes().decode().split("\0")[:-1]
        if url in args and "-o" in args:
            downloads.append(args)
    if len(downloads) != 1:
        raise RuntimeError(f"expected one recorded yt-dlp download of {url}, found {len(downloads)}")
    return downloads[0]


def app_download(page, state: Path, runs: Path, url: str) -> tuple[float, list[str]]:
    """Runs one job through the app; answers the seconds of its yt-dlp run and its arguments."""
    for record in runs.glob("*.args"):
        record.unlink()
    job_id = start_job(page, url)
    job = wait_until(
        lambda: (lambda j: j if j["status"] in ("Done", "Failed") else None)(job_of(page, job_id)),
        600,
        "the app's download to end",
        interval=0.2,
    )
    if job["status"] != "Done":
        raise RuntimeError(f"the app's download failed: {job['statusDetail']}")

    def timed():
        entries = [e for e in read_log(state) or [] if e.get("jobId") == job_id]
        start = next((e for e in entries if e["message"].startswith("Executing Command:")), None)
        end = next((e for e in entries if e["message"] == "Process finished with code 0"), None)
        return (start, end) if start and end else None

    start, end = wait_until(timed, 10, "the job's log lines in logs.json")
    Path(job["outputPath"]).unlink(missing_ok=True)
    return stamp(end) - stamp(start), recorded_args(runs, url)


def bare_download(real: str, argv: list[str], folder: Path, env: dict[str, str]) -> float:
    folder.mkdir(parents=True, exist_ok=True)
    args = list(argv)
    at = args.index("-o")
    args[at + 1] = str(folder / Path(args[at + 1]).name)
    began = time.monotonic()
    # In a session of its own, as the app's run is: with the kernel's automatic grouping of
    # sessions, a run in the benchmark's terminal session shares one CPU share with everything
    # else started from that terminal, which on a busy machine slowed it several times over.
    subprocess.run(
        [real, *args], env=env, stdout=subprocess.DEVNULL, check=True, start_new_session=True
    )
    elapsed = time.monotonic() - began
    shutil.rmtree(folder, ignore_errors=True)
    return elapsed


def throughput(site: MediaSite, rounds: int, size_mib: int) -> None:
    url = site.url(f"/media/blob.mp4?size={size_mib * 1024 * 1024}")
    real = shutil.which("yt-dlp")
    if real is None:
        raise RuntimeError("yt-dlp is not installed (scripts/setup.sh installs it)")
    tools = Path(tempfile.mkdtemp(prefix="quorvex-bench-tools-"))
    app_times, bare_times = [], []
    try:
        runs = recording_yt_dlp(tools, real)
        with Session(extra_env={"PATH": f"{tools}:{os.environ['PATH']}"}) as session:
            work = Path(tempfile.mkdtemp(prefix="quorvex-bench-", dir=session.home))
            state, page = prepare(session, work / "app")
            for n in range(rounds):
                app_seconds, argv = app_download(page, state, runs, url)
                bare_seconds = bare_download(real, argv, work / "bare", session.env)
                app_times.append(app_seconds)
                bare_times.append(bare_seconds)
                print(f"  round {n + 1}: app {app_seconds:6.2f} s   bare yt-dlp {bare_seconds:6.2f} s")
    finally:
        shutil.rmtree(tools, ignore_errors=True)
    app, bare = statistics.median(app_times), statistics.median(bare_times)
    ratio = bare / app
    mib = size_mib
    print(f"throughput, median of {rounds}: app {mib / app:7.1f} MiB/s", end="")
    print(f"   bare {mib / bare:7.1f} MiB/s")
    verdict = "met" if ratio >= THROUGHPUT_TARGET else "missed"
    print(f"  ratio app/bare {ratio:.3f}  (target >= {THROUGHPUT_TARGET}: {verdict})")


def cpu_ticks(root: int) -> int:
    total = 0
    for pid in [root, *descendants(root)]:
        try:
            stat = Path(f"/proc/{pid}/stat").read_text()
        except OSError:
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        if not name.startswith(APP_PROCESSES):
            continue
        fields = stat[stat.rindex(")") + 2 :].split()
        total += int(fields[11]) + int(fields[12])
    return total


def cpu_share(root: int, seconds: float) -> float:
    """Percent of one core the app's processes used over the next `seconds`."""
    before, began = cpu_ticks(root), time.monotonic()
    time.sleep(seconds)
    used = (cpu_ticks(root) - before) / os.sysconf("SC_CLK_TCK")
    return 100 * used / (time.monotonic() - began)


def cpu(window: float) -> None:
    with progress_yt_dlp(window + 10) as env:
        with Session(extra_env=env) as session:
            _, page = prepare(session, session.home / "Videos")
            app = session.app_pid()
            # Start-up work (tool detection, the deferred load) must be over first, or it would
            # count as idle and hide part of the engine's cost.
            time.sleep(5)
            idle = cpu_share(app, window)
            # The same line stream with nobody in the page listening: what the host and WebKit
            # spend to carry 10 events a second, before any work of the engine. The stand-in
            # prints under a transfer's template as the engine writes it, and ends at once
            # without one.
            spawned = call(
                page,
                "plugin:shell|spawn",
                {
                    "program": "yt-dlp",
                    "args": ["--progress-template", "download:__QUORVEX_PROGRESS__:bench:"],
                    "options": {"env": None, "encoding": "raw"},
                    "channel": "bench",
                },
            )
            assert spawned.get("ok"), spawned
            time.sleep(2)
            carried = cpu_share(app, window)
            # It prints on past its window; left running, its events would be counted again in
            # the engine's window.
            ended = call(page, "plugin:shell|kill", {"pid": spawned["value"]})
            assert ended.get("ok"), ended
            job_id = start_job(page, "http://127.0.0.1:9/stream.mp4")
            wait_until(lambda: job_of(page, job_id)["progress"] > 0, 30, "progress lines")
            time.sleep(2)
            busy = cpu_share(app, window)
    extra = busy - idle
    verdict = "met" if extra <= CPU_TARGET_PERCENT else "missed"
    print(f"cpu of host + web process over {window:.0f} s, percent of one core:")
    print(f"  idle {idle:.2f}   events carried, no engine {carried:.2f}", end="")
    print(f"   engine at 10 lines/s {busy:.2f}")
    print(f"  engine above idle {extra:.2f}  (target <= {CPU_TARGET_PERCENT}: {verdict})")
    print(f"  engine above the bare event stream {busy - carried:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--size-mib", type=int, default=1024)
    parser.add_argument("--window", type=float, default=20)
    options = parser.parse_args()
    with MediaSite() as site:
        throughput(site, options.rounds, options.size_mib)
    cpu(options.window)


if __name__ == "__main__":
    main()
