"""The queue of the Downloads screen in the real window: a queue holding every status, pause,
resume, stop and retry from the job cards with the real yt-dlp and ffmpeg against the local media
site, a finished file copied to the X clipboard and read back with xclip; then, from the History
screen's Properties dialog, a rename that refuses to replace another file and a clip cut with the
real ffmpeg; the jobs exported through the save dialog and imported again; and the cards reached
and their menu opened with real key presses (Tab, Shift+F10, the context-menu key), inside the
window wherever the card sits.

Each state visited is saved as a screenshot, light and dark, under build/test-results/screens."""

import contextlib
import json
import os
import shutil
import signal
import subprocess
import time
import urllib.parse
from pathlib import Path

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (
    descendants,
    read_json,
    state_dir,
    stored_job,
    tray_action,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
)

NOW_MS = int(time.time() * 1000)


def open_menu_item(page, name: str) -> None:
    """Clicks an entry of the menu just opened, once the menu has drawn it."""
    xpath = f"//*[@role='menuitem'][normalize-space()='{name}']"
    wait_until(lambda: page.find_elements(By.XPATH, xpath), 10, f'the "{name}" menu entry')[0].click()


def seeded_job(job_id: str, url: str, status: str, age_s: int, **fields) -> dict:
    return stored_job(job_id, url, status, NOW_MS - age_s * 1000, **fields)


def uuid(n: int) -> str:
    return f"00000000-0000-4000-8000-{n:012d}"


def prepare(session, media_site, media_dir) -> tuple[Path, Path, dict[str, str]]:
    """Writes settings, a queue holding a job of each status that does not run (the app starts
    every Queued job as it loads), and one history entry whose file is on disk. Answers the state folder, the download folder and the job ids."""
    state = state_dir(session)
    folder = session.home / "Videos"
    folder.mkdir(parents=True)
    done_file = folder / "Finished talk.mp4"
    shutil.copyfile(media_dir / "clip.mp4", done_file)
    (state / "settings.json").write_text(
        json.dumps(
            {
                "defaultDownloadDir": str(folder),
                "autoCopyFile": False,
                "notifications": False,
                "autoPasteLinks": False,
                "maxConcurrency": 3,
                # Live progress on the card comes from yt-dlp's own downloader: with the
                # system's aria2c this yt-dlp reports none until the end.
                "aria2Enabled": False,
            }
        ),
        encoding="utf-8",
    )
    page_url = media_site.url("/pages/video.html", "rate=400000")
    ids = {"done": uuid(1), "failed": uuid(2), "paused": uuid(3), "stopped": uuid(4)}
    jobs = [
        seeded_job(ids["paused"], page_url, "Paused", 400, statusDetail="Paused by you"),
        seeded_job(ids["stopped"], page_url, "Stopped", 500, resumeBehavior="restart"),
        seeded_job(
            ids["failed"],
            page_url,
            "Failed",
            600,
            statusDetail="Network error while contacting the site. Check your connection and retry.",
        ),
        seeded_job(
            ids["done"],
            page_url,
            "Done",
            700,
            title="Finished talk",
            statusDetail="Completed",
            progress=100,
            outputPath=str(done_file),
            fileSize=done_file.stat().st_size,
            mediaDurationSeconds=20,
        ),
    ]
    (state / "downloads.json").write_text(json.dumps(jobs), encoding="utf-8")
    history = [
        {
            "id": "h-finished",
            "url": page_url,
            "title": "Finished talk",
            "outputPath": str(done_file),
            "outputPaths": [str(done_file)],
            "mediaDurationSeconds": 20,
            "downloadedAt": NOW_MS - 700_000,
            "duration": 1500,
            "domain": "127.0.0.1",
            "status": "completed",
        }
    ]
    (state / "history.json").write_text(json.dumps(history), encoding="utf-8")
    return state, folder, ids


