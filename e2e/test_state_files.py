"""The front end's state files in the per-user data folder as the real app meets them: a
damaged file, or one of another shape, is set aside byte for byte and named to the user once
before the run saves again, and lost runtime flags change no setting; a history kept without a
retention limit reads back whole, one being read keeps the entry of a download that ends
meanwhile, and clearing it meanwhile clears the file too; job ids of older versions are rewritten
at start; links of a second launch queue jobs that reach the saved list, and refused links leave
only a log line."""

import json
import re
import time
import urllib.parse
from pathlib import Path

from selenium.webdriver.common.by import By

from harness import (
    hold_read,
    read_json,
    read_log,
    restart,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
)

UUID = re.compile(r"^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")


def stored_job(job_id: str, url: str, status: str, created_at: int) -> dict:
    return {
        "id": job_id,
        "url": url,
        "title": f"Title of {job_id}",
        "thumbnail": "/old/thumbnail.jpg",
        "thumbnailStatus": "ready",
        "status": status,
        "phase": "Downloading streams",
        "statusDetail": status,
        "progress": 100 if status == "Done" else 40,
        "presetId": "best-video",
        "createdAt": created_at,
        "statusChangedAt": created_at,
        "queueOrder": created_at,
        "subtitleStatus": "idle",
        "fallbackUsed": False,
        "resumeBehavior": "continue",
    }


def test_damaged_files_are_kept_named_to_the_user_and_the_run_is_saved_again(session):
    """Settings, jobs and history files cut short (as by a crash): each is kept beside itself,
    the user is told which file and where its copy is, History says why it is empty, and what
    the run adds from then on is saved."""
    state = state_dir(session)
    damaged = {
        "settings.json": b'{"theme": "dark", "maxConcurrentDownloads": 3,\n  oops\n',
        "downloads.json": json.dumps([stored_job("j", "https://media.example/a", "Done", 1)])[:90],
        "history.json": json.dumps([archived_download(i, 1_700_000_000_000) for i in range(3)])[:700],
    }
    for name, text in damaged.items():
        data = text if isinstance(text, bytes) else text.encode()
        (state / name).write_bytes(data)
        damaged[name] = data

    page = session.launch()
    copies = wait_until(
        lambda: all(any(state.glob(f"{name}.unreadable-*")) for name in damaged)
        and {name: sorted(state.glob(f"{name}.unreadable-*")) for name in damaged},
        30,
        "a copy of every damaged file",
    )
    for name, data in damaged.items():
        assert len(copies[name]) == 1, copies[name]
        assert re.fullmatch(
            rf"{re.escape(name)}\.unreadable-\d{{4}}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{{3}}Z",
            copies[name][0].name,
        ), copies[name][0].name
        assert copies[name][0].read_bytes() == data
    for name in damaged:
        wait_for_text(page, f"Could not read {name}", f"Its content is kept as {copies[name][0]}")
    wait_for_deferred_load(page)
    session.screenshot("damaged-state-files-told")
    page.find_element(By.XPATH, "//nav//button[@aria-label='History']").click()
    wait_for_text(page, "History could not be read", str(copies["history.json"][0]))
    wait_until(
        lambda: "Queue is ready" not in page.execute_script("return document.body.innerText;"),
        10,
        "the Downloads screen to leave",
    )
    session.screenshot("damaged-history-empty")

    refused = "http://127.0.0.1:9/after-the-damage.mp4"
    second = session.second_launch(f"quorvex://download?url={urllib.parse.quote(refused, safe='')}")
    assert second.returncode == 0, second.stderr.decode(errors="replace")
    entries = wait_until(
        lambda: (read_json(state / "history.json") or [None])[0], 60, "the run's history entry"
    )
    assert (entries["url"], entries["status"]) == (refused, "failed")
    jobs = wait_until(lambda: read_json(state / "downloads.json"), 15, "the saved jobs")
    assert [job["url"] for job in jobs] == [refused]
    # Nothing in the run changed a setting, so the damaged text is only in its copy.
    assert not (state / "settings.json").exists()
    for name in damaged:
        assert sorted(state.glob(f"{name}.unreadable-*")) == copies[name]


def copy_of(state: Path, name: str) -> Path:
    """The one copy kept of the state file `name`, once it exists."""
    return wait_until(
        lambda: next(iter(state.glob(f"{name}.unreadable-*")), None), 30, f"the copy of {name}"
    )


