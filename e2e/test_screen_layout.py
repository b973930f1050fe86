"""Every screen in the real window at its smallest size and at 1600 px, light and dark: the
window refuses to shrink below its minimum, the sidebar narrows by itself in a narrow window,
nothing overlaps, sticks out of its box or is squeezed to a few characters or one word a line;
and every text and control is readable (WCAG AA) in both themes, dialogs, menus, toasts and the
drop overlay included.

Screenshots of every screen at both sizes, light and dark, go to build/test-results/screens/
(layout-<width>-<screen>-<theme>.png, contrast-<state>-<theme>.png)."""

from __future__ import annotations

import json
import re
import shutil
import subprocess
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (
    Session,
    page_check,
    resize,
    state_dir,
    stored_job,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
)

NOW_MS = int(time.time() * 1000)

# A half of a 1366 px screen, frame included, must hold the window at its minimum.
HALF_SCREEN = 683
WIDE = 1600

SCREENS = (
    ("downloads", "Downloads", "Queue"),
    ("presets", "Presets", "Configure and manage your custom download profiles."),
    ("tools", "Tools", "External binaries for downloading and processing media."),
    ("logs", "Logs", "Download output and error details."),
    ("history", "History", "Review finished jobs"),
    ("library", "Library", "Your saved downloads, in one place"),
    ("settings", "Settings", "Configure Quorvex behavior and appearance."),
)

LONG_TITLE = "A long talk about layouts that hold at every window size, recorded live on stage"


def uuid(n: int) -> str:
    return f"00000000-0000-4000-8000-{n:012d}"


def seed(session: Session, media_site, media_dir) -> Path:
    """A queue with a job of every status (one of them really downloading, slowly), an archive,
    logs with and without a job, a user preset with a long command, a follow and a folder."""
    state = state_dir(session)
    folder = session.home / "Videos"
    folder.mkdir(parents=True)
    done_file = folder / "Finished talk.mp4"
    shutil.copyfile(media_dir / "clip.mp4", done_file)
    (state / "settings.json").write_text(
        json.dumps(
            {
                "theme": "light",
                "defaultDownloadDir": str(folder),
                "autoCopyFile": False,
                "notifications": False,
                "autoPasteLinks": False,
                "maxConcurrency": 1,
            }
        ),
        encoding="utf-8",
    )
    # Slow enough to stay downloading while every screen is visited.
    slow = media_site.url("/pages/video.html", "rate=1000")
    job = lambda n, status, age_s, **fields: stored_job(  # noqa: E731
        uuid(n), slow, status, NOW_MS - age_s * 1000, **fields
    )
    jobs = [
        job(1, "Queued", 10, title=LONG_TITLE),
        job(2, "Queued", 20, title="Waiting for a free slot"),
        job(3, "Paused", 400, title=LONG_TITLE, statusDetail="Paused by you"),
        job(4, "Stopped", 500, resumeBehavior="restart"),
        job(
            5,
            "Failed",
            600,
            title=LONG_TITLE,
            statusDetail="Network error while contacting the site. Check your connection and retry.",
        ),
        job(
            6,
            "Done",
            700,
            title=LONG_TITLE,
            statusDetail="Completed",
            progress=100,
            outputPath=str(done_file),
            fileSize=done_file.stat().st_size,
            mediaDurationSeconds=20,
        ),
        job(7, "Done", 800, title="An earlier clip", progress=100),
    ]
    (state / "downloads.json").write_text(json.dumps(jobs), encoding="utf-8")
    history = [
        {
            "id": f"h{n}",
            "url": f"https://media.example.com/watch?v={n}",
            "title": f"{LONG_TITLE} (part {n})",
            "outputPath": str(done_file),
            "downloadedAt": NOW_MS - n * 3_600_000,
            "domain": "media.example.com",
            "status": "completed" if n % 3 else "failed",
            "format": "mp4",
            "fileSize": 1_234_567 * n,
        }
        for n in range(1, 7)
    ]
    (state / "history.json").write_text(json.dumps(history), encoding="utf-8")
    logs = [
        {
            "id": f"l{n}",
            "timestamp": f"2026-03-29T10:00:{n:02d}.000Z",
            "level": level,
            "message": message,
            **({"jobId": uuid(5)} if with_job else {}),
        }
        for n, (level, message, with_job) in enumerate(
            [
                ("info", "Queue started", False),
                ("warn", "WARNING: unable to extract uploader (layout check)", True),
                ("error", "ERROR: Unable to download webpage: connection refused", True),
                ("debug", "Probe took 120 ms", False),
                ("warn", "Update check failed: offline (layout check)", False),
            ]
        )
    ]
    (state / "logs.json").write_text(json.dumps(logs), encoding="utf-8")
    (state / "presets.json").write_text(
        json.dumps(
            [
                {
                    "id": "p-long",
                    "name": "Archive quality with chapters and thumbnails",
                    "description": "Best video up to 1080p merged with the best audio, "
                    "thumbnail and metadata embedded, sponsor segments removed.",
                    "isBuiltIn": False,
                    "group": "custom",
                    "args": [
                        "-f",
                        "bestvideo[height<=1080]+bestaudio/best",
                        "--merge-output-format",
                        "mp4",
                        "--embed-thumbnail",
                        "--embed-metadata",
                        "--sponsorblock-remove",
                        "sponsor,selfpromo,interaction",
                    ],
                    "filenameTemplate": "%(uploader)s/%(upload_date)s %(title)s [%(id)s].%(ext)s",
                }
            ]
        ),
        encoding="utf-8",
    )
    (state / "watchlists.json").write_text(
        json.dumps(
            [
                {
                    "id": "w1",
                    "label": "Conference talks",
                    "url": "https://www.youtube.com/playlist?list=PL0123456789abcdef",
                    "kind": "youtube-playlist",
                    "enabled": True,
                    "intervalHours": 6,
                    "maxItemsPerCheck": 25,
                    "firstRunMode": "future-only",
                    "deliveryMode": "queue",
                    "lastSuccessAt": NOW_MS - 7_200_000,
                    "lastError": "The playlist could not be read: HTTP Error 404: Not Found",
                }
            ]
        ),
        encoding="utf-8",
    )
    (state / "collections.json").write_text(
        json.dumps([{"id": "f1", "name": "Friday lectures", "tags": [], "createdAt": 1}]),
        encoding="utf-8",
    )
    return state