def card(page, job_id: str):
    return page.find_element(By.CSS_SELECTOR, f"[data-job-id='{job_id}']")


def engine_job(page, job_id: str) -> dict | None:
    return page.execute_script("return window.__quorvexEngine.job(arguments[0]);", job_id)


def wait_for_status(page, job_id: str, *statuses: str, timeout: float = 60) -> dict:
    def reached():
        job = engine_job(page, job_id)
        return job if job and job["status"] in statuses else None

    return wait_until(reached, timeout, f"job {job_id} to be {' or '.join(statuses)}", interval=0.02)


def conversion_ffmpeg(app: int) -> int | None:
    """The ffmpeg the app runs to convert a download (it writes a ".converting." file)."""
    for pid in descendants(app):
        try:
            argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if os.path.basename(argv[0]) == b"ffmpeg" and any(b".converting." in a for a in argv):
            return pid
    return None


def asked_to_end(pid: int) -> bool:
    """Whether a SIGTERM waits for the process (one held still by SIGSTOP takes it only later)."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except OSError:
        return False
    pending = 0
    for line in status.splitlines():
        if line.startswith(("SigPnd:", "ShdPnd:")):
            pending |= int(line.split()[1], 16)
    return bool(pending & (1 << (signal.SIGTERM - 1)))


def button_in_card(page, job_id: str, label: str, timeout: float = 20):
    """The card's button, scrolled into view, once the card shows it (a card follows its job's
    status a moment later, and the list draws a card only near the view)."""
    xpath = f".//button[@aria-label='{label}' or normalize-space()='{label}']"

    def shown():
        cards = page.find_elements(By.CSS_SELECTOR, f"[data-job-id='{job_id}']")
        return cards[0].find_elements(By.XPATH, xpath) if cards else None

    button = wait_until(shown, timeout, f'the "{label}" button of job {job_id}')[0]
    page.execute_script("arguments[0].scrollIntoView({block: 'center'});", button)
    return button


def click_in_card(page, job_id: str, label: str, timeout: float = 20) -> None:
    """Clicks the card's button as a hand does: the pointer comes onto the list first, which holds
    the cards where they stand, then presses where the button is now. A click sent at once to a
    point taken a moment before lands elsewhere when a job finishing meanwhile moves the cards."""
    ActionChains(page).move_to_element(button_in_card(page, job_id, label, timeout)).perform()
    button = button_in_card(page, job_id, label, timeout)
    ActionChains(page).move_to_element(button).click().perform()


def rest_pointer_on(session, page, element) -> tuple[int, int]:
    """Moves the X pointer to the middle of the element, as a hand on the mouse would; answers
    the page point it rests on."""
    x, y = page.execute_script(
        "const box = arguments[0].getBoundingClientRect();"
        "return [box.left + box.width / 2, box.top + box.height / 2];",
        element,
    )
    point = (int(x), int(y))
    session.rest_pointer(page, *point)
    return point


def move_pointer_off_the_list(session) -> None:
    """Rests the X pointer on the sidebar, where no card can move under it."""
    session.xdotool("mousemove", "--window", session.visible_windows("Quorvex")[0], "8", "200")


def shown_status(page, job_id: str) -> str | None:
    return page.execute_script(
        "return document.querySelector(`[data-job-id='${arguments[0]}']`)?.dataset.jobStatus"
        " ?? null;",
        job_id,
    )


_POINTED_AT = """
const under = document.elementFromPoint(arguments[0], arguments[1]);
const control = under?.closest("button");
return [
  under?.closest("[data-job-id]")?.dataset.jobId ?? null,
  control ? control.getAttribute("aria-label") || control.textContent.trim() : null,
];
"""


def pointed_at(page, point: tuple[int, int]) -> str:
    """What stands at a page point, for a failure's message."""
    job, control = page.execute_script(_POINTED_AT, *point)
    return f"the control {control!r} of job {job}"


