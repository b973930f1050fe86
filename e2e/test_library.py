"""The History and Library screens in the real window: a finished download found in History and
exported as CSV through the real save dialog, stale and moved file paths repaired (also in a
download folder outside the default scopes), and a followed local playlist that grows between two
checks queueing only its new items.

Each state visited is saved as a screenshot, light and dark, under build/test-results/screens."""

import csv
import json
import time
import urllib.parse
from pathlib import Path

from selenium.common.exceptions import ElementClickInterceptedException
from selenium.webdriver.common.by import By

from harness import (
    inner_size,
    page_check,
    read_json,
    resize,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
    with_download_folder,
)

# What each counter above the list says it counts, read whole at every window size.
COUNTER_NOTES = ["Total stored jobs", "Ready to reopen or copy", "Current view", "Available for retry"]


def click_button(page, label: str) -> None:
    """Clicks as a user would: once the button is enabled and the toasts that may lie over it
    have gone."""

    def clicked():
        try:
            button = page.find_element(By.XPATH, f"//button[normalize-space()='{label}']")
            # A disabled button (a check still finishing) takes the click and does nothing.
            if not button.is_enabled():
                return False
            button.click()
            return True
        except ElementClickInterceptedException:
            return False

    wait_until(clicked, 15, f"the button {label!r} to take a click", 0.25)


def open_screen(page, label: str, heading: str) -> None:
    page.find_element(By.XPATH, f"//nav//button[@aria-label='{label}']").click()
    wait_for_text(page, heading)


def launch(session, **settings) -> tuple[Path, Path, object]:
    state, folder = with_download_folder(session, **settings)
    page = session.launch()
    wait_for_text(page, "Quorvex")
    wait_for_deferred_load(page)
    return state, folder, page


def history_entry(entry_id: str, title: str, output: Path, **fields) -> dict:
    return {
        "id": entry_id,
        "url": f"https://example.com/watch?v={entry_id}",
        "title": title,
        "downloadedAt": int(time.time() * 1000) - 3_600_000,
        "domain": "example.com",
        "status": "completed",
        "outputPath": str(output),
        "format": "mp4",
        **fields,
    }


def row_text(page, title: str) -> str:
    return page.execute_script(
        "const rows = [...document.querySelectorAll('[data-entry-id]')];"
        "const row = rows.find((r) => r.innerText.includes(arguments[0]));"
        "return row ? row.innerText : '';",
        title,
    )


def test_a_finished_download_is_in_history_and_exports_as_csv(session, media_site, media_dir):
    state, folder, page = launch(session)
    video = media_site.url("/pages/video.html")
    second = session.second_launch(f"quorvex://download?url={urllib.parse.quote(video, safe='')}")
    assert second.returncode == 0, second.stderr.decode(errors="replace")
    entries = wait_until(
        lambda: read_json(state / "history.json"), 90, "the download's history entry", 0.25
    )
    assert entries[0]["status"] == "completed", entries

    open_screen(page, "History", "Review finished jobs")
    wait_for_text(page, "Test clip (1)", "On disk", "Archived", "Current view: 1 item shown")
    assert inner_size(page) == (1000, 600)
    assert page_check(page, "whole", texts=COUNTER_NOTES) == []
    session.screenshots_in_both_themes(page, "history-list")
    click_button(page, "Grid")
    wait_for_text(page, "Test clip (1)")
    session.screenshots_in_both_themes(page, "history-grid")
    click_button(page, "List")
    click_button(page, "Insights")
    wait_for_text(page, "Success Rate", "100%", "Top Sources", "1 of 1 files on disk")
    session.screenshots_in_both_themes(page, "history-insights")
    click_button(page, "Insights")

    click_button(page, "Export Archive")
    page.find_element(By.XPATH, "//*[@role='menuitem'][normalize-space()='Export as CSV']").click()
    target = session.home / "exports" / "archive.csv"
    target.parent.mkdir()
    session.answer_file_dialog(target, "Save File")
    wait_for_text(page, "Exported successfully")
    rows = list(csv.reader(target.open(encoding="utf-8", newline="")))
    assert rows[0] == ["Title", "URL", "Date", "Format", "Size (bytes)", "Status", "Domain"]
    output = Path(entries[0]["outputPath"])
    assert rows[1][0] == "Test clip (1)"
    assert rows[1][1] == video
    assert rows[1][4] == str(output.stat().st_size)
    assert rows[1][5:] == ["completed", "127.0.0.1"]
    assert output.parent == folder
    # Noted for the next start, which clears what a write killed there would leave.
    assert str(target.parent) in read_json(state / "runtime-flags.json")["recentWriteFolders"]

    resize(page, 660, 540)
    assert page_check(page, "whole", texts=COUNTER_NOTES) == []
    session.screenshots_in_both_themes(page, "history-list-660x540")


