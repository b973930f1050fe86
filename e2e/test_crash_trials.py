"""Crash trials in the test run: Quorvex killed with SIGKILL at random moments while its front
end saves settings, jobs and history through its savers, and while the host writes state files
through the bridge (e2e/crash_trials.py). bench/crash_trials.py runs a thousand of them. Then
kills mid-download, after which no tool of the killed run may go on writing the job's folder."""

import json
import os
import random
import shutil
from pathlib import Path

import pytest

from bridge import bridge_binary
from crash_trials import BridgeTrials, Tally, WindowTrials, _gone, kill_hard
from selenium.webdriver.common.by import By

from harness import (
    LOG_JOURNAL,
    app_binary,
    descendants,
    hold_read,
    read_json,
    state_dir,
    wait_for_deferred_load,
    wait_until,
    with_download_folder,
)
from test_hostile_state import GOOD_HISTORY
from test_quit import running, start_held_download, tool_processes

# Twenty trials in all, half of each kind.
TRIALS = 10
# Whether a kill aimed at a write lands before the write ends is chance; these many more aimed
# trials at most go on until one has, so that the removal of temporaries is always tried.
MORE_AIMED = 20


def _rng() -> random.Random:
    # A failing run prints its seed; QUORVEX_CRASH_SEED replays it.
    seed = int(os.environ.get("QUORVEX_CRASH_SEED") or random.randrange(1 << 30))
    print(f"crash trial seed: {seed}")
    return random.Random(seed)


def _run(trials) -> Tally:
    tally = Tally()
    for _ in range(TRIALS):
        trials.run(tally)
    for _ in range(MORE_AIMED):
        if tally.mid_write > 0:
            break
        trials.run(tally, aim=True)
    trials.finish(tally)
    print(f"{type(trials).__name__}: {tally.line()} ({tally.mid_write} kills left a temporary)")
    return tally


# Ten kills or more with restarts between them: about two minutes on a busy machine.
def _kill_the_window(session, page) -> None:
    """Kills the app with SIGKILL and forgets the driver's session, which went with it."""
    pid = session.app_pid()
    kill_hard(pid)
    wait_until(lambda: _gone(pid), 10, "the killed app to go")
    try:
        page.quit()
    except Exception:  # noqa: BLE001 (the session may already be gone)
        pass
    session._drivers.remove(page)


@pytest.mark.timeout(600)
def test_the_window_killed_while_saving_tears_and_loses_nothing(session):
    tally = _run(WindowTrials(session, _rng(), history_size=4000))
    assert tally.problems == []
    # Without a kill caught inside a write, the temporaries' removal would go untested.
    assert tally.mid_write > 0


def test_the_bridge_killed_while_writing_tears_and_loses_nothing(session):
    bus = session.env["DBUS_SESSION_BUS_ADDRESS"]
    tally = _run(BridgeTrials(bridge_binary(), session.root, bus, _rng()))
    assert tally.problems == []
    assert tally.mid_write > 0


def test_a_kill_right_after_done_leaves_the_history_entry_to_the_next_start(session, media_site):
    """Killed once the finished job is on disk and before its History entry is: here history.json
    takes no write (a folder stands in its place) until the kill, so the moment lasts."""
    state, _ = with_download_folder(session)
    kept = GOOD_HISTORY
    history = state / "history.json"
    history.write_text(json.dumps(kept, indent=2), encoding="utf-8")
    page = session.launch()
    wait_for_deferred_load(page)
    history.unlink()
    (history / "in the way").mkdir(parents=True)

    url = media_site.url("/pages/video.html", "short")
    job_id = page.execute_script("return window.__quorvexEngine.start(arguments[0]);", url)

    def done_on_disk():
        jobs = read_json(state / "downloads.json") or []
        return next((j for j in jobs if j["id"] == job_id and j["status"] == "Done"), None)

    done = wait_until(done_on_disk, 90, "the finished job in downloads.json", interval=0.02)
    _kill_the_window(session, page)
    shutil.rmtree(history)
    history.write_text(json.dumps(kept, indent=2), encoding="utf-8")

    page = session.launch()
    wait_for_deferred_load(page)

    def recorded():
        entries = read_json(history) or []
        jobs = read_json(state / "downloads.json") or []
        job = next((j for j in jobs if j["id"] == job_id), {})
        return entries if len(entries) == 4 and "pendingHistoryEntryId" not in job else None

    entries = wait_until(recorded, 30, "the entry recorded and the job no longer waiting for it")
    assert [e["id"] for e in entries[1:]] == [e["id"] for e in kept]
    entry = entries[0]
    assert (entry["url"], entry["status"], entry["title"]) == (url, "completed", done["title"])
    assert entry["outputPath"] == done["outputPath"]
    assert entry["downloadedAt"] == done["statusChangedAt"]