def menu_item(page, job_id: str, label: str) -> None:
    """Right-clicks the card (the event a right click sends) and picks the menu's entry."""
    page.execute_script(
        "const card = arguments[0]; card.scrollIntoView({block: 'center'});"
        "const box = card.getBoundingClientRect();"
        "card.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
        " clientX: box.left + 40, clientY: box.top + 20, button: 2}));",
        card(page, job_id),
    )
    item = wait_until(
        lambda: page.find_elements(By.XPATH, f"//*[@role='menuitem'][normalize-space()='{label}']"),
        10,
        f"the menu entry {label}",
    )[0]
    page.execute_script("arguments[0].click();", item)


def clipboard(session, target: str) -> str:
    return subprocess.run(
        ["xclip", "-selection", "clipboard", "-o", "-t", target],
        env=session.env,
        capture_output=True,
        text=True,
        timeout=10,
    ).stdout


def queued_cards(page) -> int:
    return len(page.find_elements(By.CSS_SELECTOR, "[data-job-status='Queued']"))


# Real downloads through every card control: about a minute and a half on a busy machine.
@pytest.mark.timeout(600)
def test_card_controls_with_the_real_tools_and_a_copied_file(session, media_site, media_dir):
    state, folder, ids = prepare(session, media_site, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "A paused download", "Finished talk", timeout=60)

    # Jobs added while the queue is paused stay Queued, so the queue shows every status at once.
    tray_action(page, "pause-queue")
    page.find_element(By.XPATH, "//div[@role='group']/button[normalize-space()='Queue']").click()
    box = page.find_element(By.ID, "download-url-input")
    for n, route in enumerate(("/pages/subtitles.html", "/pages/chapters.html"), start=1):
        box.send_keys(media_site.url(route, "rate=50000"))
        box.send_keys(Keys.ENTER)
        wait_until(lambda: queued_cards(page) == n, 20, f"queued job {n}")

    # The site holds the running download after its first 64 KiB until the test lets it go on,
    # so it is still running however long the screenshots take.
    running = page.execute_script(
        "return window.__quorvexEngine.start(arguments[0]);",
        media_site.url("/pages/video.html", "held"),
    )
    wait_until(
        lambda: (engine_job(page, running) or {}).get("progress", 0) > 0,
        60,
        "live progress on the running card",
    )
    # The window shows two or three cards at a time: one screenshot per screenful of the queue.
    for part in range(4):
        page.execute_script("document.querySelector('main').scrollTo(0, arguments[0]);", part * 420)
        session.screenshots_in_both_themes(page, f"downloads-queue-every-status-{part + 1}")

    click_in_card(page, running, "Pause")
    paused = wait_for_status(page, running, "Paused", timeout=20)
    assert paused["progress"] > 0
    # The partial file waits for the resume in the job's own folder inside the download folder.
    assert list(folder.rglob("*.part"))
    session.screenshots_in_both_themes(page, "downloads-queue-paused")
    # The pointer rests on "Resume" while the queue resumes and the two queued jobs start, which
    # sorts them above the paused one: the click lands on "Resume" all the same.
    waiting = [
        element.get_attribute("data-job-id")
        for element in page.find_elements(By.CSS_SELECTOR, "[data-job-status='Queued']")
    ]
    point = rest_pointer_on(session, page, button_in_card(page, running, "Resume"))
    tray_action(page, "resume-queue")
    wait_until(
        lambda: not [job for job in waiting if shown_status(page, job) in ("Queued", None)],
        60,
        "the queued jobs' cards to show them started",
        interval=0.02,
    )
    session.xdotool("click", "1")
    try:
        wait_for_status(page, running, "Downloading", "Done", timeout=20)
    except TimeoutError as error:
        raise AssertionError(f"the click on Resume landed on {pointed_at(page, point)}") from error
    move_pointer_off_the_list(session)

    # A conversion preset spends a while in post-processing: its card offers "Stop for Now".
    converting = page.execute_script(
        "return window.__quorvexEngine.start(arguments[0], 'whatsapp-optimized');",
        media_site.url("/pages/video.html"),
    )
    # The clip converts in a couple of seconds, less than a click may take to land on a busy
    # machine: ffmpeg is held still until the app's request to end it has reached it.
    ffmpeg = wait_until(
        lambda: conversion_ffmpeg(session.app_pid()), 90, "the conversion to start", interval=0.01
    )
    os.kill(ffmpeg, signal.SIGSTOP)
    try:
        click_in_card(page, converting, "Stop for Now")
        wait_until(
            lambda: not Path(f"/proc/{ffmpeg}").exists() or asked_to_end(ffmpeg),
            20,
            "the app's request to end ffmpeg",
        )
    finally:
        with contextlib.suppress(ProcessLookupError):
            os.kill(ffmpeg, signal.SIGCONT)
    stopped = wait_for_status(page, converting, "Stopped", timeout=20)
    assert stopped["statusDetail"] == "Stopped during FFmpeg processing. Restart to run again."
    assert not [p for p in folder.rglob("*") if ".converting." in p.name]

    # The pointer rests on the failed job's "Retry download" while the resumed download finishes
    # higher up, which lights its card: the list does not scroll to it under the pointer, and the
    # click lands on "Retry download".
    point = rest_pointer_on(session, page, button_in_card(page, ids["failed"], "Retry download"))
    media_site.release()
    wait_until(
        lambda: page.execute_script(
            "return !!document.querySelector(`[data-job-id='${arguments[0]}'] .spotlight-glow`);",
            running,
        ),
        120,
        "the finished download's card to light up",
    )
    time.sleep(1.5)  # what a scroll to the lit card takes to play out, were there one
    session.xdotool("click", "1")
    # The retried job may wait for a slot while the two started downloads still run.
    try:
        wait_for_status(page, ids["failed"], "Queued", "Downloading", "Done", timeout=20)
    except TimeoutError as error:
        raise AssertionError(f"the click on Retry landed on {pointed_at(page, point)}") from error
    move_pointer_off_the_list(session)

    finished = wait_for_status(page, running, "Done", timeout=120)
    assert Path(finished["outputPath"]).read_bytes() == (media_dir / "clip.mp4").read_bytes()
    wait_for_status(page, ids["failed"], "Done", timeout=120)

    menu_item(page, ids["done"], "Copy")
    wait_for_text(page, "Copied to clipboard")
    uri = "file://" + urllib.parse.quote(str(folder / "Finished talk.mp4"))
    assert clipboard(session, "text/uri-list").strip() == uri
    assert clipboard(session, "x-special/gnome-copied-files").splitlines() == ["copy", uri]
    session.screenshots_in_both_themes(page, "downloads-queue-finished")


