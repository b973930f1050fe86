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
from harness import read_json, wait_for_deferred_load, wait_until, with_download_folder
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
    pid = session.app_pid()
    kill_hard(pid)
    wait_until(lambda: _gone(pid), 10, "the killed app to go")
    # The driver's session went with the app.
    try:
        page.quit()
    except Exception:  # noqa: BLE001 (the session may already be gone)
        pass
    session._drivers.remove(page)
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