def _stored_log_line(i: int) -> dict:
    return {
        "id": f"stored-{i}",
        "timestamp": f"2020-03-29T10:{i // 60000:02d}:{i // 1000 % 60:02d}.{i % 1000:03d}Z",
        "level": "info",
        "message": f"stored line {i}",
    }


def _clear_the_log(page) -> None:
    page.find_element(By.CSS_SELECTOR, "nav[aria-label='Main'] button[aria-label='Logs']").click()
    clear = "//button[normalize-space()='Clear' and not(@disabled)]"
    wait_until(lambda: page.find_elements(By.XPATH, clear), 30, "the Logs screen").pop().click()


# The two ways the log's save writes logs.json and its journal anew: a journal past its bound,
# whose oldest lines the log's own bound let go, and a cleared log.
SAVES = {
    "past the journal's bound": lambda page: page.execute_script(
        "window.__quorvexState.logLines(60);"
    ),
    "of a cleared log": _clear_the_log,
}


@pytest.mark.timeout(300)
@pytest.mark.parametrize("save", sorted(SAVES))
def test_a_kill_between_the_two_writes_of_the_logs_save_loses_and_tells_nothing(session, save):
    state = state_dir(session)
    (state / "logs.json").write_text(
        json.dumps([_stored_log_line(i) for i in range(1000)], indent=2), encoding="utf-8"
    )
    header = json.dumps({"logJournal": 1, "after": "stored-999"})
    # A journal near its bound, which the lines of the start itself do not pass.
    lines = "".join(json.dumps(_stored_log_line(i)) + "\n" for i in range(1000, 1950))
    (state / LOG_JOURNAL).write_text(f"{header}\n{lines}", encoding="utf-8")
    page = session.launch()
    wait_for_deferred_load(page)

    # The save writes logs.json anew and waits before the journal; the kill comes there.
    held = hold_read(state / LOG_JOURNAL)
    SAVES[save](page)

    def written_anew():
        log = read_json(state / "logs.json")
        return (log,) if log is not None and (not log or log[-1]["id"] != "stored-999") else None

    (saved,) = wait_until(written_anew, 60, "logs.json written anew")
    _kill_the_window(session, page)
    held.unlink()
    first_line = (state / LOG_JOURNAL).read_text(encoding="utf-8").split("\n", 1)[0]
    assert json.loads(first_line)["after"] == "stored-999", "the kill came after both writes"

    page = session.launch()
    wait_for_deferred_load(page)
    text = page.execute_script("return document.body.innerText;")
    assert "Could not read" not in text and "could not be read" not in text
    assert sorted(p.name for p in state.glob("*.unreadable-*")) == []
    shown = page.execute_script("return window.__quorvexState.lastLogLines(1000);")
    kept = [f"{line['level']}: {line['message']}" for line in saved]
    if kept:
        # The log is the one saved, with the lines of this start after it.
        at = shown.index(kept[-1])
        assert shown[: at + 1] == kept[-(at + 1) :]
    else:
        assert not [line for line in shown if "stored line" in line]