def open_history_properties(page) -> None:
    page.find_element(By.XPATH, "//nav//button[@aria-label='History']").click()
    button = wait_until(
        lambda: page.find_elements(By.CSS_SELECTOR, "button[aria-label='Properties']"),
        30,
        "the entry's Properties button",
    )[0]
    page.execute_script("arguments[0].click();", button)
    wait_for_text(page, "Export a chosen part as a new local video or audio file.", "Resolution", timeout=30)


def right_click(session, page, element) -> tuple[int, int]:
    """Right-clicks inside the element with the X pointer; answers the page point clicked."""
    window = session.visible_windows("Quorvex")[0]
    left, top = page.execute_script(
        "arguments[0].scrollIntoView({block: 'center'});"
        "const box = arguments[0].getBoundingClientRect(); return [box.left, box.top];",
        element,
    )
    point = (int(left) + 10, int(top) + 5)
    for args in (["mousemove", "--window", window, *map(str, point)], ["click", "3"]):
        subprocess.run(["xdotool", *args], env=session.env, check=True, timeout=20)
    return point


def menu_box(page) -> dict:
    return page.execute_script(
        "const box = document.querySelector('[role=menu]').getBoundingClientRect();"
        "return {left: box.left, top: box.top, bottom: box.bottom, height: innerHeight};"
    )


