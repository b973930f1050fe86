"""The Downloads screen in the real window, as a user meets it: links pasted from the X
clipboard, checked and previewed by the real yt-dlp against the local media site, a playlist's
items picked and added, the jobs reaching "Done" with their files on disk; clipboard auto-paste,
the clip chip, the quick panel, a link dragged onto the window and a download launch link into the
running app.

Each state visited is saved as a screenshot, light and dark, under build/test-results/screens."""

import json
import re
import subprocess
import time
import urllib.parse
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (
    Session,
    read_json,
    tray_action,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
    with_download_folder,
)

E2E = Path(__file__).resolve().parent
# yt-dlp takes proxies from the environment; a closed local port makes every outside request fail
# at once, so links of real sites are looked at without reaching the internet. The driver talks
# to the app over loopback, which must not go through that proxy.
OFFLINE = {
    "http_proxy": "http://127.0.0.1:9",
    "https_proxy": "http://127.0.0.1:9",
    "no_proxy": "127.0.0.1,localhost",
}


def screens(session, page, name: str) -> None:
    """Saves the window in the light and the dark theme."""
    for theme in ("light", "dark"):
        page.execute_script(
            "const root = document.documentElement;"
            "root.classList.remove('light', 'dark'); root.classList.add(arguments[0]);",
            theme,
        )
        time.sleep(0.4)
        session.screenshot(f"downloads-{name}-{theme}")


def copy_to_clipboard(session, text: str) -> None:
    # xclip stays in the background to serve the selection; the session ends it.
    subprocess.run(
        ["xclip", "-selection", "clipboard", "-i"],
        input=text.encode(),
        env=session.env,
        check=True,
        timeout=10,
    )


def box_value(page) -> str:
    return page.execute_script(
        "const box = document.getElementById('download-url-input');"
        "return box ? box.value : null;"
    )


def click_button(page, label: str) -> None:
    page.find_element(By.XPATH, f"//button[normalize-space()='{label}']").click()


def ended_jobs(state: Path, count: int, timeout: float) -> list[dict]:
    """The saved jobs once there are `count` of them and each has ended, done or failed."""

    def ended():
        jobs = read_json(state / "downloads.json") or []
        over = len(jobs) == count and all(j["status"] in ("Done", "Failed") for j in jobs)
        return jobs if over else None

    return wait_until(ended, timeout, f"{count} jobs to end", interval=0.25)


def window_geometry(session, title: str = "Quorvex") -> dict[str, int]:
    window = session.visible_windows(title)[0]
    info = subprocess.run(
        ["xwininfo", "-id", window], env=session.env, capture_output=True, text=True, timeout=10
    ).stdout
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))  # noqa: E731
    return {
        "x": field("Absolute upper-left X"),
        "y": field("Absolute upper-left Y"),
        "width": field("Width"),
        "height": field("Height"),
    }


# Downloads → another screen → Downloads, the second step 0.15 s after the first, as a quick user
# goes there and back; then, in the next frame, while the screen passed through is still leaving,
# what the window's own hit test finds where the link box is (where a click there lands), and how
# many screens the main area holds.
ROUND_TRIP = """
const [via, done] = arguments;
const go = (label) =>
  document.querySelector(`nav[aria-label='Main'] button[aria-label='${label}']`).click();
go(via);
setTimeout(() => {
  go("Downloads");
  requestAnimationFrame(() => {
    const box = document.getElementById("download-url-input");
    const { left, top, width, height } = box.getBoundingClientRect();
    const hit = document.elementFromPoint(left + width / 2, top + height / 2);
    done({
      screens: document.querySelectorAll("main > div").length,
      hit: hit === box ? "the link box" : (hit && hit.outerHTML.slice(0, 100)),
    });
  });
}, 150);
"""


def round_trip(page, via: str) -> dict:
    found = page.execute_async_script(ROUND_TRIP, via)
    # The next round starts from the Downloads screen alone.
    wait_until(
        lambda: page.execute_script("return document.querySelectorAll('main > div').length === 1"),
        10,
        "the other screen to be gone",
    )
    return found


