"""Nothing is lost when Quorvex ends, in the real window with the real yt-dlp, aria2c and the
local media site: every way of quitting (the tray's "Quit", closing the window when it does not
go to the tray, SIGTERM, SIGINT and SIGHUP) first writes the queue, with a download started and a
job added a moment before, and ends the tools before the app is gone; the X display or the session
bus going away still ends the tools politely and keeps the queue; a job started while the
history is still being read is on disk before its tools run and outlives a quit before the read
ends; and while three downloads run and a playlist of 400 items is added, no change the next
start would miss waits more than a few seconds for the disk, and their progress alone writes
nothing."""

from __future__ import annotations

import os
import re
import signal
import subprocess
import time
import urllib.parse
from collections.abc import Callable
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from harness import (
    Session,
    descendants,
    hold_read,
    read_json,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
    with_download_folder,
)
from tray_standin import TrayStandIn
from test_settings_screens import write_user_presets
from test_state_files import deferred_load_ended, write_history
from test_tray_host import ready_to_close

# The longest a change may wait for the disk: the saver's second, the write of 400 jobs, and a
# busy machine's slack.
BOUND_S = 5.0
PLAYLIST_SIZE = 400
TOOLS = ("yt-dlp", "aria2c", "ffmpeg")


def running(pid: int) -> bool:
    """Whether the process runs; a zombie has ended."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] not in "ZX"


def tool_processes(app: int) -> dict[int, str]:
    """The app's tools now running: process id -> which tool."""
    found = {}
    for pid in descendants(app):
        try:
            argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        names = [Path(arg.decode(errors="replace")).name for arg in argv[:2]]
        for tool in TOOLS:
            if tool in names:
                found[pid] = tool
    return found


def start_held_download(page, app: int, url: str, wanted: set[str]) -> tuple[str, dict[int, str]]:
    """Starts a download of `url` (a page the media site holds mid-transfer) from the page and
    waits for its `wanted` tools and its first bytes: the job's id and the tools then running."""
    job_id = page.execute_script("return window.__quorvexEngine.start(arguments[0]);", url)
    tools = wait_until(
        lambda: (found := tool_processes(app)) and wanted <= set(found.values()) and found,
        90,
        f"the download's {' and '.join(sorted(wanted))}",
        interval=0.01,
    )
    wait_until(
        lambda: (page.execute_script("return window.__quorvexEngine.job(arguments[0]);", job_id)
                 or {}).get("progress", 0) > 0,
        90,
        "the first bytes of the transfer",
    )
    return job_id, tools


def prepare(session, **settings) -> tuple[Path, Path]:
    return with_download_folder(
        session, notifications=False, autoPasteLinks=False, maxConcurrency=3, **settings
    )


def tray_quit(session, tray: TrayStandIn) -> Callable[[], None]:
    """Finds "Quit" in the tray icon's menu; answers the click on it, as a tray host sends it."""
    sender = wait_until(tray.items, 30, "the icon to register")[0]["sender"]
    gdbus = ["gdbus", "call", "--session", "--dest", sender, "--object-path", "/MenuBar"]
    layout = subprocess.run(
        [*gdbus, "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"],
        env=session.env, capture_output=True, text=True, check=True, timeout=10,
    ).stdout
    entry = re.search(r"\((\d+), \{[^}]*'label': <'Quit'>", layout)
    assert entry, layout
    click = [*gdbus, "--method", "com.canonical.dbusmenu.Event", "--", entry.group(1), "clicked",
             "<0>", "0"]
    return lambda: subprocess.run(
        click, env=session.env, capture_output=True, check=True, timeout=10
    )


def ready_to_quit(session, way: str, app: int, tray: TrayStandIn | None) -> Callable[[], None]:
    """Does what comes before the quit itself; answers the quit, one quick step."""
    if way == "tray Quit":
        return tray_quit(session, tray)
    if way == "window close":
        return ready_to_close(session, session.visible_windows("Quorvex")[0])
    return lambda: os.kill(app, getattr(signal, way))


