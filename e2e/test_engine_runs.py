"""Downloads in the real window: a launch link's job runs through the app's own engine with the
real yt-dlp against the local media site, and the outcome reaches the saved jobs, the history and
the download folder."""

import json
import urllib.parse
from pathlib import Path

from harness import read_json, state_dir, wait_for_deferred_load, wait_for_text, wait_until


def download_link(url: str) -> str:
    return f"quorvex://download?url={urllib.parse.quote(url, safe='')}"


def launch_with_download_folder(session, **settings):
    """Starts the app with Videos in its home as the download folder; answers the app's state
    folder, the download folder and the page."""
    state = state_dir(session)
    folder = session.home / "Videos"
    folder.mkdir(parents=True)
    record = {"defaultDownloadDir": str(folder), "autoCopyFile": False, **settings}
    (state / "settings.json").write_text(json.dumps(record), encoding="utf-8")
    page = session.launch()
    wait_for_text(page, "Quorvex")
    wait_for_deferred_load(state)
    return state, folder, page


def test_launch_links_download_a_page_and_fail_a_missing_one(session, media_site, media_dir):
    state, folder, _ = launch_with_download_folder(session)

    video = media_site.url("/pages/video.html", "rate=150000")
    missing = media_site.url("/pages/missing.html")
    second = session.second_launch(download_link(video), download_link(missing))
    assert second.returncode == 0, second.stderr.decode(errors="replace")

    def finished():
        jobs = read_json(state / "downloads.json") or []
        ended = {job["url"]: job for job in jobs if job["status"] in ("Done", "Failed")}
        return ended if len(ended) == 2 else None

    jobs = wait_until(finished, 90, "both jobs to end in downloads.json", interval=0.25)
    done, failed = jobs[video], jobs[missing]
    logs = read_json(state / "logs.json") or []
    log = [entry["message"] for entry in logs if entry.get("jobId") == done["id"]]
    assert (done["status"], done["statusDetail"]) == ("Done", "Completed"), "\n".join(log)
    output = folder / f"Test clip (1) [video] [{done['id']}].mp4"
    assert done["outputPath"] == str(output)
    assert output.read_bytes() == (media_dir / "clip.mp4").read_bytes()
    assert failed["status"] == "Failed"
    assert failed["statusDetail"] == (
        "Network error while contacting the site. Check your connection and retry."
    )

    def history():
        entries = read_json(state / "history.json") or []
        return entries if len(entries) == 2 else None

    entries = {entry["url"]: entry for entry in wait_until(history, 15, "two history entries")}
    assert entries[video]["status"] == "completed"
    assert entries[video]["fileSize"] == output.stat().st_size
    assert entries[missing]["status"] == "failed"
    assert entries[missing]["failReason"] == failed["statusDetail"]
    thumbnails = state.parent / "thumbnails"
    assert (thumbnails / f"{done['id']}.jpg").is_file()


def test_paused_download_continues_from_its_partial_file_in_the_window(
    session, media_site, media_dir
):
    # yt-dlp's own downloader, which reports progress and resumes with a Range request from the
    # .part's size; with the system's aria2c this yt-dlp reports no progress until the end.
    state, folder, page = launch_with_download_folder(session, aria2Enabled=False)

    engine = "return window.__quorvexEngine"
    url = media_site.url("/media/clip.mp4", "rate=50000")
    job_id = page.execute_script(f"{engine}.start(arguments[0]);", url)

    def job(status: str | None = None):
        found = page.execute_script(f"{engine}.job(arguments[0]);", job_id)
        return found if status is None or found["status"] == status else None

    wait_until(lambda: job()["progress"] > 15, 30, "the download to get going", interval=0.1)
    assert page.execute_async_script(
        "window.__quorvexEngine.pause(arguments[0]).then(arguments[1]);", job_id
    )
    paused = wait_until(lambda: job("Paused"), 15, "the job to pause")
    assert paused["statusDetail"] == "Paused. Resume to continue."
    partial = next(folder.glob("*.part"))
    kept = partial.stat().st_size
    assert kept > 0

    media_site.clear_log()
    assert page.execute_script(f"{engine}.resume(arguments[0]);", job_id)
    done = wait_until(lambda: job("Done"), 60, "the job to finish")
    assert Path(done["outputPath"]).read_bytes() == (media_dir / "clip.mp4").read_bytes()
    ranges = [r.range for r in media_site.requests_to("/media/clip.mp4") if r.range]
    assert f"bytes={kept}-" in ranges