def context_menu_of(page, selector: str) -> list[str]:
    """Opens the menu of the element a right click would, and answers its entries."""
    page.execute_script(
        "const target = document.querySelector(arguments[0]);"
        "target.scrollIntoView({block: 'center'});"
        "const box = target.getBoundingClientRect();"
        "target.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
        " clientX: box.left + 40, clientY: box.top + 20, button: 2}));",
        selector,
    )
    xpath = "//*[@role='menu']//*[@role='menuitem']"
    items = wait_until(lambda: page.find_elements(By.XPATH, xpath), 10, f"the menu of {selector}")
    return [item.text.strip() for item in items]


def test_a_download_that_found_the_users_file_never_offers_to_delete_it(session, media_site):
    state, folder, page = launch(session, fileCollision="skip")
    mine = folder / "Test clip (1).mp4"
    mine.write_bytes(b"the user's own video")
    video = media_site.url("/pages/video.html")
    second = session.second_launch(f"quorvex://download?url={urllib.parse.quote(video, safe='')}")
    assert second.returncode == 0, second.stderr.decode(errors="replace")

    def done():
        jobs = [job for job in read_json(state / "downloads.json") or [] if job["status"] == "Done"]
        return jobs[0] if jobs else None

    job = wait_until(done, 90, "the job to end in downloads.json", 0.25)
    assert (job["statusDetail"], job["outputPath"]) == ("Already in the folder", str(mine))
    assert job["outputFoundInPlace"] is True
    entries = wait_until(lambda: read_json(state / "history.json"), 15, "the history entry")
    assert entries[0]["outputFoundInPlace"] is True

    card = f"[data-job-id='{job['id']}']"
    wait_until(
        lambda: "Already in the folder" in page.find_element(By.CSS_SELECTOR, card).text,
        15,
        "the card to say the file was there",
    )
    session.screenshots_in_both_themes(page, "downloads-card-found-in-folder")
    entries = context_menu_of(page, card)
    assert "Open File" in entries and "Remove from List" in entries, entries
    assert "Delete File" not in entries, entries
    session.press("Escape")

    open_screen(page, "History", "Review finished jobs")
    wait_until(lambda: "Already in the folder" in row_text(page, "Test clip (1)"), 15, "the row")
    page.execute_script(
        "document.querySelector('[data-entry-id]').scrollIntoView({block: 'center'});"
    )
    session.screenshots_in_both_themes(page, "history-found-in-folder")
    entries = context_menu_of(page, "[data-entry-id]")
    session.screenshots_in_both_themes(page, "history-found-in-folder-menu")
    assert "Play / Open" in entries and "Delete from History" in entries, entries
    assert "Delete File from Disk" not in entries, entries
    session.press("Escape")
    click_button(page, "Insights")
    wait_for_text(page, "Largest files")
    assert not page.find_elements(By.XPATH, "//button[@aria-label='Delete file']")
    assert mine.read_bytes() == b"the user's own video"