# A launch, a download started, the quit and the tools' polite end: well under a minute.
@pytest.mark.timeout(240)
@pytest.mark.parametrize("way", ["tray Quit", "window close", "SIGTERM", "SIGINT", "SIGHUP"])
def test_every_way_of_quitting_saves_the_queue_and_ends_the_tools_first(session, media_site, way):
    state, _ = prepare(session, closeToTray=False, aria2Enabled=True)
    tray = TrayStandIn(session, host=True) if way == "tray Quit" else None
    page = session.launch()
    wait_for_deferred_load(page)
    app = session.app_pid()
    url = media_site.url("/pages/video.html", "held")
    page.execute_script("return window.__quorvexEngine.start(arguments[0]);", url)
    # The quit comes as soon as the download's tools run, well within the savers' delay.
    tools = wait_until(lambda: tool_processes(app), 60, "the download's tools", interval=0.01)
    quit_now = ready_to_quit(session, way, app, tray)
    # Added just before the quit, well within the saver's second: only the page's own save at
    # the quit puts it on disk, as the savers hold still once the app is ending.
    added = media_site.url("/pages/titled.html?title=Added")
    page.execute_script("window.__quorvexState.addFinishedJob(arguments[0]);", added)

    quit_now()
    wait_until(lambda: not running(app), 30, f"the app to end on {way}", interval=0.01)
    left = {pid: tool for pid, tool in tools.items() if running(pid)}
    assert left == {}, f"still running after the app had gone: {left}"
    jobs = read_json(state / "downloads.json") or []
    assert [job["url"] for job in jobs] == [added, url]
    assert jobs[0]["status"] == "Done"
    assert jobs[1]["status"] in ("Queued", "Downloading")


def downloads_running(app: int, urls: list[str]) -> set[str]:
    """Which of `urls` a yt-dlp download of the app now fetches (not a probe of the link)."""
    found = set()
    for pid in descendants(app):
        try:
            argv = Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace").split("\0")
        except OSError:
            continue
        if "--progress-template" in argv:
            found.update(url for url in urls if url in argv)
    return found


# A launch, two downloads started, the quit: a minute or two on a busy machine.
@pytest.mark.timeout(300)
def test_jobs_started_while_the_history_is_read_are_on_disk_and_outlive_a_quit(
    session, media_site
):
    """A launch link's job and one the user adds while the history is still being read (the test
    holds that read open): each is in downloads.json by the time its yt-dlp runs, and a SIGTERM
    before the read ends leaves both there."""
    state, _ = prepare(session, aria2Enabled=False)
    write_history(state, 3_000)
    hold_read(state / "history.json")
    linked = media_site.url("/pages/titled.html?title=Linked", "held")
    added = media_site.url("/pages/titled.html?title=Added", "held")
    urls = [linked, added]
    page = session.launch(f"quorvex://download?url={urllib.parse.quote(linked, safe='')}")
    app = session.app_pid()
    # The engine's handles come with the app's services, just after the first frame.
    wait_until(lambda: page.execute_script("return !!window.__quorvexEngine;"), 60, "the engine")
    page.execute_script("window.__quorvexEngine.start(arguments[0]);", added)

    seen: set[str] = set()
    missing: list[str] = []

    def both_running() -> bool:
        for url in downloads_running(app, urls) - seen:
            # Read the moment its yt-dlp shows: the file must hold its job by then.
            if url not in [job["url"] for job in read_json(state / "downloads.json") or []]:
                missing.append(url)
            seen.add(url)
        return len(seen) == len(urls)

    wait_until(both_running, 120, "both downloads' yt-dlp", interval=0.01)
    assert not deferred_load_ended(page), "the history's read ended while it was held"
    log = page.execute_script("return window.__quorvexState.lastLogLines(30);")
    assert missing == [], f"yt-dlp ran before its job was on disk: {missing}; the log: {log}"

    os.kill(app, signal.SIGTERM)
    wait_until(lambda: not running(app), 30, "the app to end on SIGTERM", interval=0.01)
    jobs = read_json(state / "downloads.json") or []
    assert sorted(job["url"] for job in jobs) == sorted(urls)