def settle(page) -> None:
    """Waits out the screen change's animation and two frames."""
    time.sleep(0.6)
    page.execute_script(
        "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r())));"
    )


def set_theme(page, theme: str) -> None:
    other = "light" if theme == "dark" else "dark"
    page.execute_script(
        "document.documentElement.classList.remove(arguments[1]);"
        "document.documentElement.classList.add(arguments[0]);",
        theme,
        other,
    )
    settle(page)


def frame_width(session: Session) -> int:
    """The width the window manager's frame adds to the focused window."""
    run = lambda *argv: subprocess.run(  # noqa: E731
        argv, env=session.env, capture_output=True, text=True, timeout=10, check=True
    ).stdout
    window = run("xdotool", "getactivewindow").strip()
    extents = run("xprop", "-id", window, "_NET_FRAME_EXTENTS")
    match = re.search(r"= (\d+), (\d+), \d+, \d+", extents)
    return int(match[1]) + int(match[2]) if match else 0


def open_screen(page, label: str, text: str) -> None:
    page.find_element(By.CSS_SELECTOR, f"nav[aria-label='Main'] button[aria-label='{label}']").click()
    wait_for_text(page, text)
    settle(page)


def launch(session, media_site, media_dir):
    seed(session, media_site, media_dir)
    page = session.launch()
    wait_for_text(page, "Quorvex", timeout=30)
    wait_for_deferred_load(page)
    wait_until(
        lambda: page.find_elements(By.CSS_SELECTOR, "[data-job-status='Downloading']"),
        60,
        "the slow download to run",
    )
    return page


def scroll_to(page, element) -> None:
    """Scrolls an element to the top of its scrolling box, as a reader would scroll to it."""
    page.execute_script("arguments[0].scrollIntoView({block: 'start'});", element)
    settle(page)


def show_log_lines_with_and_without_a_job(page) -> None:
    """Every job's lines, narrowed by their text to two seeded ones: one with a job label, one
    without."""
    page.find_element(By.CSS_SELECTOR, "[role=combobox][aria-label='Job']").click()
    wait_until(
        lambda: page.find_elements(By.XPATH, "//*[@role='option'][normalize-space()='All Jobs']"),
        10,
        "the job choices",
    )[0].click()
    page.find_element(By.CSS_SELECTOR, "input[placeholder='Filter logs...']").send_keys(
        "(layout check)"
    )
    wait_for_text(page, "Update check failed: offline", "unable to extract uploader")
    settle(page)