def test_an_mp3_of_a_page_already_downloaded_leaves_the_video_and_its_entry_whole(
    session, media_site, media_dir
):
    # Under "skip", yt-dlp once took the first download's video for the MP3's input, converted it
    # and deleted it: History's entry then named a file that was gone.
    state, folder, page = launch(session, fileCollision="skip")
    link = urllib.parse.quote(media_site.url("/pages/video.html"), safe="")

    def finished(preset: str):
        jobs = read_json(state / "downloads.json") or []
        done = [job for job in jobs if job["presetId"] == preset and job["status"] == "Done"]
        return done[0] if done else None

    jobs = {}
    for preset in ("default", "mp3"):
        second = session.second_launch(f"quorvex://download?url={link}&preset={preset}")
        assert second.returncode == 0, second.stderr.decode(errors="replace")
        jobs[preset] = wait_until(lambda: finished(preset), 90, f"the {preset} download", 0.25)

    video, audio = Path(jobs["default"]["outputPath"]), Path(jobs["mp3"]["outputPath"])
    assert (video.name, audio.name) == ("Test clip (1).mp4", "Test clip (1).mp3")
    assert video.read_bytes() == (media_dir / "clip.mp4").read_bytes()
    assert jobs["mp3"]["statusDetail"] == "Completed"
    entries = wait_until(
        lambda: (lambda e: e if len(e or []) == 2 else None)(read_json(state / "history.json")),
        15,
        "both history entries",
    )
    assert sorted(Path(entry["outputPath"]).name for entry in entries) == sorted(
        [video.name, audio.name]
    )
    assert all(Path(entry["outputPath"]).is_file() for entry in entries)
    # A job's own folder goes once its end is on disk, a moment after the entry.
    wait_until(
        lambda: sorted(p.name for p in folder.iterdir()) == [audio.name, video.name],
        15,
        "nothing but the two files in the folder",
    )
    open_screen(page, "History", "Review finished jobs")
    wait_until(lambda: "On disk" in row_text(page, "Test clip (1)"), 15, "the rows on disk")


def test_stale_and_moved_paths_are_repaired_even_outside_the_default_folders(session):
    state = state_dir(session)
    videos = session.home / "Videos"
    videos.mkdir()
    # A download folder outside the home: reachable only because the archive names it.
    elsewhere = session.root / "media-disk" / "Talks"
    elsewhere.mkdir(parents=True)
    (videos / "lecture.f137.mp4").write_bytes(b"merged")
    # Renamed after the download; the job's id tag in its name says whose file it is.
    tag = "[3f2b8c1e-9d4a-4e7b-8c2d-5a6b7c8d9e0f]"
    (elsewhere / f"Talk (edited) [video] {tag}.mp4").write_bytes(b"moved")
    # The video was moved away; the notes kept under its name are no download.
    (videos / "Nice clip.txt").write_text("my notes on the clip", encoding="utf-8")
    archive = [
        history_entry("stale", "Merged lecture", videos / "lecture.f137.mp4.part"),
        history_entry(
            "moved",
            "Moved talk",
            elsewhere / f"talk [video] {tag}.mp4",
            overrides={"downloadDir": str(elsewhere)},
        ),
        history_entry("gone", "Gone for good", videos / "gone.mp4"),
        history_entry("notes", "Nice clip", videos / "Nice clip.mp4", fileSize=48_000_000),
        history_entry("failed", "Broken one", videos / "broken.mp4", status="failed",
                      failReason="Download failed"),
    ]
    (state / "history.json").write_text(json.dumps(archive), encoding="utf-8")
    (state / "settings.json").write_text(
        json.dumps({"defaultDownloadDir": str(videos), "autoCopyFile": False}), encoding="utf-8"
    )
    page = session.launch()
    wait_for_text(page, "Quorvex")
    wait_for_deferred_load(page)
    open_screen(page, "History", "Review finished jobs")

    wait_until(lambda: "On disk" in row_text(page, "Merged lecture"), 15, "the merged file")
    wait_until(lambda: "On disk" in row_text(page, "Moved talk"), 15, "the moved file")
    wait_until(lambda: "File removed" in row_text(page, "Gone for good"), 20, "the missing file")
    wait_until(lambda: "File removed" in row_text(page, "Nice clip"), 20, "the moved-away video")
    assert "On disk" not in row_text(page, "Broken one")

    def repaired():
        saved = {entry["id"]: entry for entry in read_json(state / "history.json") or []}
        return saved if "Talk (edited)" in saved.get("moved", {}).get("outputPath", "") else None

    saved = wait_until(repaired, 10, "the repaired paths in history.json")
    assert saved["stale"]["outputPath"] == str(videos / "lecture.f137.mp4")
    assert saved["moved"]["outputPath"] == str(elsewhere / f"Talk (edited) [video] {tag}.mp4")
    assert saved["gone"]["outputPath"] == str(videos / "gone.mp4")
    assert saved["notes"]["outputPath"] == str(videos / "Nice clip.mp4")
    assert (videos / "Nice clip.txt").read_text(encoding="utf-8") == "my notes on the clip"
    session.screenshots_in_both_themes(page, "history-presence")


