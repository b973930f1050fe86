"""CPU of the app while one download prints 10 progress lines a second, against the floor.

The floor is the bare WebKitGTK window (`bare_window.c`, rendering in software as the app does)
showing a page whose bar and two short texts change twice a second, which is what a running
download's card shows; nothing less can show that progress on this stack. Each round
measures, over the same window and in this order:
  - floor: the bare window idle, then updating its bar and texts (above idle = the floor);
  - app: Quorvex idle on the Downloads screen, then while a job of its engine runs a stand-in
    yt-dlp that prints 10 progress lines a second, its card scrolled into view; then the same
    with the window hidden to the tray.
CPU is that of the program and its WebKit processes (from /proc), the tools excluded. It prints
each round, the medians, and the ratio app / floor above idle (target <= 1.5).

Run with /usr/bin/python3 (Debian's selenium) after scripts/build.sh:
    /usr/bin/python3 bench/download_cpu.py [--rounds N] [--window S]
"""

from __future__ import annotations

import argparse
import json
import shutil
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from baseline import (  # noqa: E402
    WEBKIT_PROCESSES,
    build_bare_window,
    cpu_percent,
    load_average,
    median,
    write_floor_page,
)
from engine_runs import job_of, progress_yt_dlp, start_job  # noqa: E402
from harness import (  # noqa: E402
    Session,
    invoke,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
)

TARGET_RATIO = 1.5
APP = ("quorvex", *WEBKIT_PROCESSES)
BARE = ("bare_window", *WEBKIT_PROCESSES)
# Start-up work (tool detection, the deferred load, the first paints, the first check of
# follows 20 s after start) must be over before the idle window, or it would count as idle.
SETTLE_SECONDS = 15
# The background update checks would look for new versions during the windows.
SETTINGS = {
    "autoCopyFile": False,
    "notifications": False,
    "enableBackgroundUpdateChecks": False,
}


def floor_round(window: float, page_dir: Path) -> dict[str, float]:
    binary = build_bare_window()
    with Session() as session:
        page = session.launch(f"--root={page_dir}", binary=binary)
        wait_until(lambda: page.execute_script("return !!window.startFloor"), 30, "the floor page")
        pid = session.app_pid(binary)
        time.sleep(SETTLE_SECONDS)
        idle = cpu_percent(pid, window, BARE)
        page.execute_script("window.startFloor();")
        time.sleep(1)
        busy = cpu_percent(pid, window, BARE)
        page.execute_script("window.stopFloor();")
    return {"idle": idle, "busy": busy}


def app_round(window: float) -> dict[str, float]:
    with progress_yt_dlp(2 * window + 20) as env:
        with Session(extra_env=env) as session:
            state = state_dir(session)
            settings = {**SETTINGS, "defaultDownloadDir": str(session.home / "Videos")}
            (state / "settings.json").write_text(json.dumps(settings), encoding="utf-8")
            page = session.launch()
            wait_for_text(page, "Quorvex")
            wait_for_deferred_load(page)
            pid = session.app_pid()
            time.sleep(SETTLE_SECONDS)
            idle = cpu_percent(pid, window, APP)
            job_id = start_job(page, "http://127.0.0.1:9/stream.mp4")
            wait_until(lambda: job_of(page, job_id)["progress"] > 0, 30, "progress lines")
            page.execute_script(
                "document.querySelector(`[data-job-id='${arguments[0]}']`)"
                ".scrollIntoView({block: 'center'});",
                job_id,
            )
            time.sleep(1)
            shown = cpu_percent(pid, window, APP)
            invoke(page, "hide_main_window_to_tray")
            time.sleep(1)
            hidden = cpu_percent(pid, window, APP)
            status = job_of(page, job_id)["status"]
            if status != "Downloading":
                raise RuntimeError(f"the job ended before the windows did ({status})")
    return {"idle": idle, "shown": shown, "hidden": hidden}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--window", type=float, default=20)
    options = parser.parse_args()
    page_dir = write_floor_page(Path(tempfile.mkdtemp(prefix="quorvex-floor-")))
    floors, apps, loads = [], [], []
    try:
        for n in range(options.rounds):
            loads.append(load_average())
            floor = floor_round(options.window, page_dir)
            app = app_round(options.window)
            floors.append(floor)
            apps.append(app)
            print(
                f"round {n + 1}: floor idle {floor['idle']:5.2f} busy {floor['busy']:5.2f}   "
                f"app idle {app['idle']:5.2f} card shown {app['shown']:5.2f} "
                f"hidden {app['hidden']:5.2f}   (load {loads[-1]:.1f})",
                flush=True,
            )
    finally:
        shutil.rmtree(page_dir, ignore_errors=True)

    floor_extra = median([f["busy"] - f["idle"] for f in floors])
    shown_extra = median([a["shown"] - a["idle"] for a in apps])
    hidden_extra = median([a["hidden"] - a["idle"] for a in apps])
    print(f"\nmedians of {options.rounds} rounds over {options.window:.0f} s windows, ", end="")
    print(f"percent of one core above idle (load average {median(loads):.1f}):")
    print(f"  floor, bar and two texts twice a second  {floor_extra:6.2f}")
    ratio = shown_extra / floor_extra if floor_extra > 0 else float("inf")
    verdict = "met" if ratio <= TARGET_RATIO else "missed"
    print(f"  app, 10 lines/s, card shown              {shown_extra:6.2f}   ", end="")
    print(f"x{ratio:.2f} the floor (target <= {TARGET_RATIO}: {verdict})")
    print(f"  app, 10 lines/s, window hidden           {hidden_extra:6.2f}   ", end="")
    print(f"x{hidden_extra / floor_extra if floor_extra > 0 else float('inf'):.2f} the floor")


if __name__ == "__main__":
    main()