def walk_screens(session, page, prefix: str, visit) -> None:
    """Opens every screen and the parts of it below the first view (the job cards, History's
    rows as a list and a grid, the follows and folders, the Settings sections), and calls
    visit(state) in each, after its light and dark screenshots."""
    shoot = lambda name: shoot_and_visit(session, page, f"{prefix}-{name}", visit)  # noqa: E731
    find = page.find_element
    for screen, label, text in SCREENS:
        open_screen(page, label, text)
        if screen == "logs":
            show_log_lines_with_and_without_a_job(page)
        shoot(screen)
        if screen == "downloads":
            scroll_to(page, find(By.CSS_SELECTOR, "[data-job-id]"))
            shoot("downloads-queue")
            scroll_to(page, find(By.CSS_SELECTOR, "[aria-label='Recent Results']"))
            shoot("downloads-recent")
        if screen == "history":
            scroll_to(page, find(By.CSS_SELECTOR, "[data-entry-id]"))
            shoot("history-rows")
            find(By.XPATH, "//button[normalize-space()='Grid']").click()
            settle(page)
            scroll_to(page, find(By.CSS_SELECTOR, "[data-entry-id]"))
            shoot("history-grid")
            find(By.XPATH, "//button[normalize-space()='List']").click()
        if screen == "library":
            scroll_to(page, find(By.XPATH, "//main//*[text()='Conference talks']"))
            shoot("library-follows")
            find(By.XPATH, "//*[@role='tab'][normalize-space()='Folders']").click()
            settle(page)
            shoot("library-folders")
        if screen == "settings":
            for section in ("storage", "engine", "performance", "about"):
                scroll_to(page, find(By.ID, section))
                shoot(f"settings-{section}")


def shoot_and_visit(session, page, name: str, visit) -> None:
    for theme in ("light", "dark"):
        set_theme(page, theme)
        session.screenshot(f"{name}-{theme}")
        visit(f"{name}-{theme}")
    set_theme(page, "light")


# A link dragged over the window, as a browser's drag would announce it.
DRAG_LINK_OVER = """
const data = new DataTransfer();
data.items.add("https://media.example.com/watch?v=dragged", "text/plain");
window.dispatchEvent(new DragEvent(arguments[0], { dataTransfer: data, bubbles: true }));
"""


def show_toast_over_the_cards(page) -> None:
    """Puts the failed card at the bottom of the view, with cards above it, and copies its error
    details from its right-hand buttons, which answers with a toast."""
    open_screen(page, "Downloads", "Queue")
    card = page.find_element(By.CSS_SELECTOR, "[data-job-status='Failed']")
    page.execute_script("arguments[0].scrollIntoView({block: 'end'});", card)
    settle(page)
    card.find_element(By.CSS_SELECTOR, "button[aria-label='Copy error details']").click()
    toast = wait_until(
        lambda: page.find_elements(By.CSS_SELECTOR, "[data-sonner-toast][data-mounted='true']"),
        10,
        "the toast",
    )[0]
    # The pointer on the toast holds it while it is looked at.
    ActionChains(page).move_to_element(toast).perform()
    settle(page)


def report(findings: dict[str, list[dict]]) -> str:
    lines = []
    for state, found in findings.items():
        for finding in found:
            lines.append(f"{state}: {json.dumps(finding, ensure_ascii=False)}")
    return "\n".join(lines)


