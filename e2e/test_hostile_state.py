"""The real app started over malformed state files (e2e/hostile_state, plus a file past the
256 MiB the host reads, JSON nested 100,000 deep, a FIFO and a folder made here): it starts,
keeps a copy of each bad file beside it, and loses no good file. The log's journal is among them:
one of another layout, or with a line that is no entry, is kept aside (the entries of its good
lines still read), and one whose last line a kill cut short is no bad file. A settings record
whose every member has the wrong type starts with the defaults, before and after a reload."""

import json
import os
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from harness import read_json, read_log, state_dir, wait_for_text, wait_until

CORPUS = Path(__file__).resolve().parent / "hostile_state"

# Made by the test rather than committed.
PAST_THE_LIMIT = "<records past the 256 MiB limit>"
DEEP_ARRAYS = "<arrays nested 100,000 deep>"
DEEP_OBJECTS = "<objects nested 100,000 deep>"
FIFO = "<a FIFO>"
FOLDER = "<a folder>"

GOOD_JOBS = [
    {
        "id": "0f8fad5b-d9cb-469f-a165-70867728950e",
        "url": "https://media.example/watch?v=kept",
        "title": "Kept job",
        "status": "Done",
        "phase": "Generating thumbnail",
        "statusDetail": "Completed",
        "progress": 100,
        "presetId": "best-video",
        "createdAt": 1_700_000_000_000,
        "statusChangedAt": 1_700_000_000_000,
        "queueOrder": 1_700_000_000_000,
        "subtitleStatus": "idle",
        "fallbackUsed": False,
        "resumeBehavior": "continue",
    }
]
GOOD_HISTORY = [
    {
        "id": f"7c9e6679-7425-40de-944b-e07fc1f90ae{i}",
        "url": f"https://media.example/watch?v=h{i}",
        "title": f"Kept history {i}",
        "downloadedAt": 1_700_000_000_000 - i,
        "domain": "media.example",
        "status": "completed",
    }
    for i in range(3)
]
GOOD_COLLECTIONS = [
    {"id": "16fd2706-8baf-433b-82eb-8c7fada847da", "name": "Kept", "tags": [], "createdAt": 1}
]
# The logs.json that the journals of the corpus continue: they name its last entry, log-2.
GOOD_LOG = [
    {
        "id": f"log-{i}",
        "timestamp": f"2026-03-29T10:00:0{i}.000Z",
        "level": "info",
        "message": f"stored line {i}",
    }
    for i in range(3)
]

# Which bad file goes where, and the good files beside them; one start each. Each bad file reads
# as no data once its copy is kept, and the load goes on to the files after it.
LAYOUTS = {
    "unreadable-and-misshapen": {
        "bad": {
            "settings.json": "invalid-utf8.json",
            "presets.json": "record-for-a-list.json",
            "runtime-flags.json": "number-for-flags.json",
            "logs.json": FOLDER,
            "history.json": PAST_THE_LIMIT,
            "watchlists.json": "text-for-a-list.json",
            "ai-profiles.json": FIFO,
            "tools.json": "truncated.json",
            "logs.journal": "invalid-utf8.json",
        },
        "good": {"downloads.json": GOOD_JOBS, "collections.json": GOOD_COLLECTIONS},
        # Elements that are no records are dropped on load; the list itself is no bad file.
        "junk": {"source-rules.json": "junk-records.json"},
    },
    "deep-settings": {
        "bad": {"settings.json": DEEP_ARRAYS},
        "good": {"downloads.json": GOOD_JOBS, "history.json": GOOD_HISTORY},
    },
    "deep-history": {
        "bad": {
            "logs.json": "control-characters.json",
            "logs.journal": FOLDER,
            "history.json": DEEP_OBJECTS,
        },
        "good": {"downloads.json": GOOD_JOBS, "collections.json": GOOD_COLLECTIONS},
    },
    "journal-damaged-line": {
        "bad": {"logs.journal": "journal-damaged-line.jsonl"},
        "good": {"logs.json": GOOD_LOG},
        "logged": {"log-3", "log-5"},
    },
    "journal-other-layout": {
        "bad": {"logs.journal": "journal-other-layout.jsonl"},
        "good": {"logs.json": GOOD_LOG},
        "unlogged": {"log-3"},
    },
    # A kill while a line was added: the line is dropped, the rest reads, nothing is set aside.
    "journal-cut-short": {
        "bad": {},
        "junk": {"logs.journal": "journal-cut-short.jsonl"},
        "good": {"logs.json": GOOD_LOG},
        "logged": {"log-3"},
        "unlogged": {"log-4"},
    },
}


