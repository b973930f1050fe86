"""Downloads in the real window: a launch link's job runs through the app's own engine with the
real yt-dlp against the local media site, and the outcome reaches the saved jobs, the history and
the download folder."""

import json
import time
import urllib.parse
from pathlib import Path

from harness import (
    descendants,
    read_json,
    read_log,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
    with_download_folder,
)


def download_link(url: str) -> str:
    return f"quorvex://download?url={urllib.parse.quote(url, safe='')}"


def launch_with_download_folder(session, **settings):
    """Starts the app with Videos in its home as the download folder; answers the app's state
    folder, the download folder and the page."""
    state, folder = with_download_folder(session, **settings)
    page = session.launch()
    wait_for_text(page, "Quorvex")
    wait_for_deferred_load(page)
    return state, folder, page


def test_launch_links_download_a_page_and_fail_a_missing_one(session, media_site, media_dir):
    state, folder, page = launch_with_download_folder(session)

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
    logs = read_log(state) or []
    log = [entry["message"] for entry in logs if entry.get("jobId") == done["id"]]
    assert (done["status"], done["statusDetail"]) == ("Done", "Completed"), "\n".join(log)
    output = folder / f"Test clip (1) [video] [{done['id']}].mp4"
    assert done["outputPath"] == str(output)
    assert output.read_bytes() == (media_dir / "clip.mp4").read_bytes()
    assert failed["status"] == "Failed"
    # The site answered "404 Not Found": it was reached, so the card tells what the site said.
    reason = (
        "The site has nothing at this link (HTTP 404). Check the link; the media may have been "
        "removed or moved."
    )
    assert failed["statusDetail"] == reason
    wait_for_text(page, reason)
    assert "Check your connection" not in page.execute_script("return document.body.innerText;")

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
    partial = next(folder.glob(f"Quorvex download [[]{job_id}]/*.part"))
    kept = partial.stat().st_size
    assert kept > 0

    media_site.clear_log()
    assert page.execute_script(f"{engine}.resume(arguments[0]);", job_id)
    done = wait_until(lambda: job("Done"), 60, "the job to finish")
    assert Path(done["outputPath"]).read_bytes() == (media_dir / "clip.mp4").read_bytes()
    ranges = [r.range for r in media_site.requests_to("/media/clip.mp4") if r.range]
    assert f"bytes={kept}-" in ranges


def test_many_launch_links_add_their_jobs_at_once_and_probe_a_few_at_a_time(session, media_site):
    state, _, _ = launch_with_download_folder(session)
    app = session.app_pid()
    count = 60
    # Pages that never answer hold every probe that starts, so the processes side by side are
    # exactly the probes started.
    links = [
        download_link(media_site.url(f"/x/hang/pages/video.html?n={i}")) + "&start=queue"
        for i in range(count)
    ]
    second = session.second_launch(*links)
    assert second.returncode == 0, second.stderr.decode(errors="replace")

    def probes() -> int:
        found = 0
        for pid in descendants(app):
            try:
                argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
            except OSError:
                continue
            # A metadata probe; the queue's own downloads and the tools' checks run beside them.
            ran_yt_dlp = any(arg.endswith(b"yt-dlp") for arg in argv[:2])
            found += ran_yt_dlp and b"--dump-single-json" in argv
        return found

    most = 0

    def all_listed():
        nonlocal most
        most = max(most, probes())
        jobs = read_json(state / "downloads.json") or []
        return jobs if len(jobs) == count else None

    wait_until(all_listed, 30, f"{count} jobs in downloads.json", interval=0.1)
    ends = time.monotonic() + 5
    while time.monotonic() < ends:
        most = max(most, probes())
        time.sleep(0.1)
    assert most == 3


# A managed FFmpeg that runs the real one, but first waits while the hold file names a text found
# among its arguments: the test can look at the card while that step of the run is under way.
HELD_FFMPEG = """#!/bin/sh
hold='{hold}'
while [ -e "$hold" ]; do
  case " $* " in
    *"$(cat "$hold")"*) echo "$*" > "$hold.held"; sleep 0.05 ;;
    *) break ;;
  esac
done
exec {program} "$@"
"""


