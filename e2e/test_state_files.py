"""The front end's state files in the per-user data folder as the real app meets them: an
unreadable file is kept, not replaced; a history kept without a retention limit reads back
whole; job ids of older versions are rewritten at start; links of a second launch queue jobs that
reach the saved list, and refused links leave only a log line."""

import json
import re
import time
import urllib.parse
from pathlib import Path

from selenium.webdriver.common.by import By

from harness import read_json, state_dir, wait_for_deferred_load, wait_for_text, wait_until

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


def test_unreadable_settings_file_is_kept_and_never_overwritten(session):
    state = state_dir(session)
    corrupt = b'{"theme": "dark", "maxConcurrentDownloads": 3,\n  oops\n'
    (state / "settings.json").write_bytes(corrupt)

    page = session.launch()
    wait_for_text(page, "Failed to load settings")
    copies = wait_until(
        lambda: sorted(state.glob("settings.json.unreadable-*")), 10, "the kept copy"
    )
    # Longer than every saver's delay: a write, if any, would have happened by now.
    time.sleep(2.5)

    assert (state / "settings.json").read_bytes() == corrupt
    assert len(copies) == 1 and sorted(state.glob("settings.json.unreadable-*")) == copies
    assert re.fullmatch(
        r"settings\.json\.unreadable-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z", copies[0].name
    ), copies[0].name
    assert copies[0].read_bytes() == corrupt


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
        lines = [e for e in read_json(state / "logs.json") or [] if e.get("id") == "log-1"]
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
            for entry in read_json(state / "logs.json") or []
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