def aria2c_partials(folder: Path) -> dict[Path, int]:
    """aria2c's control files under the folder, each with the size of the download beside it."""
    found = {}
    for control in folder.rglob("*.aria2"):
        download = control.with_suffix("")
        found[control] = download.stat().st_size if download.exists() else 0
    return found


# aria2c keeps what arrives in memory and writes it, with its control file, only when asked to
# end; killed, it leaves an empty file and the next run starts from byte 0. The held transfer
# sends this much at once, then a byte a second.
HELD_BYTES = 64 * 1024


# The desktop's parts the app stands on, taken away as a crash of them or the end of the session
# does: the app can no longer draw or be reached, yet it ends its tools as a quit does, each with
# its grace time, and keeps the queue it had written. Without the bus the page is asked to write
# what it has pending, but on this stack it seldom can: WebKit's page process holds a connection
# of its own to the display and one to the bus (for the proxy settings), and either going away
# ends it at once; the app then ends without waiting for it. Without the display nothing may go on
# using the connection that has gone, and the app ends as soon as its tools have.
@pytest.mark.timeout(240)
@pytest.mark.parametrize("program", ["Xvfb", "dbus-daemon"], ids=["X display", "session bus"])
def test_the_display_or_the_bus_going_away_ends_the_tools_politely_and_keeps_the_queue(
    session, media_site, program
):
    state, folder = prepare(session, aria2Enabled=True)
    page = session.launch()
    wait_for_deferred_load(page)
    app = session.app_pid()
    url = media_site.url("/pages/video.html", "held")
    job_id = page.execute_script("return window.__quorvexEngine.start(arguments[0]);", url)
    tools = wait_until(lambda: tool_processes(app), 60, "the download's tools", interval=0.01)
    wait_until(
        lambda: (page.execute_script("return window.__quorvexEngine.job(arguments[0]);", job_id)
                 or {}).get("progress", 0) > 0,
        60,
        "aria2c to report the first bytes",
    )

    os.kill(session.program_pid(program), signal.SIGKILL)
    wait_until(lambda: not running(app), 60, f"the app to end without its {program}", interval=0.01)
    left = {pid: tool for pid, tool in tools.items() if running(pid)}
    assert left == {}, f"still running after the app had gone: {left}"
    partials = aria2c_partials(folder)
    assert partials and all(size >= HELD_BYTES for size in partials.values()), partials
    assert [job["url"] for job in read_json(state / "downloads.json") or []] == [url]


def window_shown(session: Session, app: int) -> bool:
    found = subprocess.run(
        ["xdotool", "search", "--pid", str(app)], env=session.env, capture_output=True, text=True
    )
    return bool(found.stdout.strip())


def page_process_started(session: Session, app: int) -> bool:
    for pid in descendants(app):
        try:
            if Path(f"/proc/{pid}/comm").read_text().startswith("WebKitWebProces"):
                return True
        except OSError:
            continue
    return False


# The display going away while the app starts, as at a session's end: GDK, GTK and WebKit went on
# with the connection that had gone and ended the app on a trap of GLib's (GDK's "Failed to get
# keymap", WebKit's short read of its page process's id while that process died at birth) or a
# fault in Xlib. At each moment the app ends at once with code 1; a session whose app died on a
# signal of its own fails with AppCrashed.
@pytest.mark.timeout(300)
@pytest.mark.parametrize("moment", [window_shown, page_process_started], ids=lambda m: m.__name__)
def test_the_display_going_away_while_the_app_starts_ends_it_without_a_crash(moment):
    for _ in range(2):
        with Session() as session:
            watch = session.start_app()
            app = session.app_pid()
            wait_until(lambda: moment(session, app), 60, moment.__name__, interval=0.005)
            os.kill(session.program_pid("Xvfb"), signal.SIGKILL)
            assert watch.wait(60) == 1


def watch_writes(path: Path, until, timeout: float) -> list[float]:
    """The moments (seconds since 1970) the file was replaced from now on, polled until `until()`
    holds."""
    writes, last = [], (path.stat().st_mtime_ns if path.exists() else None)
    deadline = time.monotonic() + timeout
    while not until():
        if time.monotonic() > deadline:
            raise TimeoutError(f"{path.name} never got what was waited for in {timeout} s")
        try:
            stamp = path.stat().st_mtime_ns
        except OSError:
            stamp = None
        if stamp != last and stamp is not None:
            writes.append(stamp / 1e9)
        last = stamp
        time.sleep(0.02)
    return writes