def test_a_followed_playlist_queues_only_what_it_gained(session, media_site):
    state = state_dir(session)
    playlist = media_site.set_playlist("followed", 3)
    follow_id = "6b3f5f2e-2d7a-4c39-9b8e-2f1f3c7d9a10"
    (state / "watchlists.json").write_text(
        json.dumps(
            [
                {
                    "id": follow_id,
                    "label": "Local uploads",
                    "url": playlist,
                    "kind": "youtube-playlist",
                    "enabled": True,
                    "intervalHours": 6,
                    "maxItemsPerCheck": 10,
                    "firstRunMode": "future-only",
                    "deliveryMode": "queue",
                }
            ]
        ),
        encoding="utf-8",
    )
    (state / "collections.json").write_text(
        json.dumps([{"id": "f1", "name": "Friday lectures", "tags": [], "createdAt": 1}]),
        encoding="utf-8",
    )
    state, _, page = launch(session)
    open_screen(page, "Library", "Your saved downloads, in one place")
    wait_for_text(page, "Local uploads", "Not checked yet", "After first check")
    session.screenshots_in_both_themes(page, "library-follows-new")

    click_button(page, "Check now")
    wait_for_text(page, "Baseline recorded: 3 items discovered", timeout=60)
    assert (read_json(state / "downloads.json") or []) == []

    media_site.grow("followed", 2)
    click_button(page, "Check now")
    wait_for_text(page, "2 new items queued", timeout=60)

    def queued():
        jobs = read_json(state / "downloads.json") or []
        return jobs if len(jobs) == 2 else None

    jobs = wait_until(queued, 10, "two queued jobs in downloads.json", 0.25)
    assert sorted(job["title"] for job in jobs) == [
        "Playlist followed (4)",
        "Playlist followed (5)",
    ]
    for job in jobs:
        assert job["status"] == "Queued"
        assert job["sourceRef"] == {"watchlistId": follow_id}
        assert job["overrides"]["origin"] == "app"

    click_button(page, "Check now")
    wait_for_text(page, "Checked 5 items; nothing new", timeout=60)
    time.sleep(1.5)
    assert len(read_json(state / "downloads.json") or []) == 2
    saved = read_json(state / "watchlists.json")[0]
    assert saved["lastDiscoveredCount"] == 5 and saved["lastQueuedCount"] == 0
    session.screenshots_in_both_themes(page, "library-follows-checked")

    click_button(page, "Edit")
    wait_for_text(page, "Edit YouTube follow", "Save changes")
    session.screenshots_in_both_themes(page, "library-edit-dialog")
    click_button(page, "Cancel")
    page.find_element(By.XPATH, "//*[@role='tab'][normalize-space()='Folders']").click()
    wait_for_text(page, "Friday lectures", "0 completed downloads")
    session.screenshots_in_both_themes(page, "library-folders")