def page_text(page) -> str:
    return page.execute_script("return document.body.innerText;")


def test_a_file_of_another_shape_is_kept_byte_for_byte(session):
    """Another version's layout, with a key given twice and a number past what a double holds:
    its copy is the file itself, not what one parse of it would write again."""
    state = state_dir(session)
    text = (
        b'{"version": 2,\n  "entries": [],\n'
        b'  "entries": [{"id": "h1", "fileSize": 12345678901234567890}]}\n'
    )
    (state / "history.json").write_bytes(text)

    page = session.launch()
    copy = copy_of(state, "history.json")
    wait_for_text(page, "Could not read history.json", f"Its content is kept as {copy}")
    wait_for_deferred_load(page)
    assert copy.read_bytes() == text

    # The run saves again from then on; the copy stays as it was.
    entry = archived_download(7, int(time.time() * 1000))
    page.execute_script("window.__quorvexState.addHistoryEntry(arguments[0]);", entry)
    saved = wait_until(lambda: read_json(state / "history.json"), 15, "the run's history.json")
    assert [item["id"] for item in saved] == [entry["id"]]
    assert list(state.glob("history.json.unreadable-*")) == [copy]
    assert copy.read_bytes() == text


def add_mode_shown(page) -> str:
    return page.find_element(
        By.XPATH, "//*[@role='group'][@aria-label='When added']//button[@aria-pressed='true']"
    ).text.strip()


def test_lost_runtime_flags_are_told_and_change_no_setting(session):
    """Flags cut short are kept and named like any other state file, in the log as on screen;
    they can no longer tell an old default from the user's own "When added: Queue", which
    stays."""
    state = state_dir(session)
    damaged = b'{"lastAppMode": "LITE", "addModeDefaultMigrated": tr'
    (state / "runtime-flags.json").write_bytes(damaged)
    (state / "settings.json").write_text(
        json.dumps({"downloadsAddMode": "queue"}), encoding="utf-8"
    )

    page = session.launch()
    copy = copy_of(state, "runtime-flags.json")
    assert copy.read_bytes() == damaged
    wait_for_text(page, "Could not read runtime-flags.json", f"Its content is kept as {copy}")
    wait_for_deferred_load(page)
    warning = f"Could not read runtime-flags.json; its content was kept as {copy.name}"
    wait_until(
        lambda: any(entry.get("message") == warning for entry in read_log(state) or []),
        15,
        "the warning in logs.json",
    )
    assert add_mode_shown(page) == "Queue"

    page.execute_script("window.__quorvexState.updateSettings({theme: 'dark'});")
    saved = wait_until(
        lambda: (read_json(state / "settings.json") or {}).get("theme") == "dark"
        and read_json(state / "settings.json"),
        15,
        "the saved settings",
    )
    assert saved["downloadsAddMode"] == "queue"
    assert read_json(state / "runtime-flags.json")["addModeDefaultMigrated"] is True


def test_a_damaged_file_is_kept_and_told_once_however_often_the_app_starts(session):
    state = state_dir(session)
    damaged = b'{"theme": "dark", "maxConcurrency": 3,\n  oops\n'
    (state / "settings.json").write_bytes(damaged)

    page = session.launch()
    copy = copy_of(state, "settings.json")
    wait_for_text(page, "Could not read settings.json", f"Its content is kept as {copy}")
    wait_for_deferred_load(page)
    for _ in range(2):
        page = restart(session, page)
        wait_for_deferred_load(page)
        # The settings are read before the first screen shows, so a notice would be up by now.
        assert "Could not read settings.json" not in page_text(page)
    assert list(state.glob("settings.json.unreadable-*")) == [copy]
    assert copy.read_bytes() == damaged


def archived_download(index: int, at_ms: int) -> dict:
    """A history entry as a finished download leaves it, with the fields a real one carries."""
    video = f"v{index:010d}"
    title = f"Lecture {index}: how the long history of a media library stays readable"
    return {
        "id": f"0b7e5f3c-1d2a-4c6b-9e8f-{index:012x}",
        "url": f"https://www.youtube.com/watch?v={video}",
        "title": title,
        "thumbnail": f"https://i.ytimg.com/vi/{video}/maxresdefault.jpg",
        "format": "mp4",
        "fileSize": 48_000_000 + index,
        "outputPath": f"/home/user/Videos/{title} [{video}].mp4",
        "mediaDurationSeconds": 1800 + index % 600,
        "presetId": "best-video",
        "presetName": "Best video",
        "downloadedAt": at_ms,
        "duration": 42_000,
        "domain": "youtube.com",
        "status": "completed",
        "tags": ["lectures"],
    }