@pytest.mark.timeout(900)
def test_every_screen_lays_out_at_the_minimum_size_and_wide(session, media_site, media_dir):
    page = launch(session, media_site, media_dir)

    # The smallest window: asked for less, it stays at its minimum, which still fits half of a
    # 1366 px screen.
    width, height = resize(page, 560, 400)
    frame = frame_width(session)
    assert 640 <= width and width + frame <= HALF_SCREEN, (width, frame)
    assert height >= 540, height
    assert page.find_element(By.CSS_SELECTOR, "nav[aria-label='Main']").get_attribute(
        "data-narrow"
    ) == "true", "the sidebar narrows by itself in a narrow window"

    findings: dict[str, list[dict]] = {}

    def check_layout(state: str) -> None:
        found = page_check(page, "layout", scope="body")
        if "-logs-" in state:
            # Lines with and without a job label keep their columns in line.
            found += page_check(page, "columns", selector="[data-testid=log-list] [data-index] > div")
        if found:
            findings[state] = found

    walk_screens(session, page, f"layout-{width}", check_layout)

    def check_toast(size: int) -> None:
        show_toast_over_the_cards(page)
        shoot_and_visit(session, page, f"layout-{size}-toast", lambda state: None)
        found = page_check(page, "covered", over="[data-sonner-toast]", under="[data-job-id] button")
        if found:
            findings[f"layout-{size}-toast"] = found

    check_toast(width)

    width, _ = resize(page, WIDE, 1000)
    assert width >= WIDE - 40
    # Wide enough again, the user's choice holds: the sidebar is wide outside Settings.
    open_screen(page, "Downloads", "Queue")
    assert page.find_element(By.CSS_SELECTOR, "nav[aria-label='Main']").get_attribute(
        "data-narrow"
    ) == "false"
    walk_screens(session, page, f"layout-{WIDE}", check_layout)
    check_toast(WIDE)

    assert not findings, "layout faults:\n" + report(findings)


@pytest.mark.timeout(900)
def test_every_text_and_control_is_readable_in_both_themes(session, media_site, media_dir):
    page = launch(session, media_site, media_dir)
    resize(page, 1200, 860)
    findings: dict[str, list[dict]] = {}

    def check_contrast(state: str) -> None:
        found = page_check(page, "contrast")
        if found:
            findings[state] = found

    walk_screens(session, page, "contrast", check_contrast)

    # What opens over the screens: a toast, a menu, the preset editor, the Properties dialog and
    # the clip maker (with its sliders), and the drop overlay.
    show_toast_over_the_cards(page)
    shoot_and_visit(session, page, "contrast-toast", check_contrast)
    page.find_element(By.XPATH, "//button[normalize-space()='Actions']").click()
    wait_for_text(page, "Clear Completed")
    shoot_and_visit(session, page, "contrast-actions-menu", check_contrast)
    page.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)

    open_screen(page, "Presets", "Configure and manage your custom download profiles.")
    page.find_element(By.XPATH, "//button[normalize-space()='Create Preset']").click()
    wait_for_text(page, "Configure your custom yt-dlp arguments here.")
    shoot_and_visit(session, page, "contrast-preset-editor", check_contrast)
    page.find_element(By.XPATH, "//div[@role='dialog']//button[normalize-space()='Cancel']").click()

    open_screen(page, "History", "Review finished jobs")
    page.execute_script("document.querySelector(\"button[aria-label='Properties']\").click();")
    wait_for_text(page, "Export a chosen part as a new local video or audio file.")
    shoot_and_visit(session, page, "contrast-properties", check_contrast)
    page.find_element(By.XPATH, "//div[@role='dialog']//button[normalize-space()='Make a clip']").click()
    wait_for_text(page, "Drag the handles to choose the part you want.")
    shoot_and_visit(session, page, "contrast-clip-maker", check_contrast)
    for _ in range(2):  # the clip maker, then the Properties dialog under it
        page.switch_to.active_element.send_keys(Keys.ESCAPE)
        time.sleep(0.5)
    wait_until(lambda: not page.find_elements(By.CSS_SELECTOR, "[role=dialog]"), 10, "the dialogs to close")

    open_screen(page, "Downloads", "Queue")
    page.execute_script(DRAG_LINK_OVER, "dragenter")
    wait_until(
        lambda: page.find_elements(By.CSS_SELECTOR, "[data-testid=link-drop-overlay]"), 10, "the overlay"
    )
    settle(page)
    # WebKitGTK draws no backdrop blur here: only a nearly opaque overlay hides the page's text.
    alpha = page_check(page, "backgroundAlpha", selector="[data-testid=link-drop-overlay]")
    assert alpha >= 0.9, f"the drop overlay lets the page show through (alpha {alpha})"
    shoot_and_visit(session, page, "contrast-drop-overlay", check_contrast)
    page.execute_script(DRAG_LINK_OVER, "dragleave")

    assert not findings, "contrast faults:\n" + report(findings)