def test_paste_check_preview_pick_and_download(session, media_site):
    state, folder = with_download_folder(session, autoPasteLinks=False, downloadsAddMode="start")
    page = session.launch()
    wait_for_text(page, "Downloads", "Paste")
    wait_for_deferred_load(page)
    screens(session, page, "empty")

    # A screen on its way out lies where the link box is for a moment; a click there reaches the
    # box all the same.
    for via in ("History", "Tools") * 2:
        assert round_trip(page, via) == {"screens": 2, "hit": "the link box"}, via

    video = media_site.url("/pages/video.html")
    copy_to_clipboard(session, f"  {video}\n")
    click_button(page, "Paste")
    wait_until(lambda: box_value(page) == video, 10, "the pasted link")
    wait_for_text(page, "Ready to download", "Verified with yt-dlp for 127.0.0.1.", timeout=30)
    screens(session, page, "link-checked")
    wait_for_text(
        page, "Test clip (1)", "Qualities will be chosen by your preset", timeout=60
    )
    screens(session, page, "preview")

    click_button(page, "Options")
    wait_for_text(page, "Preset Mode Active:", "Extension is automatic", "Leave blank for full media")
    screens(session, page, "options-open")
    click_button(page, "Hide options")

    page.find_element(By.ID, "download-url-input").send_keys(Keys.ENTER)
    wait_until(lambda: box_value(page) == "", 10, "the box to clear after adding")

    playlist = media_site.url("/pages/playlist.html")
    copy_to_clipboard(session, playlist)
    click_button(page, "Paste")
    wait_for_text(page, "Playlist · 2/2 selected", timeout=60)
    screens(session, page, "playlist-picker")
    page.find_element(By.CSS_SELECTOR, "[aria-label='Select Two clips (2)']").click()
    wait_for_text(page, "Playlist · 1/2 selected")
    click_button(page, "Start 1")
    wait_until(lambda: box_value(page) == "", 10, "the box to clear after the playlist add")

    jobs = ended_jobs(state, 2, 120)
    by_url = {job["url"]: job for job in jobs}
    assert set(by_url) == {video, playlist}
    assert by_url[video]["title"] == "Test clip (1)"
    for job in jobs:
        assert job["status"] == "Done", job
        output = Path(job["outputPath"])
        assert output.parent == folder and output.stat().st_size > 100_000
    wait_for_text(page, "Done")
    screens(session, page, "jobs-done")


# Each card of the picker's Cards view, measured in the real window: its box, and how far any of
# its contents reaches past that box (clipped), or past its own box (a title cut short).
CARD_LAYOUT = """
const grid = document.querySelector("[aria-label='Playlist items as cards']");
return [...grid.children].map((card) => {
  const box = card.getBoundingClientRect();
  const inner = [...card.querySelectorAll("*")];
  return {
    text: card.innerText,
    height: box.height,
    past: Math.max(0, ...inner.map((e) => e.getBoundingClientRect().bottom - box.bottom)),
    cut: Math.max(0, ...inner.map((e) => e.scrollHeight - e.clientHeight)),
  };
});
"""


def media_seconds(path: Path) -> float:
    probe = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", str(path)],
        capture_output=True,
        text=True,
        check=True,
        timeout=30,
    )
    return float(probe.stdout.strip())