_LIST = """
let list = document.querySelector("[data-job-id]").parentElement;
while (!(list.scrollHeight > list.clientHeight
    && /auto|scroll/.test(getComputedStyle(list).overflowY))) list = list.parentElement;
"""


def place_card(page, job_id: str, y: float) -> float:
    """Scrolls the list so the card's top edge sits as near `y` of the window as the list can
    go, gives the card the focus, and answers where it sits. The list draws only the cards near
    the view: one not drawn yet lies further down."""
    if not page.find_elements(By.CSS_SELECTOR, f"[data-job-id='{job_id}']"):
        page.execute_script(_LIST + "list.scrollTop = list.scrollHeight;")
    card = wait_until(
        lambda: page.find_elements(By.CSS_SELECTOR, f"[data-job-id='{job_id}']"),
        10,
        f"the card of {job_id} to be drawn",
    )[0]
    return page.execute_script(
        _LIST
        + """
        const [card, y] = arguments;
        list.scrollTop += card.getBoundingClientRect().top - y;
        card.focus({preventScroll: true});
        return new Promise((done) =>
          requestAnimationFrame(() => done(card.getBoundingClientRect().top)));
        """,
        card,
        y,
    )


def entries_outside_window(page) -> list[dict]:
    return page.execute_script(
        "return [...document.querySelectorAll('[role=menu] [role=menuitem]')]"
        ".map((item) => ({name: item.textContent.trim(), box: item.getBoundingClientRect()}))"
        ".filter(({box}) => box.top < 0 || box.left < 0 || box.bottom > innerHeight"
        "  || box.right > innerWidth)"
        ".map(({name, box}) => ({name, top: box.top, left: box.left}));"
    )


def focused_card(page) -> str | None:
    return page.execute_script(
        "const a = document.activeElement;"
        "return a && a.tagName === 'ARTICLE' ? a.dataset.jobId : null;"
    )


def menu_entries(page) -> list[str]:
    return [
        item.text.strip()
        for item in page.find_elements(By.XPATH, "//*[@role='menu']//*[@role='menuitem']")
    ]