# -- the tools of a download when the app dies mid-transfer -----------------------------------


def _own_programs(app: int) -> list[int]:
    """Every process below the app that runs a program of the app's own folder, then the app: all
    of the app that a `kill -9` by its name, or the end of a session, takes away (its tools, and
    WebKit's processes, run programs of other folders). The app comes last, so that none of its
    helpers sees it end."""
    folder = app_binary().parent
    found = []
    for pid in descendants(app):
        try:
            if Path(f"/proc/{pid}/exe").resolve().parent == folder:
                found.append(pid)
        except OSError:
            continue
    return [*found, app]


def _end_the_first_run(session, page, app: int, way: str):
    """Ends the run of the download as `way` says; answers the page that continues it."""
    if way == "page reloaded":
        page.refresh()
        return page
    for pid in _own_programs(app) if way == "app and its helpers killed" else [app]:
        kill_hard(pid)
    wait_until(lambda: _gone(app), 10, "the killed app to go")
    try:
        page.quit()
    except Exception:  # noqa: BLE001 (the driver's session went with the app)
        pass
    session._drivers.remove(page)
    return None


# A download held mid-transfer at the site, its app killed (or its page reloaded), the next start
# and the download's end: a few minutes on a busy machine.
@pytest.mark.timeout(420)
@pytest.mark.parametrize(
    "aria2, way",
    [
        (True, "app killed"),
        (False, "app killed"),
        (True, "app and its helpers killed"),
        (True, "page reloaded"),
    ],
    ids=["aria2c, app killed", "yt-dlp, app killed", "aria2c, all killed", "aria2c, page reloaded"],
)
def test_the_tools_of_a_run_never_outlive_it_and_the_next_run_writes_alone(
    session, media_site, aria2, way
):
    """The app ends mid-transfer while yt-dlp (and its aria2c) write the job's folder: no tool of
    that run may go on writing beside the run that continues the job, which must then finish with
    exactly the site's bytes."""
    state, _ = with_download_folder(
        session, notifications=False, autoPasteLinks=False, aria2Enabled=aria2
    )
    page = session.launch()
    wait_for_deferred_load(page)
    app = session.app_pid()
    url = media_site.url("/pages/video.html", "held")
    wanted = {"yt-dlp", "aria2c"} if aria2 else {"yt-dlp"}
    job_id, tools = start_held_download(page, app, url, wanted)

    def first_run_left() -> dict[int, str]:
        return {pid: tool for pid, tool in tools.items() if running(pid)}

    page = _end_the_first_run(session, page, app, way)
    if way == "app killed":
        # Nothing of the app is left to end them, yet they must not go on writing.
        try:
            wait_until(lambda: not first_run_left(), 30, "the killed app's tools to end")
        except TimeoutError:
            pytest.fail(f"still running 30 s after the app was killed: {first_run_left()}")
    elif way == "app and its helpers killed":
        # Nothing of the app is left that could end them: the next start has to.
        assert first_run_left(), "the first run's tools ended with the app and all its helpers"

    page = page or session.launch()
    wait_for_deferred_load(page)
    app = session.app_pid()
    resumed = wait_until(
        lambda: {p: t for p, t in tool_processes(app).items() if p not in tools},
        90,
        "the tools of the run that continues the job",
        interval=0.01,
    )
    left = first_run_left()
    assert left == {}, f"the first run's tools {left} still run beside the next run's {resumed}"

    media_site.release()

    def done() -> dict | None:
        jobs = read_json(state / "downloads.json") or []
        job = next((j for j in jobs if j["id"] == job_id), None)
        if job and job["status"] in ("Done", "Failed"):
            return job
        return None

    job = wait_until(done, 180, "the continued download to end")
    assert job["status"] == "Done", job
    saved = Path(job["outputPath"]).read_bytes()
    assert saved == (media_site.media_dir / "clip.mp4").read_bytes(), (
        f"{job['outputPath']}: {len(saved)} bytes that are not the site's"
    )
