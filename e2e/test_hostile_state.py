"""The real app started over malformed state files (e2e/hostile_state, plus a file past the
256 MiB the host reads, JSON nested 100,000 deep, a FIFO and a folder made here): it starts,
keeps a copy of each bad file beside it, and loses no good file. The log's journal is among them:
one of another layout, or with lines that are no entry (bytes that are not UTF-8, a NUL, a line
past the 256 MiB the host reads), is kept aside (the entries of its good lines still read), and
one whose last line a kill cut short is no bad file. A settings record
whose every member has the wrong type starts with the defaults, before and after a reload. A
jobs list that names the user's own folders as jobs' folders, or plans that move their files,
touches none of them, whatever the user or the next start does with those jobs."""

import json
import os
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

from harness import (
    read_json,
    read_log,
    state_dir,
    stored_job,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
    with_download_folder,
)
from test_downloads_queue import click_in_card, open_menu_item

CORPUS = Path(__file__).resolve().parent / "hostile_state"

# Made by the test rather than committed.
PAST_THE_LIMIT = "<records past the 256 MiB limit>"
DEEP_ARRAYS = "<arrays nested 100,000 deep>"
DEEP_OBJECTS = "<objects nested 100,000 deep>"
FIFO = "<a FIFO>"
FOLDER = "<a folder>"
JOURNAL_PAST_THE_LIMIT = "<a journal with a line past the 256 MiB limit>"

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
    # Each damaged line costs only itself, and the user hears of those lines, not of a lost file.
    "journal-damaged-bytes": {
        "bad": {"logs.journal": "journal-damaged-bytes.jsonl"},
        "good": {"logs.json": GOOD_LOG},
        "logged": {"log-3", "log-4", "log-5"},
        "unlogged": {"log-6"},
        "told": "Skipped 2 lines of logs.journal that could not be read",
    },
    "journal-line-past-the-limit": {
        "bad": {"logs.journal": JOURNAL_PAST_THE_LIMIT},
        "good": {"logs.json": GOOD_LOG},
        "logged": {"log-3", "log-5"},
        "told": "Skipped 1 line of logs.journal that could not be read",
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
    if case == JOURNAL_PAST_THE_LIMIT:
        line = lambda i: json.dumps({"id": f"log-{i}", "level": "info", "message": f"line {i}"})
        with open(path, "w", encoding="utf-8") as out:
            out.write(json.dumps({"logJournal": 1, "after": "log-2"}) + "\n" + line(3) + "\n")
            chunk = "x" * (1 << 20)
            for _ in range(257):
                out.write(chunk)
            out.write("\n" + line(5) + "\n")
        return None  # compared by size only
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
    journal = state / "logs.journal"
    journal_size = journal.stat().st_size if journal.is_file() else None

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
    if "told" in plan:
        wait_until(
            lambda: any(plan["told"] in entry.get("message", "") for entry in read_log(state) or []),
            60,
            "the skipped lines told in the log",
        )
    # Long enough for every saver to have written, had it been allowed to.
    time.sleep(2.5)
    text = page.execute_script("return document.body.innerText;")
    assert "Quorvex failed to start" not in text
    if "told" in plan:
        # The file's other lines are in the log: nothing says the file could not be read.
        assert "Could not read logs.journal" not in text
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
        elif case == JOURNAL_PAST_THE_LIMIT:
            assert copy.stat().st_size == journal_size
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


# -- a jobs list that names the user's own folders ---------------------------------------------


def _hostile_jobs(home: Path, videos: Path, url: str) -> tuple[list[dict], dict[str, str]]:
    """downloads.json as a backup, another machine or a hand edit can leave it: each job names a
    folder of the user's as its own, or a plan that takes the user's files or writes outside its
    download folder. Answers the jobs and their ids by what the test does with each."""
    ids = {name: f"3f2504e0-4f89-41d3-9a0c-0305e82c330{n}" for n, name in enumerate("ABCDEF")}
    at = 1_700_000_000_000
    own = {name: videos / f"Quorvex download [{job_id}]" for name, job_id in ids.items()}
    holiday = videos / "Holiday"

    def job(name: str, status: str, **fields) -> dict:
        return stored_job(ids[name], url, status, at, title=f"Job {name}", **fields)

    def move(source: Path, target: Path, main: bool = False) -> dict:
        return {"from": str(source), "to": str(target), **({"main": True} if main else {})}

    jobs = [
        # Removed from the queue, and resumed.
        job("A", "Paused", jobFolder=str(holiday)),
        job("C", "Paused", jobFolder=str(holiday)),
        # Cleared with the finished and failed jobs.
        job("B", "Failed", jobFolder=str(home)),
        # Finished by the next start as it was running when the app ended.
        job(
            "D",
            "Post-processing",
            jobFolder=str(own["D"]),
            placement={
                "moves": [move(holiday / "holiday.mp4", videos / "stolen.mp4", main=True)],
                "main": str(videos / "stolen.mp4"),
                "foundInPlace": False,
            },
        ),
        job(
            "E",
            "Post-processing",
            jobFolder=str(own["E"]),
            placement={
                "moves": [
                    move(own["E"] / "Clip.mp4", home / "Documents" / "letter.txt", main=True),
                    move(own["E"] / "notes.txt", home / "escaped.txt"),
                ],
                "main": str(home / "Documents" / "letter.txt"),
                "foundInPlace": False,
                "policy": "overwrite",
            },
        ),
        job(
            "F",
            "Post-processing",
            jobFolder=str(videos),
            placement={
                "moves": [move(videos / "mine.mp4", holiday / "mine.mp4", main=True)],
                "main": str(holiday / "mine.mp4"),
                "foundInPlace": False,
            },
        ),
    ]
    return jobs, ids


def test_a_jobs_list_naming_the_users_folders_touches_none_of_their_files(session, media_site):
    state, videos = with_download_folder(session, maxConcurrency=4)
    home = session.home
    mine = {
        videos / "Holiday" / "holiday.mp4": "my holiday",
        videos / "Holiday" / "notes.txt": "my notes",
        videos / "mine.mp4": "my own video",
        home / "Documents" / "letter.txt": "my letter",
        home / "notes.txt": "my notes at home",
    }
    for path, text in mine.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
        os.utime(path, (1_600_000_000, 1_600_000_000))
    url = media_site.url("/pages/video.html", "short")
    jobs, ids = _hostile_jobs(home, videos, url)
    # E's own folder is real: its plan takes files the app's run left there.
    own_e = videos / f"Quorvex download [{ids['E']}]"
    own_e.mkdir()
    (own_e / "Clip.mp4").write_text("the job's own", encoding="utf-8")
    (own_e / "notes.txt").write_text("the job's own", encoding="utf-8")
    (state / "downloads.json").write_text(json.dumps(jobs, indent=2), encoding="utf-8")

    page = session.launch()
    wait_for_deferred_load(page)
    click_in_card(page, ids["A"], "Remove paused job")
    # As a hand does: the pointer comes to the button first.
    actions = page.find_element(
        By.CSS_SELECTOR, "[role=toolbar][aria-label=Selection] button[aria-label='Actions']"
    )
    ActionChains(page).move_to_element(actions).click().perform()
    open_menu_item(page, "Clear Completed")
    click_in_card(page, ids["C"], "Resume")

    seen: dict = {}

    def ran():
        saved = {job["id"]: job for job in read_json(state / "downloads.json") or []}
        seen.update(
            {name: saved.get(ids[name], {}).get("status", "gone") for name in "ABCDEF"},
            shown=page.execute_script(
                "return [...document.querySelectorAll('[data-job-id]')]"
                ".map(card => card.dataset.jobStatus);"
            ),
        )
        ended = [seen[name] for name in "CDEF"]
        return saved if ended == ["Done"] * 4 and not {ids["A"], ids["B"]} & set(saved) else None

    try:
        saved = wait_until(ran, 120, "the removal, the clearing and four finished downloads")
    except TimeoutError as error:
        raise AssertionError(f"{error}; the jobs list and the cards last held {seen}") from None
    now = {p: p.read_text(encoding="utf-8") if p.is_file() else None for p in mine}
    assert now == mine
    assert all(path.stat().st_mtime == 1_600_000_000 for path in mine)
    for name in "CDEF":
        job = saved[ids[name]]
        assert job["statusDetail"] == "Completed", job
        # Each downloaded into a folder of its own and put its file beside the user's.
        assert Path(job["outputPath"]).parent == videos, job["outputPath"]
        assert job["jobFolder"] == str(videos / f"Quorvex download [{ids[name]}]")
    assert not (videos / "stolen.mp4").exists()
    assert not (home / "escaped.txt").exists()
    assert not (videos / "Holiday" / "mine.mp4").exists()
    logged = [entry["message"] for entry in read_json(state / "logs.json") or []]
    ignored = [m for m in logged if m.startswith("Ignored jobFolder of the download Job ")]
    assert len(ignored) == 4, ignored
    ignored_plans = [m for m in logged if m.startswith("Ignored placement of the download Job ")]
    assert len(ignored_plans) == 2, ignored_plans


# -- a stored plan of a shape the app never makes -----------------------------------------------


PLAN_IDS = {name: f"9b2e4d10-6c1f-4a7e-8d3b-5f6a7b8c9d0{n}" for n, name in enumerate("GHIJK")}


def _plans_the_app_never_makes(videos: Path, url: str) -> list[dict]:
    """downloads.json whose plans put a file of the job's folder at the user's file's name, move
    what lies below a link inside the job's folder, or name the user's file as the one a gone file
    became; and jobs whose folder is the user's "x\\Quorvex download [...]" (a backslash is part
    of a name here)."""
    ids = PLAN_IDS
    at = 1_700_000_000_000
    own = {name: videos / f"Quorvex download [{job_id}]" for name, job_id in ids.items()}

    def job(name: str, status: str, **fields) -> dict:
        return stored_job(ids[name], url, status, at, title=f"Job {name}", **fields)

    def plan(source: Path, target: Path, policy: str, **move) -> dict:
        main = {"from": str(source), "to": str(target), "main": True, **move}
        return {"moves": [main], "main": str(target), "foundInPlace": False, "policy": policy}

    clip = videos / "Clip.mp4"
    stat = clip.stat()
    forged = f"{stat.st_dev}:{stat.st_ino} {stat.st_size} {stat.st_mtime_ns // 1_000_000}"
    jobs = [
        job(
            "G",
            "Post-processing",
            jobFolder=str(own["G"]),
            placement=plan(own["G"] / "Clip.mp4", videos / "mine.mp4", "overwrite"),
        ),
        job(
            "H",
            "Post-processing",
            jobFolder=str(own["H"]),
            placement=plan(
                own["H"] / "sub" / "holiday.mp4", videos / "sub" / "holiday.mp4", "rename"
            ),
        ),
        job(
            "I",
            "Post-processing",
            jobFolder=str(own["I"]),
            placement=plan(own["I"] / "Clip.mp4", clip, "rename", id=forged),
        ),
        job("J", "Paused", jobFolder=str(videos / f"x\\Quorvex download [{ids['J']}]")),
        job("K", "Paused", jobFolder=str(videos / f"y\\Quorvex download [{ids['K']}]")),
    ]
    return jobs


def test_a_stored_plan_the_app_never_makes_touches_none_of_the_users_files(session, media_site):
    state, videos = with_download_folder(session, maxConcurrency=4)
    url = media_site.url("/pages/video.html", "short")
    ids = PLAN_IDS
    mine = {
        videos / "mine.mp4": "my own video",
        videos / "Clip.mp4": "my own clip",
        videos / "Holiday" / "holiday.mp4": "my holiday",
        videos / f"y\\Quorvex download [{ids['K']}]" / "letter.txt": "my letter",
    }
    for path, text in mine.items():
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
        os.utime(path, (1_600_000_000, 1_600_000_000))
    # The user's empty folder whose name ends as a job's folder's does, after a backslash.
    empty = videos / f"x\\Quorvex download [{ids['J']}]"
    empty.mkdir()
    jobs = _plans_the_app_never_makes(videos, url)
    own = {name: videos / f"Quorvex download [{job_id}]" for name, job_id in ids.items()}
    for name in "GHI":
        own[name].mkdir()
    (own["G"] / "Clip.mp4").write_text("the job's own", encoding="utf-8")
    (own["H"] / "sub").symlink_to(videos / "Holiday")
    (state / "downloads.json").write_text(json.dumps(jobs, indent=2), encoding="utf-8")

    page = session.launch()
    wait_for_deferred_load(page)
    click_in_card(page, ids["J"], "Remove paused job")
    click_in_card(page, ids["K"], "Resume")

    def ended():
        saved = {job["id"]: job for job in read_json(state / "downloads.json") or []}
        statuses = [saved.get(ids[name], {}).get("status") for name in "GHIK"]
        ended = statuses == ["Done", "Failed", "Failed", "Done"] and ids["J"] not in saved
        return saved if ended else None

    saved = wait_until(ended, 120, "two finished downloads, two failed plans and a removal")
    through_link = own["H"] / "sub" / "holiday.mp4"
    assert saved[ids["H"]]["statusDetail"].endswith(
        f"{through_link} is not a file of the download's own folder: nothing was moved"
    ), saved[ids["H"]]
    assert saved[ids["I"]]["statusDetail"].endswith(f"{own['I'] / 'Clip.mp4'} is gone")
    for name in "GK":
        assert Path(saved[ids[name]]["outputPath"]).parent == videos, saved[ids[name]]
    session.screenshot("hostile-state-plans")

    actions = page.find_element(
        By.CSS_SELECTOR, "[role=toolbar][aria-label=Selection] button[aria-label='Actions']"
    )
    ActionChains(page).move_to_element(actions).click().perform()
    open_menu_item(page, "Clear Completed")
    wait_until(
        lambda: not {ids[n] for n in "GHIK"}
        & {job["id"] for job in read_json(state / "downloads.json") or []},
        60,
        "the finished and failed jobs cleared",
    )
    wait_until(lambda: not own["H"].exists(), 30, "the failed job's own folder removed")
    now = {p: p.read_text(encoding="utf-8") if p.is_file() else None for p in mine}
    assert now == mine
    assert all(path.stat().st_mtime == 1_600_000_000 for path in mine)
    assert empty.is_dir()
    assert not (videos / "sub").exists()