def test_a_running_card_tells_each_step(session, media_site):
    state = state_dir(session)
    bin_dir = state.parent / "bin"
    bin_dir.mkdir(parents=True, exist_ok=True)
    hold = session.root / "hold"
    held = session.root / "hold.held"
    for name in ("ffmpeg", "ffprobe"):
        script = bin_dir / name
        script.write_text(HELD_FFMPEG.format(hold=hold, program=f"/usr/bin/{name}"))
        script.chmod(0o755)
    folder = session.home / "Videos"
    folder.mkdir(parents=True)
    (state / "settings.json").write_text(
        json.dumps(
            {
                "defaultDownloadDir": str(folder),
                "autoCopyFile": False,
                "maxConcurrency": 2,
                "generateThumbnailContactSheets": True,
            }
        ),
        encoding="utf-8",
    )
    page = session.launch()
    wait_for_text(page, "Quorvex")
    wait_for_deferred_load(page)
    engine = "return window.__quorvexEngine"

    def job(job_id: str) -> dict:
        return page.execute_script(f"{engine}.job(arguments[0]);", job_id)

    def hold_at(pattern: str | None) -> None:
        if pattern is None:
            hold.unlink(missing_ok=True)
        else:
            # Replaced whole: a run that read an empty pattern would take itself for held.
            hold.with_suffix(".new").write_text(pattern)
            hold.with_suffix(".new").replace(hold)

    def held_at(pattern: str) -> bool:
        # The run held before may still write its own arguments here after the pattern changed,
        # so only a run with the pattern among its arguments counts.
        try:
            return pattern in held.read_text()
        except FileNotFoundError:
            return False

    def step(job_id: str) -> tuple[str, str, str]:
        found = job(job_id)
        return (found["status"], found["phase"], found["statusDetail"])

    # The host groups a tool's lines, so yt-dlp's line about a step can reach the page up to
    # 0.3 s after the step's program started.
    def wait_for_step(job_id: str, expected: tuple[str, ...]) -> None:
        def said() -> bool:
            return step(job_id)[: len(expected)] == expected

        wait_until(said, 10, f"the card to say {expected}")

    # A page that never answers keeps its job resolving formats; the other job downloads slowly.
    hold_at("1:a:0")
    waiting = page.execute_script(
        f"{engine}.start(arguments[0]);", media_site.url("/pages/video.html", "hang")
    )
    merged = page.execute_script(
        f"{engine}.start(arguments[0]);", media_site.url("/pages/split.html", "rate=40000")
    )
    wait_until(lambda: job(merged)["progress"] > 20, 60, "the transfer to get going", interval=0.1)
    assert step(waiting) == ("Downloading", "Resolving formats", "Preparing download")
    assert step(merged) == ("Downloading", "Downloading streams", "Downloading media streams")
    wait_for_text(page, "Preparing download", "Downloading media streams")
    page.execute_script(
        "document.querySelector(`[data-job-id='${arguments[0]}']`).scrollIntoView({block: 'end'});",
        waiting,
    )
    session.screenshots_in_both_themes(page, "downloads-card-resolving-and-downloading")
    assert page.execute_async_script(f"{engine}.pause(arguments[0]).then(arguments[1]);", waiting)

    wait_until(lambda: held_at("1:a:0"), 60, "the merge to start")
    wait_for_step(merged, ("Post-processing", "Merging streams", "Merging audio and video"))
    wait_for_text(page, "Merging...")
    session.screenshots_in_both_themes(page, "downloads-card-merging")

    # The contact sheet is made after the transfer, while the card finishes the download.
    hold_at("tile=3x3")
    wait_until(lambda: held_at("tile=3x3"), 60, "the contact sheet to start")
    wait_for_step(merged, ("Post-processing", "Generating thumbnail"))
    assert job(merged)["progress"] == 100
    card = page.find_element("css selector", f"[data-job-id='{merged}']").text
    assert "0 KB/s" not in card and "--:--" not in card, card
    session.screenshots_in_both_themes(page, "downloads-card-finishing")
    hold_at(None)
    wait_until(lambda: job(merged)["status"] == "Done", 60, "the merged download to finish")

    hold_at("libmp3lame")
    audio = page.execute_script(
        f"{engine}.start(arguments[0], 'mp3');", media_site.url("/pages/split.html")
    )
    wait_until(lambda: held_at("libmp3lame"), 60, "the conversion to start")
    converting = ("Post-processing", "Converting with FFmpeg", "Converting to target format")
    wait_for_step(audio, converting)
    wait_for_text(page, "Converting to target format")
    session.screenshots_in_both_themes(page, "downloads-card-converting")
    hold_at(None)
    done = wait_until(
        lambda: job(audio)["status"] == "Done" and job(audio), 60, "the conversion to finish"
    )
    assert Path(done["outputPath"]).suffix == ".mp3"
    titles = [job(merged)["title"], done["title"]]
    assert not any(merged in title or audio in title for title in titles), titles


def test_what_a_page_names_never_passes_for_yt_dlps_own_words(session, media_site, media_dir):
    # A title that holds the words of yt-dlp's archive line, no archive anywhere; and a page of
    # two videos whose second is in the app's own archive of what was downloaded before.
    state, folder, page = launch_with_download_folder(session, skipDownloadedBefore=True)
    archive = state.parent / "download-archive" / "yt-dlp.txt"
    archive.parent.mkdir(parents=True, exist_ok=True)
    archive.write_text("html5mediaembed playlist-2\n", encoding="utf-8")
    title = "Clip has already been recorded in the archive"
    titled = media_site.url("/pages/titled.html?" + urllib.parse.urlencode({"title": title}))
    half = media_site.url("/pages/playlist.html")
    second = session.second_launch(download_link(titled), download_link(half))
    assert second.returncode == 0, second.stderr.decode(errors="replace")

    def finished():
        jobs = read_json(state / "downloads.json") or []
        ended = {job["url"]: job for job in jobs if job["status"] in ("Done", "Failed")}
        return ended if len(ended) == 2 else None

    jobs = wait_until(finished, 120, "both jobs to end in downloads.json", interval=0.25)
    clip = (media_dir / "clip.mp4").read_bytes()
    outputs = {
        titled: folder / f"{title} (1) [video] [{jobs[titled]['id']}].mp4",
        half: folder / f"Two clips (1) [video] [{jobs[half]['id']}].mp4",
    }
    for url, output in outputs.items():
        job = jobs[url]
        assert (job["status"], job["statusDetail"], job["outputPath"]) == (
            "Done",
            "Completed",
            str(output),
        )
        assert output.read_bytes() == clip
        # The card tells the size of the file the download saved.
        card = page.find_element("css selector", f"[data-job-id='{job['id']}']")
        size = f"{round(output.stat().st_size / 1024)} KB"
        wait_until(lambda: size in card.text, 15, f"the card to tell the size {size}")
    recorded = archive.read_text(encoding="utf-8").splitlines()
    expected = [f"html5mediaembed {name}" for name in ("playlist-1", "playlist-2", "titled-1")]
    assert sorted(recorded) == expected
    session.screenshots_in_both_themes(page, "downloads-cards-titles-like-yt-dlp-lines")