def test_a_history_kept_without_a_limit_reads_back_whole_at_the_next_start(session):
    state = state_dir(session)
    now = int(time.time() * 1000)
    history = [archived_download(i, now - i * 60_000) for i in range(120_000)]
    text = json.dumps(history, indent=2, ensure_ascii=False)
    # Far past the 64 MiB the host once read back.
    assert len(text.encode()) > 64 << 20
    (state / "history.json").write_text(text, encoding="utf-8")
    (state / "settings.json").write_text(json.dumps({"historyRetention": 0}), encoding="utf-8")

    page = session.launch()
    wait_for_deferred_load(page)
    page.find_element(By.XPATH, "//nav//button[@aria-label='History']").click()
    wait_for_text(page, "Archived", "120000", timeout=60)
    assert list(state.glob("history.json.unreadable-*")) == []
    assert len(read_json(state / "history.json")) == 120_000


def write_history(state: Path, count: int) -> list[dict]:
    """A history of `count` entries as the app writes it, newest first; answers the entries."""
    now = int(time.time() * 1000)
    history = [archived_download(i, now - (i + 1) * 60_000) for i in range(count)]
    text = json.dumps(history, indent=2, ensure_ascii=False)
    (state / "history.json").write_text(text, encoding="utf-8")
    return history


def deferred_load_ended(page) -> bool:
    return page.execute_script("return window.__quorvexState.loaded();")


def test_a_download_that_ends_while_the_history_is_read_keeps_its_entry(session):
    """The start's own link fails at once (nothing listens on port 9), and its failed entry goes
    to History while the stored entries are still being read (the test holds that read open):
    the load adds them to it."""
    state = state_dir(session)
    stored = write_history(state, 3_000)
    (state / "settings.json").write_text(json.dumps({"historyRetention": 0}), encoding="utf-8")
    held = hold_read(state / "history.json")
    refused = "http://127.0.0.1:9/ends-early.mp4"

    page = session.launch(f"quorvex://download?url={urllib.parse.quote(refused, safe='')}")
    wait_for_text(page, "Network error while contacting the site", timeout=60)
    assert not deferred_load_ended(page), "the history's read ended while it was held"
    held.unlink()
    wait_for_deferred_load(page)

    def saved_with_the_run() -> list | None:
        entries = read_json(state / "history.json")
        return entries if entries and len(entries) == len(stored) + 1 else None

    entries = wait_until(saved_with_the_run, 60, "history.json with the run's entry", 0.5)
    assert (entries[0]["url"], entries[0]["status"]) == (refused, "failed")
    assert [entry["id"] for entry in entries[1:]] == [entry["id"] for entry in stored]
    page.find_element(By.XPATH, "//nav//button[@aria-label='History']").click()
    wait_for_text(page, "Archived", str(len(stored) + 1), timeout=60)


def test_clearing_the_archive_while_the_history_is_read_clears_the_file_too(session):
    """The start's own link fails at once and its entry is the one History shows while the
    stored entries are still being read (the test holds that read open): "Clear Archive" then
    clears them too."""
    state = state_dir(session)
    write_history(state, 3_000)
    (state / "settings.json").write_text(json.dumps({"historyRetention": 0}), encoding="utf-8")
    held = hold_read(state / "history.json")
    refused = "http://127.0.0.1:9/cleared.mp4"

    page = session.launch(f"quorvex://download?url={urllib.parse.quote(refused, safe='')}")
    wait_for_text(page, "Network error while contacting the site", timeout=60)
    page.find_element(By.XPATH, "//nav//button[@aria-label='History']").click()
    clear = wait_until(
        lambda: page.find_elements(By.XPATH, "//button[normalize-space()='Clear Archive']"),
        30,
        "the Clear Archive button",
    )[0]
    clear.click()
    wait_for_text(page, "History cleared")
    assert not deferred_load_ended(page), "the history's read ended while it was held"
    held.unlink()
    wait_for_deferred_load(page)

    wait_until(lambda: read_json(state / "history.json") == [], 60, "an empty history.json", 0.5)
    assert "Lecture" not in page_text(page)


