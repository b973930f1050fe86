"""Crash trials in the test run: Quorvex killed with SIGKILL at random moments while its front
end saves settings, jobs and history through its savers, and while the host writes state files
through the bridge (e2e/crash_trials.py). bench/crash_trials.py runs a thousand of them."""

import os
import random

import pytest

from bridge import bridge_binary
from crash_trials import BridgeTrials, Tally, WindowTrials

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