def longest_wait(changes_ms: list[float], writes: list[float], end: float) -> float:
    """How long the longest-waiting change waited for the first write after it (or until `end`
    when none came)."""
    waits = []
    for change in (ms / 1000 for ms in changes_ms):
        later = [w for w in writes if w >= change]
        waits.append((later[0] if later else end) - change)
    return max(waits, default=0.0)


def unprompted(writes: list[float], changes_ms: list[float]) -> list[float]:
    """The writes that no change worth saving came shortly before: progress alone made them."""
    changes = [ms / 1000 for ms in changes_ms]
    return [w for w in writes if not any(w - BOUND_S <= change <= w for change in changes)]


# Three downloads, a listing of 400 items and the add: about a minute on a busy machine.
@pytest.mark.timeout(300)
def test_no_change_waits_long_for_the_disk_while_downloads_and_a_playlist_add_run(
    session, media_site
):
    state, _ = prepare(session, aria2Enabled=False)
    jobs_file = state / "downloads.json"
    page = session.launch()
    wait_for_text(page, "Downloads", "Paste")
    wait_for_deferred_load(page)
    page.find_element(By.XPATH, "//div[@role='group']/button[normalize-space()='Queue']").click()
    # From before the starts, so every write while they run can be traced to its change.
    page.execute_script("window.__quorvexState.recordJobChanges();")
    ids = [
        page.execute_script(
            "return window.__quorvexEngine.start(arguments[0]);",
            # Slow enough to run through the whole measurement, with progress several times a second.
            media_site.url(f"/pages/titled.html?title=Running{n}", "rate=4000"),
        )
        for n in range(3)
    ]

    def progress() -> list[float]:
        jobs = [page.execute_script("return window.__quorvexEngine.job(arguments[0]);", i) for i in ids]
        return [job["progress"] if job and job["status"] == "Downloading" else 0 for job in jobs]

    wait_until(lambda: all(p > 0 for p in progress()), 90, "three downloads with progress")
    progress_before = progress()
    began = time.time()
    started = time.monotonic()
    writes = watch_writes(jobs_file, lambda: time.monotonic() - started > 10, 20)
    changes = page.execute_script("return window.__quorvexState.takeJobChanges();")
    moved = [after > before for before, after in zip(progress_before, progress())]
    assert all(moved), "the downloads progressed too little to measure"
    # Their progress is lost by a crash anyway (the next start queues a running job afresh): it
    # is no reason to rewrite the jobs file.
    assert unprompted(writes, changes) == [], "downloads.json was written for progress alone"
    running_wait = longest_wait([ms for ms in changes if ms >= began * 1000], writes, time.time())

    subprocess.run(
        ["xclip", "-selection", "clipboard", "-i"],
        input=media_site.set_playlist("many", PLAYLIST_SIZE).encode(),
        env=session.env, check=True, timeout=10,
    )
    page.find_element(By.XPATH, "//button[normalize-space()='Paste']").click()
    wait_for_text(page, f"Playlist · {PLAYLIST_SIZE}/{PLAYLIST_SIZE} selected", timeout=120)
    page.execute_script("window.__quorvexState.takeJobChanges();")
    page.find_element(By.XPATH, f"//button[normalize-space()='Add {PLAYLIST_SIZE}']").click()
    writes = watch_writes(
        jobs_file, lambda: len(read_json(jobs_file) or []) >= PLAYLIST_SIZE + 3, 60
    )
    changes = page.execute_script("return window.__quorvexState.takeJobChanges();")
    add_wait = longest_wait(changes, writes, time.time())
    print(
        f"longest wait for the disk: {running_wait:.2f} s with three downloads running, "
        f"{add_wait:.2f} s while the 400 items were added (bound {BOUND_S} s)"
    )
    assert running_wait <= BOUND_S
    assert add_wait <= BOUND_S