def test_cards_take_the_focus_and_open_their_menu_from_the_keyboard(
    session, media_site, media_dir
):
    state, folder, ids = prepare(session, media_site, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "A paused download", "Finished talk", timeout=60)
    order = page.execute_script(
        "return [...document.querySelectorAll('article[data-job-id]')].map(a => a.dataset.jobId);"
    )
    assert order[-1] == ids["done"]

    # Tab from the link box reaches every card, one after another in list order.
    page.find_element(By.ID, "download-url-input").click()
    visited: list[str] = []
    for _ in range(120):
        session.press("Tab")
        current = focused_card(page)
        if current and (not visited or visited[-1] != current):
            visited.append(current)
        if current == ids["done"]:
            break
    assert visited == order
    session.screenshots_in_both_themes(page, "downloads-card-focused")

    # Shift+F10 opens the focused card's menu, once, with its first entry ready for the arrows.
    session.press("shift+F10")
    wait_until(lambda: menu_entries(page), 10, "the card's menu")
    assert len(page.find_elements(By.XPATH, "//*[@role='menu']")) == 1
    entries = menu_entries(page)
    for entry in ("Open File", "Show in file manager", "Properties", "Copy Link", "Delete File"):
        assert entry in entries, entries
    assert page.execute_script("return document.activeElement.textContent.trim();") == "Open File"
    # Beside the card and inside the window, wherever the card sits.
    card_left = page.execute_script(
        "return arguments[0].getBoundingClientRect().left;", card(page, ids["done"])
    )
    box = menu_box(page)
    assert card_left <= box["left"] <= card_left + 80, (box, card_left)
    assert 0 <= box["top"] < box["bottom"] <= box["height"], box
    session.screenshots_in_both_themes(page, "downloads-card-keyboard-menu")
    session.press("Escape")
    wait_until(lambda: not menu_entries(page), 10, "the menu to close")
    assert focused_card(page) == ids["done"]

    # The context-menu key does the same; Properties opens and hands the focus back on Escape.
    session.press("Menu")
    wait_until(lambda: menu_entries(page), 10, "the card's menu from the context-menu key")
    session.press(*["Down"] * entries.index("Properties"), "Return")
    wait_for_text(page, "Properties")
    wait_until(lambda: page.find_elements(By.XPATH, "//div[@role='dialog']"), 10, "Properties")
    session.press("Escape")
    wait_until(lambda: not page.find_elements(By.XPATH, "//div[@role='dialog']"), 10, "no dialog")
    wait_until(lambda: focused_card(page) == ids["done"], 10, "the focus back on the card")

    # Copy Link from the keyboard puts the job's link on the X clipboard.
    session.press("shift+F10")
    wait_until(lambda: menu_entries(page), 10, "the card's menu again")
    session.press(*["Down"] * entries.index("Copy Link"), "Return")
    link = engine_job(page, ids["done"])["url"]
    wait_until(lambda: clipboard(session, "UTF8_STRING") == link, 10, "the link on the clipboard")

    # A right click on a card of the queue (a row the list moves into place) opens the menu at
    # the pointer.
    title = card(page, ids["stopped"]).find_element(By.TAG_NAME, "h3")
    x, y = right_click(session, page, title)
    wait_until(lambda: menu_entries(page), 10, "the menu at the pointer")
    box = menu_box(page)
    assert abs(box["left"] - x) <= 4 and abs(box["top"] - y) <= 8, (box, x, y)


def test_a_card_menu_opened_from_the_keyboard_stays_inside_the_window(session, media_dir):
    state = state_dir(session)
    folder = session.home / "Videos"
    folder.mkdir(parents=True)
    done_file = folder / "Finished talk.mp4"
    shutil.copyfile(media_dir / "clip.mp4", done_file)
    (state / "settings.json").write_text(
        json.dumps({"defaultDownloadDir": str(folder), "autoPasteLinks": False}), encoding="utf-8"
    )
    # Paused jobs of the queue and finished ones have the longest menus; together they make a
    # list taller than the window.
    paused = [
        seeded_job(uuid(n), f"http://127.0.0.1:9/talk-{n}", "Paused", 100 * n, title=f"Talk {n}")
        for n in range(1, 7)
    ]
    done = [
        seeded_job(
            uuid(n),
            f"http://127.0.0.1:9/talk-{n}",
            "Done",
            100 * n,
            title=f"Finished talk {n}",
            progress=100,
            outputPath=str(done_file),
        )
        for n in range(7, 12)
    ]
    (state / "downloads.json").write_text(json.dumps(paused + done), encoding="utf-8")
    page = session.launch()
    wait_for_deferred_load(page)
    wait_until(
        lambda: page.find_elements(By.CSS_SELECTOR, f"[data-job-id='{uuid(1)}']"), 60, "the list"
    )
    assert page.execute_script("return [innerWidth, innerHeight];") == [1000, 600]

    # A card partly above the window, one in the middle, one partly below: wherever the focused
    # card sits, every entry of its menu lies inside the window, where a menu hung below or above
    # a card near an edge would run past it.
    places = ((1, -60, "Move Down"), (8, 260, "Delete File"), (11, 590, "Delete File"))
    for n, wanted, entry in places:
        sits = place_card(page, uuid(n), wanted)
        assert abs(sits - wanted) < 2, (n, wanted, sits)
        session.press("shift+F10")
        wait_until(lambda: menu_entries(page), 10, f"the menu of the card at {sits}")
        assert entry in menu_entries(page)
        outside = entries_outside_window(page)
        assert not outside, (sits, menu_box(page), outside)
        if n == 11:
            session.screenshots_in_both_themes(page, "downloads-card-keyboard-menu-low-card")
        session.press("Escape")
        wait_until(lambda: not menu_entries(page), 10, "the menu to close")
        wait_until(lambda: focused_card(page) == uuid(n), 10, "the focus back on the card")


