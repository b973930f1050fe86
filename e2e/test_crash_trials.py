"""Crash trials in the test run: Quorvex killed with SIGKILL at random moments while its front
end saves settings, jobs and history through its savers, and while the host writes state files
through the bridge (e2e/crash_trials.py). bench/crash_trials.py runs a thousand of them."""

import json
import os
import random
import shutil

import pytest

from bridge import bridge_binary
from crash_trials import BridgeTrials, Tally, WindowTrials, _gone, kill_hard
from selenium.webdriver.common.by import By

from harness import (
    LOG_JOURNAL,
    hold_read,
    read_json,
    state_dir,
    wait_for_deferred_load,
    wait_until,
    with_download_folder,
)
from test_hostile_state import GOOD_HISTORY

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