def test_picking_four_of_six_videos_on_one_page(session, media_site):
    from media_site import part_seconds

    state, folder = with_download_folder(session, autoPasteLinks=False, downloadsAddMode="start")
    page = session.launch()
    wait_for_text(page, "Downloads", "Paste")
    wait_for_deferred_load(page)

    six = media_site.url("/pages/playlist-six.html")
    copy_to_clipboard(session, six)
    click_button(page, "Paste")
    wait_for_text(page, "Playlist · 6/6 selected", timeout=60)
    click_button(page, "Cards")
    cards = wait_until(
        lambda: page.execute_script(CARD_LAYOUT) or None, 10, "the picker's cards"
    )
    assert [[line for line in card["text"].split("\n") if line] for card in cards] == [
        [f"#{n}", f"Six clips ({n})"] for n in range(1, 7)
    ]
    for card in cards:
        assert card["past"] < 0.5 and card["cut"] == 0, card
    for n in (2, 5):
        page.find_element(By.CSS_SELECTOR, f"[aria-label='Select Six clips ({n})']").click()
    wait_for_text(page, "Playlist · 4/6 selected")
    session.screenshots_in_both_themes(page, "downloads-playlist-cards")
    media_site.clear_log()
    click_button(page, "Start 4")
    wait_until(lambda: box_value(page) == "", 10, "the box to clear after the playlist add")

    jobs = ended_jobs(state, 4, 180)
    picked = {1, 3, 4, 6}
    by_title = {job["title"]: job for job in jobs}
    assert set(by_title) == {f"Six clips ({n})" for n in picked}
    expected = sorted(
        f"Six clips ({n}) [video] [{by_title[f'Six clips ({n})']['id']}].mp4" for n in picked
    )
    # Each job's own folder goes once its end is on disk, a moment after it.
    wait_until(
        lambda: sorted(path.name for path in folder.iterdir()) == expected,
        15,
        "the four files alone in the folder",
    )
    for n in picked:
        job = by_title[f"Six clips ({n})"]
        assert (job["status"], job["url"]) == ("Done", six), job
        output = Path(job["outputPath"])
        assert output.parent == folder
        assert abs(media_seconds(output) - part_seconds(n)) < 0.5, (n, media_seconds(output))
    fetched = {n: len(media_site.requests_to(f"/media/part{n}.mp4")) for n in range(1, 7)}
    assert {n for n, count in fetched.items() if count} == picked, fetched
    wait_for_text(page, "Six clips (6)", "Done")
    session.screenshots_in_both_themes(page, "downloads-playlist-picked-done")


def test_clipboard_auto_paste_and_the_quick_panel():
    # The app inherits the driver's environment, so the proxies go in before the session starts.
    with Session(extra_env=OFFLINE) as session:
        auto_paste_and_quick_panel(session)


def auto_paste_and_quick_panel(session):
    state, _ = with_download_folder(session)
    page = session.launch()
    wait_for_text(page, "Downloads", "Paste")
    wait_for_deferred_load(page)

    link = "https://www.youtube.com/watch?v=e2eclip01"
    copy_to_clipboard(session, f"look at this: {link}.")
    wait_until(lambda: box_value(page) == link, 10, "the clipboard link in the box")
    wait_for_text(page, "Could not verify yet", timeout=30)

    # A link copied while the box holds text is left alone, and taken once the user empties the
    # box. The clipboard then gets the first link back, for the quick panel below.
    later = "https://www.youtube.com/watch?v=e2eclip03"
    copy_to_clipboard(session, later)
    box = page.find_element(By.ID, "download-url-input")
    assert box_value(page) == link
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.BACKSPACE)
    wait_until(lambda: box_value(page) == later, 10, "the later link once the box is empty")
    copy_to_clipboard(session, link)

    # A clip range set once stays for the next adds: a chip beside the add button says so.
    click_button(page, "Options")
    page.find_element(By.CSS_SELECTOR, "input[aria-label='Start Time']").send_keys("2")
    page.find_element(By.CSS_SELECTOR, "input[aria-label='End Time']").send_keys("0:04")
    click_button(page, "Hide options")
    chip = page.find_element(By.CSS_SELECTOR, "[role='group'][aria-label='Clip range in force']")
    assert " ".join(chip.text.split()) == "Clip 0:02–0:04 ×"
    screens(session, page, "clip-chip")
    chip.find_element(By.CSS_SELECTOR, "button[aria-label='Remove clip range']").click()
    wait_until(
        lambda: not page.find_elements(By.CSS_SELECTOR, "[aria-label='Clip range in force']"),
        10,
        "the chip to go",
    )

    tray_action(page, "quick-download")
    wait_for_text(page, "Quick Download", "Clipboard link ready", link)
    # Nothing has looked for yt-dlp yet on this fresh start; the panel waits for the tools
    # detection, which finds the one on PATH, and lets the download go.
    download_now = page.find_element(By.XPATH, "//button[normalize-space()='Download Now']")
    wait_until(download_now.is_enabled, 30, "Download Now to be enabled")
    assert "yt-dlp is missing" not in page.find_element(By.TAG_NAME, "body").text
    wait_until(
        lambda: window_geometry(session)["width"] == 420, 10, "the window's compact form"
    )
    assert window_geometry(session)["height"] == 540
    field = page.find_element(By.CSS_SELECTOR, "input[aria-label='Video URL']")
    assert field.get_attribute("value") == link
    screens(session, page, "quick-panel")
    # The host reports the clipboard's next change; the field follows it while nobody typed.
    other = "https://www.youtube.com/watch?v=e2eclip02"
    copy_to_clipboard(session, other)
    wait_until(lambda: field.get_attribute("value") == other, 10, "the panel to follow the copy")
    field.send_keys(Keys.ESCAPE)
    wait_until(lambda: not session.visible_windows("Quorvex"), 10, "the window to hide")