def _place(path: Path, case: str) -> bytes | None:
    """Puts a bad file in place; answers its bytes (None for a FIFO or a folder)."""
    if case == FIFO:
        os.mkfifo(path)
        return None
    if case == FOLDER:
        path.mkdir()
        (path / "inside.txt").write_text("kept")
        return None
    if case == PAST_THE_LIMIT:
        record = json.dumps({"id": "x", "title": "y" * 1000}) + ",\n"
        with open(path, "w", encoding="utf-8") as out:
            out.write("[\n")
            for _ in range(256 * 1024 * 1024 // len(record) + 1):
                out.write(record)
            out.write('{"id": "last"}\n]')
        return None  # compared by size and head only
    if case == DEEP_ARRAYS:
        data = ("[" * 100_000 + "]" * 100_000).encode()
    elif case == DEEP_OBJECTS:
        data = ('{"a":' * 100_000 + "1" + "}" * 100_000).encode()
    else:
        data = (CORPUS / case).read_bytes()
    path.write_bytes(data)
    return data


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_bad_state_files_are_kept_aside_and_good_ones_survive(session, layout):
    plan = LAYOUTS[layout]
    state = state_dir(session)
    originals = {}
    for name, case in plan["bad"].items():
        originals[name] = _place(state / name, case)
    for name, case in plan.get("junk", {}).items():
        _place(state / name, case)
    for name, value in plan["good"].items():
        (state / name).write_text(json.dumps(value, indent=2), encoding="utf-8")
    big = state / "history.json"
    big_size = big.stat().st_size if plan["bad"].get("history.json") == PAST_THE_LIMIT else None

    page = session.launch()
    wait_for_text(page, "Downloads", timeout=60)
    # The copies are kept while the files are read, before anything may replace them.
    wait_until(
        lambda: all(any(state.glob(f"{name}.unreadable-*")) for name in originals),
        60,
        "a copy of every bad file",
    )
    if "logged" in plan:
        wait_until(
            lambda: plan["logged"] <= {entry.get("id") for entry in read_log(state) or []},
            60,
            "the journal's good lines in the log",
        )
    # Long enough for every saver to have written, had it been allowed to.
    time.sleep(2.5)
    text = page.execute_script("return document.body.innerText;")
    assert "Quorvex failed to start" not in text
    session.screenshot(f"hostile-state-{layout}")

    for name, original in originals.items():
        copies = sorted(state.glob(f"{name}.unreadable-*"))
        assert len(copies) == 1, f"{name}: copies {[c.name for c in copies]}"
        copy = copies[0]
        case = plan["bad"][name]
        if case == FIFO:
            assert copy.is_fifo()
        elif case == FOLDER:
            assert (copy / "inside.txt").read_text() == "kept"
        elif case == PAST_THE_LIMIT:
            assert copy.stat().st_size == big_size
        else:
            # Whatever the file held, its copy is its bytes, not a parse of them written again.
            assert copy.read_bytes() == original, f"{name}: the copy differs"
    for name, value in plan["good"].items():
        kept = read_log(state) if name == "logs.json" else read_json(state / name)
        assert kept is not None, f"{name} no longer parses"
        assert {item["id"] for item in kept} >= {item["id"] for item in value}, name
    logged = {entry.get("id") for entry in read_log(state) or []}
    assert not plan.get("unlogged", set()) & logged
    # Only the bad files are kept aside: a line cut short is no damage.
    aside = {copy.name.split(".unreadable-")[0] for copy in state.glob("*.unreadable-*")}
    assert aside == set(originals), aside
    # The host is still the one that started.
    assert session.app_pid()


def test_settings_of_the_wrong_types_start_as_the_defaults_and_survive_a_reload(session):
    state = state_dir(session)
    original = (CORPUS / "mistyped-settings.json").read_bytes()
    (state / "settings.json").write_bytes(original)
    (state / "downloads.json").write_text(json.dumps(GOOD_JOBS, indent=2), encoding="utf-8")

    page = session.launch()
    wait_for_text(page, "Downloads", "Kept job", timeout=60)
    repaired = wait_until(
        lambda: (s := read_json(state / "settings.json")) and s.get("theme") == "system" and s,
        30,
        "settings.json repaired",
    )
    assert repaired["preferredSubtitleLanguages"] == "en.*, en"
    assert repaired["maxSpeed"] == 0 and repaired["notifications"] is True
    categories = ["sponsor", "intro", "outro", "selfpromo", "interaction"]
    assert repaired["sponsorBlockCategories"] == categories
    assert repaired["futureMember"] == {"kept": True}
    copies = sorted(state.glob("settings.json.unreadable-*"))
    assert len(copies) == 1 and copies[0].read_bytes() == original
    # The log is stored after the rest of the start; a reload before that would
    # rightly show a log without the warning.
    warning = "Ignored preferredSubtitleLanguages in settings.json"
    wait_until(
        lambda: any(warning in json.dumps(e) for e in (read_log(state) or [])),
        60,
        "the warning stored in logs.json",
    )

    page.refresh()
    wait_for_text(page, "Downloads", "Kept job", timeout=60)
    page.find_element(By.CSS_SELECTOR, "nav[aria-label='Main'] button[aria-label='Logs']").click()
    # The list draws only the lines in view: the filter brings the warning into it.
    search = "input[aria-label='Filter logs']"
    wait_until(lambda: page.find_elements(By.CSS_SELECTOR, search), 15, "the Logs screen")
    page.find_element(By.CSS_SELECTOR, search).send_keys("preferredSub")
    wait_for_text(page, "Ignored preferredSubtitleLanguages in settings.json: it does not hold a text")
    text = page.execute_script("return document.body.innerText;")
    assert "Quorvex failed to start" not in text
    assert len(list(state.glob("settings.json.unreadable-*"))) == 1