# What a preset's "--exec" command leaves running once its download is done, each noting its
# process id in a file of the test's: whether it is the user's (detached: in the background of the
# shell yt-dlp ran, under nohup, in a session of its own) or still the download's own work (a
# command in the foreground). yt-dlp appends the file's path where the command names no "{}", so
# each names it in a comment.
EXEC_COMMANDS = {
    "background": ("sleep 300 & echo $! > {notes}/background.pid # {{}}", True),
    "nohup": ("nohup sleep 300 >/dev/null 2>&1 & echo $! > {notes}/nohup.pid # {{}}", True),
    "setsid": ("echo $$ > {notes}/setsid.pid; exec setsid sleep 300 # {{}}", True),
    "foreground": ("echo $$ > {notes}/foreground.pid; exec sleep 300 # {{}}", False),
}


def noted_pid(path: Path) -> int | None:
    try:
        text = path.read_text().strip()
    except OSError:
        return None
    return int(text) if text.isdigit() else None


def guard_of(app: int) -> int:
    for pid in descendants(app):
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip() == "quorvex-guard":
                return pid
        except OSError:
            continue
    raise AssertionError("the app started no quorvex-guard")


# A launch, five downloads, the quit and the tools' polite end: a minute or two on a busy machine.
@pytest.mark.timeout(300)
def test_a_program_the_presets_exec_command_detached_outlives_the_quit(session, media_site):
    """A player or an upload that a preset's "--exec" command detached is the user's: the quit
    ends the tools of the downloads still running (yt-dlp, aria2c, a command still in the
    foreground) and leaves the detached programs running, once its guard has done its work too."""
    state, _ = with_download_folder(
        session, notifications=False, autoPasteLinks=False, maxConcurrency=6, aria2Enabled=True
    )
    notes = session.home / "exec-notes"
    notes.mkdir()
    ways = list(EXEC_COMMANDS)
    write_user_presets(
        state,
        [(way, ["--exec", EXEC_COMMANDS[way][0].format(notes=notes)]) for way in ways],
    )
    page = session.launch()
    wait_for_deferred_load(page)
    app = session.app_pid()
    guard = guard_of(app)
    pids: dict[str, int] = {}
    try:
        jobs = {
            way: page.execute_script(
                "return window.__quorvexEngine.start(arguments[0], arguments[1]);",
                media_site.url(f"/pages/titled.html?title={way}"),
                f"p{n}",
            )
            for n, way in enumerate(ways)
        }
        held = page.execute_script(
            "return window.__quorvexEngine.start(arguments[0]);",
            media_site.url("/pages/video.html", "held"),
        )

        def all_noted() -> bool:
            for way in ways:
                if way not in pids and (pid := noted_pid(notes / f"{way}.pid")):
                    pids[way] = pid
            return len(pids) == len(ways)

        wait_until(all_noted, 120, "every --exec command to run")

        def status(job_id: str) -> str:
            return (page.execute_script("return window.__quorvexEngine.job(arguments[0]);", job_id)
                    or {}).get("status", "")

        # The downloads whose command went to the background are over: what they left is the user's.
        wait_until(lambda: all(status(jobs[w]) == "Done" for w in ("background", "nohup")), 60,
                   "the downloads that detached their programs to end")
        tools = wait_until(
            lambda: (found := tool_processes(app)) and "aria2c" in found.values() and found,
            60,
            "the held download's aria2c",
        )
        assert status(held) == "Downloading"

        os.kill(app, signal.SIGTERM)
        wait_until(lambda: not running(app), 60, "the app to end on SIGTERM", interval=0.01)
        wait_until(lambda: not running(guard), 60, "the guard to do its work", interval=0.01)
        left = {pid: tool for pid, tool in tools.items() if running(pid)}
        assert left == {}, f"still running after the app had gone: {left}"
        outcome = {way: running(pid) for way, pid in pids.items()}
        assert outcome == {way: survives for way, (_, survives) in EXEC_COMMANDS.items()}
    finally:
        for pid in pids.values():
            if running(pid):
                os.kill(pid, signal.SIGKILL)