def test_link_drop_and_a_launch_link_fill_the_box(session, media_site):
    # The download folder lies outside every folder the app may look into by default; a file
    # downloaded there in an earlier run must still count as existing.
    outside = session.root / "external-drive" / "Videos"
    outside.mkdir(parents=True)
    kept = outside / "Test clip.mp4"
    kept.write_bytes(b"\0" * 4096)
    dropped = media_site.url("/pages/video.html")
    state, _ = with_download_folder(session, autoPasteLinks=False, defaultDownloadDir=str(outside))
    earlier = {
        "id": "h1",
        "url": dropped,
        "title": "Test clip",
        "downloadedAt": int(time.time() * 1000) - 3 * 3600 * 1000,
        "domain": "127.0.0.1",
        "status": "completed",
        "format": "mp4",
        "outputPath": str(kept),
    }
    (state / "history.json").write_text(json.dumps([earlier]), encoding="utf-8")
    page = session.launch()
    wait_for_text(page, "Downloads", "Paste")
    wait_for_deferred_load(page)
    click_button(page, "Settings")
    wait_until(lambda: box_value(page) is None, 10, "the Settings screen")

    source = subprocess.Popen(
        ["/usr/bin/python3", str(E2E / "drag_source.py"), dropped],
        env=session.env,
        stdout=subprocess.PIPE,
        stderr=subprocess.DEVNULL,
    )
    try:
        assert source.stdout.readline().strip() == b"ready"
        app = window_geometry(session)
        start = window_geometry(session, "Drag source")
        x, y = start["x"] + 60, start["y"] + start["height"] // 2
        to_x, to_y = app["x"] + app["width"] // 2, app["y"] + app["height"] // 2
        xdotool = lambda *args: subprocess.run(["xdotool", *map(str, args)], env=session.env, check=True, timeout=10)  # noqa: E731
        xdotool("mousemove", x, y)
        xdotool("mousedown", 1)
        for step in range(1, 11):
            xdotool("mousemove", x + (to_x - x) * step // 10, y + (to_y - y) * step // 10)
            time.sleep(0.1)
        xdotool("mouseup", 1)
        wait_until(lambda: box_value(page) == dropped, 15, "the dropped link in the box")
    finally:
        source.terminate()
        source.wait(timeout=10)
    # The overlay leaves with a short fade once the link is in.
    wait_until(
        lambda: page.execute_script("return !document.querySelector('[data-testid=link-drop-overlay]')"),
        10,
        "the drop overlay to leave",
    )
    wait_for_text(page, "Downloaded before", "3h ago · MP4 · File exists")

    launched = media_site.url("/pages/subtitles.html")
    link = (
        "quorvex://download?advanced=1&preset=mp3&url="
        + urllib.parse.quote(launched, safe="")
    )
    second = session.second_launch(link)
    assert second.returncode == 0, second.stderr.decode(errors="replace")
    wait_until(lambda: box_value(page) == launched, 15, "the launch link's URL in the box")
    wait_for_text(page, "Hide options", "Audio MP3")
    assert (read_json(state / "downloads.json") or []) == []