def test_job_ids_of_older_versions_are_rewritten_at_start(session):
    state = state_dir(session)
    old_jobs = [
        stored_job("job-7", "https://media.example/watch?v=seven", "Done", 1_700_000_002_000),
        stored_job("42", "https://media.example/watch?v=forty-two", "Failed", 1_700_000_001_000),
    ]
    (state / "downloads.json").write_text(json.dumps(old_jobs), encoding="utf-8")
    old_log = {
        "id": "log-1",
        "timestamp": "2024-01-01T00:00:00.000Z",
        "level": "info",
        "message": "finished",
        "jobId": "job-7",
    }
    (state / "logs.json").write_text(json.dumps([old_log]), encoding="utf-8")

    session.launch()

    def migrated():
        jobs = read_json(state / "downloads.json")
        return jobs if jobs and all(UUID.match(job["id"]) for job in jobs) else None

    jobs = wait_until(migrated, 20, "downloads.json with new ids")
    assert [job["url"] for job in jobs] == [job["url"] for job in old_jobs]
    assert [job["status"] for job in jobs] == ["Done", "Failed"]
    assert [job["title"] for job in jobs] == ["Title of job-7", "Title of 42"]
    assert len({job["id"] for job in jobs}) == 2
    # The old thumbnail belonged to the old id; it is made again.
    assert all("thumbnail" not in job and job["thumbnailStatus"] == "pending" for job in jobs)

    # The log line of a job follows it to its new id (written just after the jobs).
    def job_of_log_line():
        lines = [e for e in read_log(state) or [] if e.get("id") == "log-1"]
        return lines[0].get("jobId") if lines else None

    wait_until(lambda: job_of_log_line() not in (None, "job-7"), 10, "the relinked log line")
    assert job_of_log_line() == jobs[0]["id"]


def test_second_launch_links_queue_a_job_or_are_refused_into_the_log(session):
    state = state_dir(session)
    page = session.launch()
    wait_for_text(page, "Quorvex")
    wait_for_deferred_load(page)

    media = "http://127.0.0.1:9/x.mp4"
    queue_link = f"quorvex://download?url={urllib.parse.quote(media, safe='')}&start=queue"
    file_link = "quorvex://download?url=file%3A%2F%2F%2Fetc%2Fpasswd"
    second = session.second_launch(queue_link, file_link)
    assert second.returncode == 0, second.stderr.decode(errors="replace")

    jobs = wait_until(lambda: read_json(state / "downloads.json"), 15, "downloads.json")
    assert [job["url"] for job in jobs] == [media]
    assert UUID.match(jobs[0]["id"]) and jobs[0]["status"] == "Queued"

    refusal = (
        "Download link refused: Only http and https links can be downloaded (file:///etc/passwd)"
    )
    wait_until(
        lambda: any(
            entry.get("message") == refusal and entry.get("level") == "warn"
            for entry in read_log(state) or []
        ),
        15,
        "the refusal in logs.json",
    )
    # Nothing else turned the file link into a job in the meantime.
    time.sleep(1.5)
    assert [job["url"] for job in read_json(state / "downloads.json")] == [media]


def test_link_of_the_first_launch_joins_the_saved_jobs(session):
    """The start's own link is handled while the saved jobs are still being read; it must end up
    beside them, on screen and on disk."""
    state = state_dir(session)
    saved = stored_job(
        "0f8fad5b-d9cb-469f-a165-70867728950e",
        "https://media.example/watch?v=saved",
        "Done",
        1_700_000_000_000,
    )
    (state / "downloads.json").write_text(json.dumps([saved]), encoding="utf-8")
    media = "http://127.0.0.1:9/first.mp4"
    session.launch(f"quorvex://download?url={urllib.parse.quote(media, safe='')}&start=queue")

    def both_saved():
        jobs = read_json(state / "downloads.json") or []
        urls = {job["url"] for job in jobs}
        return jobs if media in urls and saved["url"] in urls else None

    jobs = wait_until(both_saved, 20, "downloads.json with the saved job and the link's job")
    assert len(jobs) == 2