def dialog_button(page, label: str):
    return page.find_element(
        By.XPATH,
        f"//div[@role='dialog']//button[@aria-label='{label}' or normalize-space()='{label}']",
    )


def test_rename_clip_and_jobs_export_and_import(session, media_site, media_dir):
    state, folder, ids = prepare(session, media_site, media_dir)
    taken = folder / "Taken.mp4"
    taken.write_bytes(b"another download")
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "A paused download", "Finished talk", timeout=60)

    open_history_properties(page)
    session.screenshots_in_both_themes(page, "downloads-properties")
    name_field = "//div[@role='dialog']//input[@aria-label='File name']"
    dialog_button(page, "Rename file").click()
    field = page.find_element(By.XPATH, name_field)
    field.clear()
    field.send_keys("Taken.mp4", Keys.ENTER)
    wait_for_text(page, "Failed to rename file")
    assert taken.read_bytes() == b"another download"
    assert (folder / "Finished talk.mp4").exists()

    field.clear()
    field.send_keys("Renamed talk.mp4", Keys.ENTER)
    wait_for_text(page, "File renamed")
    renamed = folder / "Renamed talk.mp4"
    assert renamed.exists() and not (folder / "Finished talk.mp4").exists()

    def saved_path():
        entries = read_json(state / "history.json") or []
        return next((e["outputPath"] for e in entries if e["id"] == "h-finished"), None)

    wait_until(lambda: saved_path() == str(renamed), 10, "the renamed path in history.json")

    dialog_button(page, "Make a clip").click()
    wait_for_text(page, "Drag the handles to choose the part you want.", "0:00 – 0:20")
    session.screenshots_in_both_themes(page, "downloads-clip-maker")
    dialog_button(page, "Create clip").click()
    wait_for_text(page, "Clip created", timeout=120)
    clip = folder / "Finished talk - clip.mp4"
    streams = subprocess.run(
        ["ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", str(clip)],
        capture_output=True,
        text=True,
        timeout=30,
    ).stdout.split()
    assert streams == ["video", "audio"]
    page.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)

    page.find_element(By.XPATH, "//nav//button[@aria-label='Downloads']").click()
    wait_for_text(page, "A paused download")
    exported = session.home / "queue.json"
    page.find_element(By.CSS_SELECTOR, "button[aria-label='Actions']").click()
    open_menu_item(page, "Export")
    session.answer_file_dialog(exported, "Save File")
    wait_for_text(page, "Exported jobs", "4 job(s)")
    written = json.loads(exported.read_text(encoding="utf-8"))
    assert list(written) == ["version", "createdAt", "jobs"]
    assert [job["url"] for job in written["jobs"]] == [
        job["url"] for job in read_json(state / "downloads.json")
    ]

    page.find_element(By.CSS_SELECTOR, "button[aria-label='Actions']").click()
    open_menu_item(page, "Import")
    session.answer_file_dialog(exported, "Open File")
    wait_for_text(page, "Imported jobs")

    def imported():
        jobs = read_json(state / "downloads.json") or []
        return jobs if len(jobs) == 8 else None

    jobs = wait_until(imported, 15, "eight jobs in downloads.json", interval=0.25)
    fresh = jobs[:4]
    assert [job["url"] for job in fresh] == [job["url"] for job in written["jobs"]]
    assert all(job["status"] == "Queued" for job in fresh)
    assert not {job["id"] for job in fresh} & set(ids.values())
