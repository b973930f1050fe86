"""The queue of the Downloads screen in the real window: a queue holding every status, pause,
resume, stop and retry from the job cards with the real yt-dlp and ffmpeg against the local media
site, a finished file copied to the X clipboard and read back with xclip; then, from the History
screen's Properties dialog, a rename that refuses to replace another file and a clip cut with the
real ffmpeg; the jobs exported through the save dialog and imported again; the cards reached
and their menu opened with real key presses (Tab, Shift+F10, the context-menu key), inside the
window wherever the card sits; removals that would throw fetched data away taken back with Undo,
and finished after a crash; and a hand resting on the page (the X pointer) that nothing moves
under unless the hand itself does.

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

from crash_trials import _gone, kill_hard
from harness import (
    descendants,
    read_json,
    resize,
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


def write_settings(session, media_dir) -> tuple[Path, Path, Path]:
    """Writes the settings of these tests and puts a finished download in the download folder.
    Answers the state folder, the download folder and that file."""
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
    return state, folder, done_file


def done_job(job_id: str, url: str, age_s: int, done_file: Path) -> dict:
    return seeded_job(
        job_id,
        url,
        "Done",
        age_s,
        title="Finished talk",
        statusDetail="Completed",
        progress=100,
        outputPath=str(done_file),
        fileSize=done_file.stat().st_size,
        mediaDurationSeconds=20,
    )


def prepare(session, media_site, media_dir) -> tuple[Path, Path, dict[str, str]]:
    """Writes settings, a queue holding a job of each status that does not run (the app starts
    every Queued job as it loads), and one history entry whose file is on disk. Answers the state folder, the download folder and the job ids."""
    state, folder, done_file = write_settings(session, media_dir)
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
        done_job(ids["done"], page_url, 700, done_file),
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


def app_programs(app: int) -> list[tuple[int, list[bytes]]]:
    """The programs the app runs, each with its arguments."""
    programs = []
    for pid in descendants(app):
        with contextlib.suppress(OSError):
            programs.append((pid, Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")))
    return programs


def conversion_ffmpeg(app: int) -> int | None:
    """The ffmpeg the app runs to convert a download (it writes a ".converting." file)."""
    for pid, argv in app_programs(app):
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
    point = wait_until(lambda: _resting_middle(page, element), 20, "the element to rest in view")
    session.rest_pointer(page, *point)
    return point


def resting_rect(page, element, settle: float = 0.15) -> dict | None:
    """The element's box once it stands still inside the page, else nothing: a card plays its
    entry for a while after it is drawn, and a note slides in from below the window's edge,
    where the X pointer cannot reach it, both slowly on a busy machine."""
    first = rect_of(page, element)
    time.sleep(settle)
    then = rect_of(page, element)
    inside = page.execute_script(
        "return arguments[0] <= innerHeight && arguments[1] <= innerWidth;",
        then["top"] + then["height"],
        then["left"] + then["width"],
    )
    return then if inside and first == then else None


def _resting_middle(page, element) -> tuple[int, int] | None:
    box = resting_rect(page, element)
    return box and (int(box["left"] + box["width"] / 2), int(box["top"] + box["height"] / 2))


def move_pointer_off_the_list(session) -> None:
    """Rests the X pointer on the sidebar, where no card can move under it."""
    session.xdotool("mousemove", "--window", session.app_window(), "8", "200")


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


_STILL_FOR_FRAMES = """
const [x, y, frames, done] = arguments;
const main = document.querySelector("main");
const now = () => [main.scrollTop, document.elementFromPoint(x, y)];
const [top, under] = now();
let left = frames;
const step = () => {
  const [nextTop, nextUnder] = now();
  if (nextTop !== top || nextUnder !== under) return done(false);
  if (--left === 0) return done(true);
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
"""


def wait_for_spotlight(page, job_id: str) -> None:
    """Waits until the job's card lights up, as a finished download's does."""
    wait_until(
        lambda: page.execute_script(
            "return !!document.querySelector(`[data-job-id='${arguments[0]}'] .spotlight-glow`);",
            job_id,
        ),
        120,
        "the finished download's card to light up",
    )


def still_for_frames(page, point: tuple[int, int], frames: int = 5) -> bool:
    """Whether the page neither scrolls nor changes what stands at the point for the next frames:
    a frame asked for before (a scroll to a lit card, say) has had its turn by the first."""
    return page.execute_async_script(_STILL_FOR_FRAMES, *point, frames)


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


def choose_queue_mode(page) -> None:
    """Has the link box queue what it adds instead of starting it."""
    page.find_element(By.XPATH, "//div[@role='group']/button[normalize-space()='Queue']").click()


def queue_with_the_link_box(page, *links: str) -> list[str]:
    """Adds links from the link box with Enter, to wait in the queue (which the caller paused);
    answers the ids of the waiting jobs as their cards stand, top first."""
    choose_queue_mode(page)
    box = page.find_element(By.ID, "download-url-input")
    for n, link in enumerate(links, start=1):
        box.send_keys(link)
        box.send_keys(Keys.ENTER)
        wait_until(lambda: queued_cards(page) >= n, 20, f"queued job {n}")
    return page.execute_script(
        "return [...document.querySelectorAll(\"article[data-job-status='Queued']\")]"
        ".map(card => card.dataset.jobId);"
    )


# Real downloads through every card control: about a minute and a half on a busy machine.
@pytest.mark.timeout(600)
def test_card_controls_with_the_real_tools_and_a_copied_file(session, media_site, media_dir):
    state, folder, ids = prepare(session, media_site, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "A paused download", "Finished talk", timeout=60)

    # Jobs added while the queue is paused stay Queued, so the queue shows every status at once.
    tray_action(page, "pause-queue")
    queue_with_the_link_box(
        page,
        media_site.url("/pages/subtitles.html", "rate=50000"),
        media_site.url("/pages/chapters.html", "rate=50000"),
    )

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
    # The pointer still rests on the card it paused: the card shows its whole panel, where the
    # partial files are named, well before the list's hold would end.
    wait_until(
        lambda: page.execute_script(
            "const card = document.querySelector(`article[data-job-id='${arguments[0]}']`);"
            "const slot = card.parentElement.parentElement;"
            "return card.textContent.includes('Partial files:') &&"
            " card.getBoundingClientRect().bottom <= slot.getBoundingClientRect().bottom + 0.5;",
            running,
        ),
        5,
        "the paused card drawn whole under the pointer",
    )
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
        stop_box = rect_of(page, button_in_card(page, converting, "Stop for Now"))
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
    # Where Stop for Now stood, a second click finds Restart or nothing, never the removal.
    wait_until(lambda: shown_status(page, converting) == "Stopped", 20, "the stopped card")
    assert controls_over(page, stop_box) <= {"Restart", None}
    assert not [p for p in folder.rglob("*") if ".converting." in p.name]

    # The pointer rests on the failed job's "Retry download" while the resumed download finishes
    # higher up, which lights its card: the list does not scroll to it under the pointer, and the
    # click lands on "Retry download". The two downloads started before end first: all that
    # happens under the resting pointer then happens well within the hold's bound.
    for job in waiting:
        wait_for_status(page, job, "Done", timeout=120)
    point = rest_pointer_on(session, page, button_in_card(page, ids["failed"], "Retry download"))
    media_site.release()
    wait_for_spotlight(page, running)
    wait_until(
        lambda: still_for_frames(page, point),
        30,
        "the list to stay still under the pointer once the lit card had its frame to scroll",
    )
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


# -- a hand resting on the job list ----------------------------------------------------------

# What the list's hold keeps back shows at the latest this long after the first change it kept
# (HOLD_LIMIT_MS in ui/downloads/listHold.tsx); a pointer resting off any control lets it show
# after SETTLE_MS, 2 s.
HOLD_LIMIT_MS = 10_000
SETTLE_MS = 2_000

_WATCH = """
const [name, seen] = [arguments[0], (window.__seen ??= {})];
const check = () => (%s);
const observer = new MutationObserver(() => {
  if (!check()) return;
  seen[name] = performance.now();
  observer.disconnect();
});
observer.observe(document.body, {
  subtree: true, childList: true, attributes: true, characterData: true,
});
"""

_NOTE_PRESSES = """
const seen = (window.__seen ??= {});
seen.presses ??= [];
window.__notingPresses || document.addEventListener("click", (event) => {
  if (event.detail > 0) seen.presses.push(performance.now());
}, true);
window.__notingPresses || document.addEventListener("keydown", (event) => {
  if (event.key === "Enter") seen.enter ??= performance.now();
}, true);
window.__notingPresses = true;
"""


def watch(page, name: str, condition: str) -> None:
    """Notes in the page, by its own clock, when the script expression `condition` first holds
    after a change of the page (see `seen`)."""
    page.execute_script(_WATCH % condition, name)


def note_presses(page) -> None:
    """Notes in the page, by its own clock, each press of the pointer and the first Enter."""
    page.execute_script(_NOTE_PRESSES)


def seen(page) -> dict:
    """What `watch` and `note_presses` noted: milliseconds of the page's clock."""
    return page.execute_script("return window.__seen ?? {};")


def box_of(page, element) -> dict:
    return page.execute_script(
        "const box = arguments[0].getBoundingClientRect();"
        "return {top: box.top, left: box.left, height: box.height};",
        element,
    )


def selected_cards(page) -> list[str]:
    return page.execute_script(
        "return [...document.querySelectorAll('article[data-job-id]')]"
        ".filter(card => card.querySelector('button[aria-label=\"Deselect download\"]'))"
        ".map(card => card.dataset.jobId);"
    )


def chip_count(page, label: str) -> int | None:
    chip = f"//*[@aria-label='Status filter']/button[starts-with(normalize-space(), '{label}')]"
    chips = page.find_elements(By.XPATH, chip)
    return int(chips[0].find_element(By.TAG_NAME, "span").text) if chips else None


def launch_link(url: str) -> str:
    """A link that hands the app a download from outside its window, to wait in the queue."""
    return f"quorvex://download?url={urllib.parse.quote(url, safe='')}&start=queue"


# A link no run fetches: the seeded jobs below never start.
NOWHERE = "http://127.0.0.1:9/never-fetched"


def seed_finished(session, media_dir, *extra: dict) -> dict[str, str]:
    """Settings and a store of finished jobs (two Failed, one Done with its file) and `extra`:
    nothing starts at launch. Answers the job ids by name, those of `extra` by title."""
    state, _, done_file = write_settings(session, media_dir)
    ids = {"failed-a": uuid(2), "failed-b": uuid(3), "done": uuid(1)}
    jobs = [
        seeded_job(ids["failed-a"], NOWHERE, "Failed", 300, title="First failure"),
        seeded_job(ids["failed-b"], NOWHERE, "Failed", 400, title="Second failure"),
        done_job(ids["done"], NOWHERE, 500, done_file),
        *extra,
    ]
    ids.update({job["title"]: job["id"] for job in extra})
    (state / "downloads.json").write_text(json.dumps(jobs), encoding="utf-8")
    return ids


def older_done() -> list[dict]:
    """Three Done jobs older than those `seed_finished` makes, the oldest of them left to
    History; the newest two, uuid(10) and uuid(11), end Recent Results."""
    return [seeded_job(uuid(10 + n), NOWHERE, "Done", 600 + n, title=f"Older {n}") for n in range(3)]


def paused_job() -> dict:
    return seeded_job(uuid(9), NOWHERE, "Paused", 200, title="Paused talk")


def launch_held_list(session, media_site) -> tuple:
    """Starts the app on the seeded store with the queue paused, so jobs that arrive wait, and
    one download running that the site holds. Answers the page and the running job's id."""
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Finished talk", "Second failure", timeout=60)
    tray_action(page, "pause-queue")
    running = page.execute_script(
        "return window.__quorvexEngine.start(arguments[0]);",
        media_site.url("/pages/video.html", "held"),
    )
    wait_until(lambda: shown_status(page, running) == "Downloading", 60, "the running card")
    return page, running


@pytest.mark.parametrize("change", ["a job arrives and waits", "a waiting job takes its slot"])
@pytest.mark.timeout(300)
def test_a_job_that_comes_to_wait_or_leaves_waiting_moves_nothing_under_a_resting_pointer(
    session, media_site, media_dir, change
):
    # Nothing waits at first, or one job only: the Queue section's header offers "Select queue"
    # from the first waiting job to the last. Cards below the one under the pointer keep the page
    # from being scrolled to its end, where a shorter page would scroll back under the pointer.
    ids = seed_finished(session, media_dir, *older_done())
    page, _ = launch_held_list(session, media_site)
    waiting = None
    if change == "a waiting job takes its slot":
        link = media_site.url("/pages/subtitles.html", "rate=50000")
        (waiting,) = queue_with_the_link_box(page, link)
        move_pointer_off_the_list(session)
        # The page's title and facts fill the waiting card in a moment, which pushes the cards
        # below it down: the hand aims once they have come.
        wait_until(
            lambda: (engine_job(page, waiting) or {}).get("title"), 60, "the waiting job's title"
        )
        card = page.find_element(By.CSS_SELECTOR, f"article[data-job-id='{waiting}']")
        wait_until(lambda: resting_rect(page, card, settle=0.5), 20, "the waiting card in place")
    select = button_in_card(page, ids["failed-b"], "Select download")
    point = rest_pointer_on(session, page, select)
    rested = time.monotonic()
    before = box_of(page, select)

    if waiting is None:
        session.second_launch(launch_link(media_site.url("/pages/chapters.html", "rate=50000")))
        wait_until(lambda: chip_count(page, "Queued") == 1, 30, "the arrived job counted")
    else:
        tray_action(page, "resume-queue")
        wait_for_status(page, waiting, "Downloading", "Post-processing", "Done", timeout=30)
        wait_until(lambda: chip_count(page, "Queued") == 0, 30, "the started job counted")
    after = box_of(page, select)
    # Within the card's own grow under the pointer (scale 1.005), which may still be playing.
    assert abs(after["top"] - before["top"]) < 2, (change, before, after)
    # Past its bound the hold draws what it held, on purpose, and a press at the resting pointer
    # is then ignored: on a machine so slow that the change took most of the bound, the hand aims
    # again before it clicks.
    # The hand that aims again waits the bound out first, so that the held list is not drawn
    # anew between its aim and its click.
    held_for = time.monotonic() - rested
    if held_for > HOLD_LIMIT_MS / 1000 - 4:
        time.sleep(max(0.0, rested + HOLD_LIMIT_MS / 1000 + 1 - time.monotonic()))
        select = button_in_card(page, ids["failed-b"], "Select download")
        point = rest_pointer_on(session, page, select)
    aimed = pointed_at(page, point)
    session.xdotool("click", "1")
    try:
        wait_until(lambda: selected_cards(page) == [ids["failed-b"]], 10, "the aimed card selected")
    except TimeoutError as error:
        raise AssertionError(
            f"the click aimed at {aimed} after {held_for:.1f} s of rest landed on"
            f" {pointed_at(page, point)}"
        ) from error


@pytest.mark.timeout(300)
def test_move_up_under_the_pointer_moves_the_card_and_a_second_press_does_not_undo_it(
    session, media_site, media_dir
):
    seed_finished(session, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Finished talk", timeout=60)
    tray_action(page, "pause-queue")
    upper, lower = queue_with_the_link_box(
        page,
        media_site.url("/pages/subtitles.html", "rate=50000"),
        media_site.url("/pages/chapters.html", "rate=50000"),
    )
    tops = "document.querySelector(`[data-job-id='%s']`).getBoundingClientRect().top"
    assert page.execute_script(f"return {tops % upper} < {tops % lower};")
    move_pointer_off_the_list(session)
    note_presses(page)
    watch(page, "moved", f"{tops % lower} < {tops % upper}")
    rest_pointer_on(session, page, button_in_card(page, lower, "Move up"))

    def first_to_start() -> str:
        return page.execute_script(
            "const [a, b] = [...arguments].map(id => window.__quorvexEngine.job(id).queueOrder);"
            "return a > b ? arguments[0] : arguments[1];",
            lower,
            upper,
        )

    session.xdotool("click", "1")
    wait_until(lambda: first_to_start() == lower, 20, "the queue to start the moved job first")
    wait_until(lambda: "moved" in seen(page), 60, "the moved card drawn above the other")
    noted = seen(page)
    assert noted["moved"] - noted["presses"][0] < HOLD_LIMIT_MS, noted

    # The pointer has not moved: it now rests on the other card's Move up.
    session.xdotool("click", "1")
    wait_until(lambda: len(seen(page)["presses"]) == 2, 20, "the page to see the second press")
    assert first_to_start() == lower
    assert page.execute_script(f"return {tops % lower} < {tops % upper};")


@pytest.mark.timeout(300)
def test_a_job_added_with_enter_shows_at_once_under_a_pointer_resting_on_a_card(
    session, media_site, media_dir
):
    # A paused job: the Queue section offers "Select queue" before the add as after it.
    seed_finished(session, media_dir, paused_job(), *older_done())
    page, _ = launch_held_list(session, media_site)
    choose_queue_mode(page)
    # The link first: its check and preview grow the header above the list while it is typed.
    box = page.find_element(By.ID, "download-url-input")
    box.send_keys(media_site.url("/pages/subtitles.html", "rate=50000"))
    wait_until(
        lambda: page.find_elements(By.CSS_SELECTOR, "[aria-label='Link preview']")
        or "Could not load preview" in page.find_element(By.TAG_NAME, "main").text,
        60,
        "the link's preview",
    )
    # The page at its end, where the header shrinking as the box empties scrolls the list back
    # under the pointer by as much: only the added card can move the one under the pointer.
    page.execute_script("document.querySelector('main').scrollTo(0, 1e6);")
    cards = len(page.find_elements(By.CSS_SELECTOR, "article[data-job-id]"))
    rest_pointer_on(session, page, button_in_card(page, uuid(11), "Select download"))
    note_presses(page)
    watch(page, "drawn", f"document.querySelectorAll('article[data-job-id]').length > {cards}")
    box.send_keys(Keys.ENTER)
    wait_until(lambda: "drawn" in seen(page), HOLD_LIMIT_MS / 1000 + 20, "the added job's card")
    noted = seen(page)
    # Shown by the add itself, not once the hold's bound had passed.
    assert noted["drawn"] - noted["enter"] < HOLD_LIMIT_MS, noted


@pytest.mark.parametrize("ending", ["the bound", "minimising the window"])
@pytest.mark.timeout(300)
def test_the_hold_on_the_list_ends_within_a_bound_and_when_the_window_is_minimised(
    session, media_site, media_dir, ending
):
    # A paused job: the Queue section offers "Select queue" before the arrival as after it.
    ids = seed_finished(session, media_dir, paused_job())
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Paused talk", "Second failure", timeout=60)
    point = rest_pointer_on(session, page, button_in_card(page, ids["failed-b"], "Select download"))
    cards = len(page.find_elements(By.CSS_SELECTOR, "article[data-job-id]"))

    def statuses() -> dict[str, str]:
        return {job: engine_job(page, job)["status"] for job in ids.values()}

    note_presses(page)
    watch(page, "drawn", f"document.querySelectorAll('article[data-job-id]').length > {cards}")
    session.second_launch(launch_link(media_site.url("/pages/chapters.html", "rate=50000")))
    wait_until(lambda: chip_count(page, "Queued") == 2, 30, "the arrived job counted")
    before = statuses()
    if ending == "minimising the window":
        session.xdotool("windowminimize", session.app_window())
        wait_until(lambda: "drawn" in seen(page), 30, "the arrived job's card")
        assert not page.find_elements(By.CSS_SELECTOR, "[data-held]"), "cards still held"
        return
    wait_until(lambda: "drawn" in seen(page), HOLD_LIMIT_MS / 1000 + 60, "the arrived job's card")
    # The pointer still holds the list, at the new places; a press on what the change put under
    # it goes nowhere.
    assert page.find_elements(By.CSS_SELECTOR, "[data-held]")
    session.xdotool("click", "1")
    wait_until(lambda: len(seen(page)["presses"]) == 1, 20, "the page to see the press")
    assert selected_cards(page) == [], pointed_at(page, point)
    assert statuses() == before


_TOOLBAR_LINES = """
const bar = document.querySelector("[role=toolbar][aria-label=Queue]");
return [...bar.children].map((child) => {
  const box = child.getBoundingClientRect();
  const name = child.getAttribute("aria-label") || child.textContent.trim();
  return {name, top: box.top, bottom: box.bottom};
});
"""


_CHIPS_CUT = """
const group = document.querySelector(
  "[role=toolbar][aria-label=Queue] [aria-label='Status filter']",
);
const edge = group.getBoundingClientRect();
return [...group.children]
  .filter((chip) => {
    const box = chip.getBoundingClientRect();
    return box.left < edge.left - 0.5 || box.right > edge.right + 0.5;
  })
  .map((chip) => chip.textContent);
"""


@pytest.mark.timeout(300)
def test_the_queue_toolbar_keeps_its_buttons_on_one_line_and_every_chip_in_view(
    session, media_site, media_dir
):
    seed_finished(session, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Second failure", timeout=60)
    tray_action(page, "pause-queue")
    queue_with_the_link_box(page, media_site.url("/pages/subtitles.html", "rate=50000"))
    # Everything the row offers: sort, Retry (a job failed), Start Queue (one waits, none runs),
    # in the smallest window, a middle one and a wide one.
    wait_for_text(page, "Retry", "Start Queue", timeout=20)
    for size in ((660, 540), (1000, 700), (1900, 700)):
        resize_to(session, page, *size)
        parts = page.execute_script(_TOOLBAR_LINES)
        buttons = parts[:3]
        assert [part["name"] for part in buttons] == ["Sort", "Retry", "Start Queue"], parts
        line = min(part["bottom"] for part in buttons)
        assert all(part["top"] < line for part in buttons), (size, parts)
        assert page.execute_script(_CHIPS_CUT) == [], size
        session.screenshots_in_both_themes(page, f"downloads-queue-toolbar-{size[0]}")


def end_the_download(session) -> None:
    """Kills the app's running yt-dlp, as a crash would: its job fails on its own."""
    app = session.app_pid()

    def ytdlp() -> list[int]:
        return [
            pid
            for pid, argv in app_programs(app)
            if any(os.path.basename(arg) == b"yt-dlp" for arg in argv[:2])
        ]

    for pid in wait_until(ytdlp, 30, "the running yt-dlp"):
        with contextlib.suppress(ProcessLookupError):
            os.kill(pid, signal.SIGKILL)


def bar_button(page, bar: str, text: str):
    """The button of a toolbar whose drawn text is `text` (what a hidden part of it says aside)."""
    return wait_until(
        lambda: page.execute_script(
            "return [...document.querySelectorAll(`[role=toolbar][aria-label='${arguments[0]}']"
            " button`)].find((button) => button.innerText.trim() === arguments[1]) ?? null;",
            bar,
            text,
        ),
        20,
        f'the "{text}" button of the {bar} bar',
    )


def pressed_chip(page) -> str | None:
    return page.execute_script(
        "return document.querySelector(\"[aria-label='Status filter'] [aria-pressed=true]\")"
        "?.textContent ?? null;"
    )


@pytest.mark.parametrize("aim", ["the selection's Remove", "a status chip of a narrow window"])
@pytest.mark.timeout(300)
def test_a_button_that_comes_with_a_failure_moves_no_control_under_a_resting_pointer(
    session, media_site, media_dir, aim
):
    # A download fails on its own while the pointer rests on a control of a bar: what the failure
    # brings (Retry Failed in the selection bar, Retry in the queue's toolbar) slides nothing
    # under the pointer, and the click does what it was aimed at.
    if aim == "the selection's Remove":
        ids = seed_finished(session, media_dir)
    else:
        # Nothing has failed yet: the toolbar offers no Retry until the download fails.
        state, _, done_file = write_settings(session, media_dir)
        ids = {"done": uuid(1)}
        jobs = [done_job(ids["done"], NOWHERE, 500, done_file)]
        (state / "downloads.json").write_text(json.dumps(jobs), encoding="utf-8")
    failed_before = 2 if "failed-a" in ids else 0
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Finished talk", timeout=60)
    running = page.execute_script(
        "return window.__quorvexEngine.start(arguments[0]);",
        media_site.url("/pages/video.html", "held"),
    )
    wait_until(lambda: shown_status(page, running) == "Downloading", 60, "the running card")
    if aim == "the selection's Remove":
        for job in (running, ids["done"]):
            button_in_card(page, job, "Select download").click()
        wait_until(lambda: len(selected_cards(page)) == 2, 20, "two downloads selected")
        point = rest_pointer_on(session, page, bar_button(page, "Selection", "Remove"))
    else:
        # The chips no longer fit beside the buttons and scroll, each where the row begins.
        resize(page, 660, 540)
        chip = "//*[@aria-label='Status filter']/button[starts-with(normalize-space(), 'Failed')]"
        point = rest_pointer_on(session, page, page.find_element(By.XPATH, chip))
    end_the_download(session)
    wait_until(
        lambda: chip_count(page, "Failed") == failed_before + 1, 60, "the download counted failed"
    )
    wait_until(lambda: shown_status(page, running) == "Failed", 20, "the failed card")
    session.xdotool("click", "1")
    try:
        if aim == "the selection's Remove":
            wait_until(
                lambda: engine_job(page, running) is None and engine_job(page, ids["done"]) is None,
                20,
                "both selected downloads removed",
            )
        else:
            wait_until(lambda: (pressed_chip(page) or "").startswith("Failed"), 20, "the filter")
    except TimeoutError as error:
        status = (engine_job(page, running) or {}).get("status")
        raise AssertionError(
            f"the click landed on {pointed_at(page, point)}; the failed job is {status}, the"
            f" filter {pressed_chip(page)!r}"
        ) from error


IGNORED = "Click ignored: the list changed under the pointer"


@pytest.mark.timeout(300)
def test_a_still_pointer_that_goes_on_pressing_acts_on_nothing_that_came_under_it_and_is_told(
    session, media_site, media_dir
):
    # A hand that goes on clicking without moving while jobs arrive: each arrival is shown once
    # the hold's bound has passed and moves the cards under the pointer. Nothing it clicks acts
    # on what came there, however often the cards catch up, and the window says why.
    ids = seed_finished(session, media_dir, paused_job(), *older_done())
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Paused talk", "Second failure", timeout=60)
    point = rest_pointer_on(session, page, button_in_card(page, ids["failed-b"], "Select download"))

    def statuses() -> dict[str, str]:
        return {job: engine_job(page, job)["status"] for job in ids.values()}

    before = statuses()
    note_presses(page)
    for n, route in enumerate(("/pages/chapters.html", "/pages/subtitles.html"), start=1):
        cards = len(page.find_elements(By.CSS_SELECTOR, "article[data-job-id]"))
        drawn = f"document.querySelectorAll('article[data-job-id]').length > {cards}"
        watch(page, f"drawn {n}", drawn)
        session.second_launch(launch_link(media_site.url(route, "rate=50000")))
        wait_until(lambda: f"drawn {n}" in seen(page), HOLD_LIMIT_MS / 1000 + 60, f"arrival {n}")
        for _ in range(3):
            session.xdotool("click", "1")
        wait_until(lambda: len(seen(page)["presses"]) == 3 * n, 20, "the page to see the presses")
        assert selected_cards(page) == [], pointed_at(page, point)
        assert statuses() == before
        wait_for_text(page, IGNORED, timeout=10)


@pytest.mark.timeout(300)
def test_a_press_where_the_pointer_did_not_rest_is_a_new_aim(session, media_site, media_dir):
    # WebDriver's click presses where the element is with no move the page sees before it, as a
    # touch screen's tap or an accessibility tool does: each press is aimed where it lands.
    other = seeded_job(uuid(8), NOWHERE, "Paused", 250, title="Paused too")
    ids = seed_finished(session, media_dir, paused_job(), other)
    page, running = launch_held_list(session, media_site)

    # The list draws a change of the jobs in a render of its own, a moment after the store holds
    # it and longer on a loaded machine: each press waits until the cards show what the one before
    # did, as a user sees it, or WebDriver aims it where a button stood before the list moved.
    def drawn_as(job: str, *statuses: str | None) -> bool:
        stored = engine_job(page, job)
        return (stored and stored["status"]) in statuses and shown_status(page, job) in statuses

    def clicked(job: str, label: str, done, what: str) -> None:
        button_in_card(page, job, label).click()
        wait_until(done, 20, what)

    clicked(running, "Pause", lambda: drawn_as(running, "Paused"), "paused")
    clicked(running, "Resume", lambda: drawn_as(running, "Queued", "Downloading"), "resumed")
    clicked(
        ids["failed-a"],
        "Remove failed download",
        lambda: drawn_as(ids["failed-a"], None),
        "the failed download removed",
    )
    clicked(
        ids["Paused talk"],
        "Remove paused job",
        lambda: drawn_as(ids["Paused talk"], None),
        "the paused download removed",
    )
    clicked(
        ids["Paused too"], "Select download", lambda: selected_cards(page), "the paused one selected"
    )
    bar_button(page, "Selection", "Cancel & remove").click()
    wait_until(lambda: drawn_as(ids["Paused too"], None), 20, "the selection removed")
    actions = "[role=toolbar][aria-label=Selection] [aria-label=Actions]"
    page.find_element(By.CSS_SELECTOR, actions).click()
    wait_until(lambda: page.find_elements(By.CSS_SELECTOR, "[role=menu]"), 20, "the Actions menu")


_SHOWN_IN_LINE = """
const [card, texts] = arguments;
const start = [...card.querySelectorAll("*")].find((element) =>
  [...element.childNodes].some((node) => node.nodeType === 3
    && node.data.startsWith("Partial files:")));
const line = start?.closest("p");
if (!line) return null;
// Whether the text is drawn whole: inside every box that clips it, and clear of the ellipsis at
// the end of such a box that cuts its content.
const drawn = (text) => {
  const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
  for (let node; (node = walker.nextNode()); ) {
    const at = node.data.lastIndexOf(text);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + text.length);
    const box = range.getBoundingClientRect();
    if (box.width === 0) return false;
    for (let element = node.parentElement; element; element = element.parentElement) {
      const style = getComputedStyle(element);
      if (style.overflowX !== "visible") {
        const edge = element.getBoundingClientRect();
        if (box.left < edge.left - 0.5 || box.right > edge.right + 0.5) return false;
        const ellipsis = 14;
        if (element.scrollWidth > element.clientWidth + 0.5 && box.right > edge.right - ellipsis)
          return false;
      }
      if (element === card) break;
    }
    return true;
  }
  return false;
};
return Object.fromEntries(texts.map((text) => [text, drawn(text)]));
"""


@pytest.mark.timeout(300)
def test_a_card_says_where_its_partial_files_are_at_every_width(session, media_dir):
    # The job's folder lies in the download folder and carries the job's long id: the card names
    # the download folder's own name and enough of the id to tell the folder, at the default
    # width and the narrowest.
    state, folder, done_file = write_settings(session, media_dir)
    ids = {
        "Paused": "3f2a9c1b-7d4e-4a8f-9b6c-2e1d0f3a5b7c",
        "Failed": "a8e4c2d6-1b3f-4c5a-8e7d-9f0a1b2c3d4e",
    }
    jobs = [
        seeded_job(
            job_id,
            NOWHERE,
            status,
            200 + n,
            title=f"{status} talk",
            statusDetail="Paused by you" if status == "Paused" else "HTTP Error 403: Forbidden",
            jobFolder=f"{folder}/Quorvex download [{job_id}]",
        )
        for n, (status, job_id) in enumerate(ids.items())
    ]
    # Each folder holds what its job fetched: a card names only a folder that keeps something.
    for job_id in ids.values():
        own = folder / f"Quorvex download [{job_id}]"
        own.mkdir(parents=True)
        (own / "Talk.mp4.part").write_bytes(b"\0" * 1024)
    (state / "downloads.json").write_text(json.dumps(jobs), encoding="utf-8")
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Paused talk", "Failed talk", timeout=60)
    for width, height in ((1000, 600), (660, 540)):
        resize(page, width, height)
        for status, job_id in ids.items():
            line = card(page, job_id)
            page.execute_script("arguments[0].scrollIntoView({block: 'center'});", line)
            wanted = [folder.name, job_id[:8]]
            shown = page.execute_script(_SHOWN_IN_LINE, line, wanted)
            assert shown == dict.fromkeys(wanted, True), (width, status, shown)
        session.screenshots_in_both_themes(page, f"downloads-partial-files-{width}")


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
    window = session.app_window()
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
    wait_until(lambda: focused_card(page) == ids["done"], 10, "the focus back on the card")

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


@pytest.mark.timeout(240)
def test_a_failed_link_that_signs_in_is_shown_and_copied_without_its_secrets(
    session, media_site, media_dir
):
    # A download of a link with a user, a password and a signed query that fails before the page
    # names it: the card and History title it with its link, which shows without them; the
    # copied error details shorten it as the support ZIP does.
    write_settings(session, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    page_url = media_site.url("/pages/video.html", "404")
    link = page_url.replace("http://", "http://me:hunter1@") + "?id=7&token=hunter2"
    job = page.execute_script("return window.__quorvexEngine.start(arguments[0]);", link)
    wait_for_status(page, job, "Failed", timeout=120)
    wait_until(lambda: shown_status(page, job) == "Failed", 20, "the failed card")
    shown = page_url.replace("http://", "http://(REDACTED)@") + "?id=7&token=(REDACTED)"
    heading = card(page, job).find_element(By.CSS_SELECTOR, "h3")
    assert (heading.get_attribute("textContent"), heading.get_attribute("title")) == (shown, shown)
    assert card(page, job).get_attribute("aria-label") == shown
    assert "hunter" not in page.page_source

    click_in_card(page, job, "Copy error details")
    copied = wait_until(
        lambda: "URL: " in (text := clipboard(session, "UTF8_STRING")) and text,
        10,
        "the error details on the clipboard",
    )
    assert "hunter" not in copied
    # Shortened as the support ZIP shortens a link: its site without the port, and its path.
    assert f"URL: 127.0.0.1{urllib.parse.urlsplit(page_url).path}\n" in copied

    page.find_element(By.XPATH, "//nav//button[@aria-label='History']").click()
    title = wait_until(
        lambda: page.find_elements(By.XPATH, f"//*[@title='{shown}']"), 30, "the History entry"
    )[0]
    assert title.get_attribute("textContent") == shown
    assert "hunter" not in page.page_source


# -- no click throws a paused download's fetched data away ----------------------------------

_CONTROLS_OVER = """
const [box, columns, rows] = arguments;
const names = new Set();
for (let i = 0; i < columns; i++) {
  for (let j = 0; j < rows; j++) {
    const x = box.left + 1 + ((box.width - 2) * i) / (columns - 1);
    const y = box.top + 1 + ((box.height - 2) * j) / (rows - 1);
    const control = document.elementFromPoint(x, y)?.closest("button, a, input, [role=combobox]");
    names.add(control ? control.getAttribute("aria-label") || control.textContent.trim() : null);
  }
}
return [...names];
"""


def rect_of(page, element) -> dict:
    return page.execute_script(
        "const box = arguments[0].getBoundingClientRect();"
        "return {left: box.left, top: box.top, width: box.width, height: box.height};",
        element,
    )


def controls_over(page, box: dict) -> set:
    """The controls a press anywhere in the page box would work (None where none is)."""
    return set(page.execute_script(_CONTROLS_OVER, box, 9, 4))


def start_held_download(page, media_site) -> str:
    """Starts a download the site holds after its first 64 KiB (see `media_site.release`);
    answers its id once it has fetched some of it."""
    job = page.execute_script(
        "return window.__quorvexEngine.start(arguments[0]);",
        media_site.url("/pages/video.html", "held"),
    )
    wait_until(lambda: (engine_job(page, job) or {}).get("progress", 0) > 0, 60, "progress")
    return job


def resize_to(session, page, width: int, height: int) -> None:
    """Resizes the window at the screen's top left corner, wholly on the screen where the X
    pointer reaches it, and waits until the page has its new width and the window manager has
    put the window in its place: on a busy machine both come a while after the request, and a
    pointer moved meanwhile lands elsewhere."""
    page.set_window_rect(x=0, y=0)
    resize(page, width, height)
    wait_until(
        lambda: width - 80 < page.execute_script("return window.innerWidth;") <= width,
        20,
        f"the window {width} px wide",
    )
    window = session.app_window()
    previous = None

    def placed() -> bool:
        nonlocal previous
        now = session.xdotool("getwindowgeometry", window)
        steady = now == previous
        previous = now
        return steady

    wait_until(placed, 20, "the window in its place", 0.3)


def presses_seen(page) -> int:
    return len(seen(page).get("presses", []))


def job_folder_of(folder: Path, job_id: str) -> Path:
    return folder / f"Quorvex download [{job_id}]"


@pytest.mark.timeout(420)
def test_a_second_click_where_pause_stood_lands_on_resume_or_nothing(
    session, media_site, media_dir
):
    # A hand that paused a download clicks again where it paused, after the smallest move (a
    # tremor, or the note's own advice to move the pointer): what stands there now is Resume or
    # nothing, never the removal that deletes what was fetched. At the narrowest, a middle and a
    # wide window.
    _, folder, _ = write_settings(session, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    job = start_held_download(page, media_site)
    note_presses(page)
    for width in (660, 1000, 1900):
        resize_to(session, page, width, 700)
        wait_until(
            lambda: shown_status(page, job) == "Downloading"
            and (engine_job(page, job) or {}).get("progress", 0) > 0,
            60,
            "the download under way",
        )
        pause = button_in_card(page, job, "Pause")
        box = rect_of(page, pause)
        x, y = rest_pointer_on(session, page, pause)
        session.xdotool("click", "1")
        wait_until(lambda: shown_status(page, job) == "Paused", 30, "the paused card")
        under = controls_over(page, box)
        session.screenshots_in_both_themes(page, f"downloads-paused-under-the-pointer-{width}")

        pressed = presses_seen(page)
        session.xdotool("mousemove_relative", "1", "0")
        wait_until(
            lambda: page.execute_script("return window.__pointerAt") == [x + 1, y],
            30,
            "the page to see the pointer moved",
        )
        session.xdotool("click", "1")
        wait_until(lambda: presses_seen(page) == pressed + 1, 20, "the page to see the click")
        assert engine_job(page, job) is not None, f"at {width} px the click removed the job"
        assert list(job_folder_of(folder, job).glob("*.part")), width
        assert under <= {"Resume", None}, (width, box, under)
        move_pointer_off_the_list(session)
        if shown_status(page, job) == "Paused":
            button_in_card(page, job, "Resume").click()


def launch_on_screen(session):
    """Starts the app with its window at the screen's top left corner: a window placed lower
    reaches past the screen's bottom edge, where its notes stand and the X pointer cannot go."""
    page = session.launch()
    page.set_window_rect(x=0, y=0)
    return page


def toast_button(page, title: str, label: str = "Undo"):
    """The button of the toast whose title is `title`, once it shows."""
    # Not one on its way out: the note of a removal carried out just now leaves in an animation.
    xpath = (
        f"//*[@data-sonner-toast][not(@data-removed='true')]"
        f"[.//*[@data-title][normalize-space()='{title}']]//button[normalize-space()='{label}']"
    )
    return wait_until(lambda: page.find_elements(By.XPATH, xpath), 20, f"{label} of {title!r}")[0]


@pytest.mark.timeout(420)
def test_a_removed_download_comes_back_with_its_partial_data_and_resumes_from_it(
    session, media_site, media_dir
):
    # The removal of a paused download waits before it deletes what was fetched; Undo brings the
    # job back to its place, and Resume continues from the partial file: the site is asked for
    # the rest only, and the file is the site's.
    _, folder, _ = write_settings(session, media_dir)
    page = launch_on_screen(session)
    wait_for_deferred_load(page)
    job = start_held_download(page, media_site)
    click_in_card(page, job, "Pause")
    wait_for_status(page, job, "Paused", timeout=30)
    own = job_folder_of(folder, job)
    (partial,) = own.glob("*.part")
    fetched = partial.stat().st_size

    rest_pointer_on(session, page, button_in_card(page, job, "Remove paused job"))
    session.xdotool("click", "1")
    wait_until(lambda: engine_job(page, job) is None, 20, "the job to leave the list")
    undo = toast_button(page, "Removed 1 download")
    session.screenshots_in_both_themes(page, "downloads-removed-with-undo")
    assert partial.stat().st_size == fetched, "the partial file went with the removal"
    rest_pointer_on(session, page, undo)
    session.xdotool("click", "1")
    wait_until(lambda: shown_status(page, job) == "Paused", 20, "the job back in the list")
    move_pointer_off_the_list(session)
    assert partial.stat().st_size == fetched

    media_site.release()
    media_site.clear_log()
    button_in_card(page, job, "Resume").click()
    done = wait_for_status(page, job, "Done", timeout=120)
    assert Path(done["outputPath"]).read_bytes() == (media_dir / "clip.mp4").read_bytes()
    starts = [r.range for r in media_site.requests_to("/media/clip.mp4") if r.range]
    assert starts and all(not start.startswith("bytes=0-") for start in starts), starts
    # The job's folder keeps a name of the placed file until the job's end is on disk.
    wait_until(lambda: not own.exists(), 20, "the job's own folder to go")


def job_with_partial(folder: Path, n: int, status: str, title: str) -> dict:
    """A stored job whose own folder holds a partial download, as a paused or failed run leaves."""
    job_id = uuid(n)
    own = job_folder_of(folder, job_id)
    own.mkdir()
    (own / f"{title} [video] [{job_id}].mp4.part").write_bytes(bytes(65536))
    return seeded_job(job_id, NOWHERE, status, 100 + n, title=title, jobFolder=str(own))


@pytest.mark.timeout(420)
def test_every_removal_that_deletes_fetched_data_can_be_taken_back_and_a_crash_leaves_nothing(
    session, media_site, media_dir
):
    state, folder, _ = write_settings(session, media_dir)
    jobs = [
        job_with_partial(folder, 20 + n, status, title)
        for n, (status, title) in enumerate(
            (("Paused", "By menu"), ("Paused", "By selection"), ("Paused", "By key")),
        )
    ]
    jobs.append(job_with_partial(folder, 30, "Failed", "By clearing"))
    (state / "downloads.json").write_text(json.dumps(jobs), encoding="utf-8")
    ids = {job["title"]: job["id"] for job in jobs}
    own = {title: job_folder_of(folder, job_id) for title, job_id in ids.items()}
    page = launch_on_screen(session)
    wait_for_deferred_load(page)
    wait_for_text(page, *ids, timeout=60)

    def take_back(undo) -> None:
        # With the pointer, as a hand does: the note takes WebDriver's press for the start of a
        # swipe that throws it away. The notes spread out under the pointer: it aims again once
        # they have.
        # A menu just closed leaves the page deaf to the pointer for a moment.
        wait_until(
            lambda: page.execute_script("return getComputedStyle(document.body).pointerEvents")
            != "none",
            10,
            "the page to take the pointer again",
        )
        rest_pointer_on(session, page, undo)
        time.sleep(1)
        rest_pointer_on(session, page, undo)
        session.xdotool("click", "1")
        move_pointer_off_the_list(session)

    def removed_and_kept(title: str, toast_title: str):
        wait_until(lambda: engine_job(page, ids[title]) is None, 20, f"{title} removed")
        undo = toast_button(page, toast_title)
        assert list(own[title].glob("*.part")), f"{title}: the partial file went at once"
        return undo

    # From the card's menu; not taken back, its files go once the toast has.
    menu_item(page, ids["By menu"], "Remove from Queue")
    removed_and_kept("By menu", "Removed 1 download")
    wait_until(lambda: not own["By menu"].exists(), 60, "the removal carried out")

    # From the selection bar, taken back.
    button_in_card(page, ids["By selection"], "Select download").click()
    bar_button(page, "Selection", "Cancel & remove").click()
    take_back(removed_and_kept("By selection", "Removed 1 download"))
    wait_until(lambda: shown_status(page, ids["By selection"]) == "Paused", 20, "it came back")

    # Clear Completed takes the failed download, taken back.
    actions = "[role=toolbar][aria-label=Selection] [aria-label=Actions]"
    page.find_element(By.CSS_SELECTOR, actions).click()
    open_menu_item(page, "Clear Completed")
    take_back(removed_and_kept("By clearing", "Cleared completed downloads"))
    wait_until(lambda: shown_status(page, ids["By clearing"]) == "Failed", 20, "it came back")

    # From the keyboard; the app is killed before the removal is carried out.
    # The key goes where the focus is: the card's button, in a window that has the focus (a
    # click on a note a moment ago may still be moving it).
    wait_until(
        lambda: page.execute_script(
            "arguments[0].focus(); return document.hasFocus() && document.activeElement === arguments[0];",
            button_in_card(page, ids["By key"], "Remove paused job"),
        ),
        15,
        "the card's remove button to hold the focus",
    )
    session.press("Return")
    removed_and_kept("By key", "Removed 1 download")
    wait_until(
        lambda: ids["By key"] not in {job["id"] for job in read_json(state / "downloads.json")},
        20,
        "the list without it on disk",
    )
    pid = session.app_pid()
    kill_hard(pid)
    wait_until(lambda: _gone(pid), 10, "the killed app to go")
    with contextlib.suppress(Exception):
        page.quit()
    session._drivers.remove(page)

    page = session.launch()
    wait_for_deferred_load(page)
    wait_until(lambda: not own["By key"].exists(), 30, "the removal finished at the next start")
    assert engine_job(page, ids["By key"]) is None
    for title in ("By selection", "By clearing"):
        assert engine_job(page, ids[title]) is not None, title
        assert list(own[title].glob("*.part")), title


# -- the page under a resting hand ---------------------------------------------------------------

SCROLL_TOP = "return document.querySelector('main').scrollTop;"


def status_chip(page, label: str):
    chip = f"//*[@aria-label='Status filter']/button[starts-with(normalize-space(), '{label}')]"
    return page.find_element(By.XPATH, chip)


@pytest.mark.parametrize("rest_on", ["a status chip", "the link box"])
@pytest.mark.timeout(300)
def test_a_download_that_finishes_scrolls_nothing_under_a_pointer_resting_above_the_list(
    session, media_site, media_dir, rest_on
):
    # The finished download lights its card in Recent Results, below the fold of a short window;
    # a pointer resting on the toolbar or the link box keeps the page where it is, and the click
    # lands where it was aimed.
    seed_finished(session, media_dir, *older_done())
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Second failure", timeout=60)
    resize_to(session, page, 1000, 600)
    running = start_held_download(page, media_site)
    wait_until(lambda: shown_status(page, running) == "Downloading", 60, "the running card")
    if rest_on == "a status chip":
        aim = status_chip(page, "Done")
    else:
        aim = page.find_element(By.ID, "download-url-input")
    point = rest_pointer_on(session, page, aim)
    top = page.execute_script(SCROLL_TOP)
    media_site.release()
    wait_for_spotlight(page, running)
    wait_until(lambda: still_for_frames(page, point, 20), 30, "the page to stay still")
    assert page.execute_script(SCROLL_TOP) == top
    session.xdotool("click", "1")
    if rest_on == "a status chip":
        wait_until(lambda: (pressed_chip(page) or "").startswith("Done"), 10, "the Done filter")
    else:
        focused = "return document.activeElement?.id;"
        wait_until(
            lambda: page.execute_script(focused) == "download-url-input", 10, "the link box focused"
        )


@pytest.mark.timeout(300)
def test_a_card_under_a_pointer_that_comes_to_rest_keeps_its_controls_where_they_were(
    session, media_site, media_dir
):
    # The pointer comes to rest just inside the edge of a card's outermost controls: the card
    # under it shows that it is pointed at without moving them, and the click acts.
    ids = seed_finished(session, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Second failure", timeout=60)
    note_presses(page)
    select = button_in_card(page, ids["failed-b"], "Select download")
    box = wait_until(lambda: resting_rect(page, select), 20, "the card to come to rest")
    point = (int(box["left"] + box["width"]) - 1, int(box["top"] + box["height"] / 2))
    session.rest_pointer(page, *point)
    # The card's answer to the pointer has played out.
    time.sleep(1)
    assert rect_of(page, select) == box
    session.xdotool("click", "1")
    wait_until(lambda: presses_seen(page) == 1, 20, "the page to see the click")
    wait_until(lambda: selected_cards(page) == [ids["failed-b"]], 10, "the card selected")
    assert IGNORED not in page.find_element(By.TAG_NAME, "body").text


_UNDER_POINTER_SELECT = """
const [x, y] = arguments;
const button = document.elementFromPoint(x, y)?.closest("button[aria-label$='elect download']");
return button?.closest("[data-job-id]")?.dataset.jobId ?? null;
"""


def paused_cards(count: int) -> list[dict]:
    return [
        seeded_job(uuid(40 + n), NOWHERE, "Paused", 100 + n, title=f"Paused {n}")
        for n in range(count)
    ]


@pytest.mark.timeout(300)
def test_a_click_after_the_users_own_key_scroll_acts_on_what_came_under_the_pointer(
    session, media_site, media_dir
):
    # The page scrolled by the keyboard moves the list under a resting pointer by the user's own
    # hand, as the wheel does: the click acts on the card that came under it.
    seed_finished(session, media_dir, *paused_cards(8))
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Paused 0", timeout=60)
    resize_to(session, page, 1000, 600)
    first = uuid(40)
    page.execute_script("arguments[0].focus({preventScroll: true});", card(page, first))
    point = rest_pointer_on(session, page, button_in_card(page, first, "Select download"))
    note_presses(page)
    under = None
    for _ in range(40):
        session.press("Down")
        wait_until(lambda: still_for_frames(page, point), 10, "the scroll to settle")
        under = page.execute_script(_UNDER_POINTER_SELECT, *point)
        if under not in (None, first):
            break
    assert under not in (None, first), "no other card's Select came under the pointer"
    session.xdotool("click", "1")
    wait_until(lambda: presses_seen(page) == 1, 20, "the page to see the click")
    wait_until(lambda: selected_cards(page) == [under], 10, "the card under the pointer selected")
    assert IGNORED not in page.find_element(By.TAG_NAME, "body").text


@pytest.mark.timeout(300)
def test_a_card_that_left_and_came_back_under_a_still_pointer_takes_every_press(
    session, media_site, media_dir
):
    # The filter chosen from the keyboard takes the paused card away and brings it back under the
    # pointer that rests on its Select: each press toggles it, however often.
    ids = seed_finished(session, media_dir, paused_job())
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Paused talk", timeout=60)
    paused = ids["Paused talk"]
    rest_pointer_on(session, page, button_in_card(page, paused, "Select download"))
    for chip in ("Done", "All"):
        page.execute_script("arguments[0].focus();", status_chip(page, chip))
        session.press("Return")
        wait_until(lambda: (pressed_chip(page) or "").startswith(chip), 10, f"the {chip} filter")
    wait_until(lambda: shown_status(page, paused) == "Paused", 10, "the card back")
    note_presses(page)
    for n, wanted in enumerate(([paused], [], [paused]), start=1):
        session.xdotool("click", "1")
        wait_until(lambda: presses_seen(page) == n, 20, f"the page to see click {n}")
        wait_until(lambda: selected_cards(page) == wanted, 10, f"click {n} to toggle the card")
    assert IGNORED not in page.find_element(By.TAG_NAME, "body").text


@pytest.mark.timeout(300)
def test_start_queue_that_became_due_shows_within_the_bound_under_a_pointer_on_the_toolbar(
    session, media_site, media_dir
):
    seed_finished(session, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Second failure", timeout=60)
    newest = page.find_element(
        By.XPATH, "//*[@aria-label='Sort']/button[normalize-space()='Newest']"
    )
    rest_pointer_on(session, page, newest)
    session.second_launch(launch_link(media_site.url("/pages/chapters.html", "rate=50000")))
    wait_until(lambda: chip_count(page, "Queued") == 1, 30, "the arrived job counted")
    wait_for_text(page, "Start Queue", timeout=HOLD_LIMIT_MS / 1000 + 20)


@pytest.mark.parametrize("opened_by", ["the pointer", "the keyboard"])
@pytest.mark.timeout(300)
def test_a_cards_open_menu_stays_open_as_its_download_finishes(
    session, media_site, media_dir, opened_by
):
    # The card of a finished download moves to Recent Results once the hand lets the list go; its
    # menu, open meanwhile, stays open with the entries it opened with.
    seed_finished(session, media_dir)
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Second failure", timeout=60)
    running = start_held_download(page, media_site)
    wait_until(lambda: shown_status(page, running) == "Downloading", 60, "the running card")
    if opened_by == "the pointer":
        right_click(session, page, card(page, running))
    else:
        move_pointer_off_the_list(session)
        page.execute_script("arguments[0].focus();", card(page, running))
        session.press("shift+F10")
    wait_until(lambda: menu_entries(page), 10, "the card's menu")
    entries = menu_entries(page)
    media_site.release()
    wait_for_status(page, running, "Done", timeout=120)
    # Longer than the list's bound and its settling, from the moment the job was done.
    time.sleep(HOLD_LIMIT_MS / 1000 + SETTLE_MS / 1000 + 2)
    assert menu_entries(page) == entries
    session.press("Escape")
    wait_until(lambda: not menu_entries(page), 10, "the menu closed")
    wait_until(
        lambda: page.execute_script(
            "return !!document.querySelector("
            "`[aria-label='Recent Results'] [data-job-id='${arguments[0]}']`);",
            running,
        ),
        HOLD_LIMIT_MS / 1000 + 20,
        "the finished card in Recent Results once the menu has closed",
    )


@pytest.mark.timeout(300)
def test_a_card_names_its_job_folder_whatever_the_download_folder_is_called(session, media_dir):
    # A long download folder name gives way, cut short with an ellipsis, before the job folder's
    # name does.
    state = state_dir(session)
    folder = session.home / "Downloads kept for the long winter evenings up in the mountains"
    folder.mkdir(parents=True)
    (state / "settings.json").write_text(
        json.dumps({"defaultDownloadDir": str(folder), "notifications": False}), encoding="utf-8"
    )
    jobs = [job_with_partial(folder, 50, "Paused", "Paused talk")]
    jobs.append(job_with_partial(folder, 51, "Failed", "Failed talk"))
    (state / "downloads.json").write_text(json.dumps(jobs), encoding="utf-8")
    page = session.launch()
    wait_for_deferred_load(page)
    wait_for_text(page, "Paused talk", "Failed talk", timeout=60)
    for width in (660, 1000, 1900):
        resize_to(session, page, width, 600)
        for job in jobs:
            line = card(page, job["id"])
            page.execute_script("arguments[0].scrollIntoView({block: 'center'});", line)
            wanted = [f"[{job['id'][:8]}…]"]
            shown = page.execute_script(_SHOWN_IN_LINE, line, wanted)
            assert shown == dict.fromkeys(wanted, True), (width, job["title"], shown)
        session.screenshots_in_both_themes(page, f"downloads-partial-files-long-folder-{width}")
