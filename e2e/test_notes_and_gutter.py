"""The notes of removals and the page's scroll bar, in the real window: several removals in a row
stand in one note whose Undo brings every job back with its files, the note stands beside the
cards' controls at every width, and nothing anchored to the right moves when the page stops
needing to scroll."""

import contextlib
import json
import time
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from harness import wait_for_deferred_load, wait_for_text, wait_until
from test_downloads_queue import (
    button_in_card,
    click_in_card,
    engine_job,
    job_folder_of,
    job_with_partial,
    launch_on_screen,
    move_pointer_off_the_list,
    resize_to,
    resting_rect,
    rest_pointer_on,
    seeded_job,
    shown_status,
    start_held_download,
    status_chip,
    toast_button,
    uuid,
    wait_for_status,
    write_settings,
    NOWHERE,
)

# Notes still shown (not one on its way out), and the close button each carries.
NOTES = "[data-sonner-toast]:not([data-removed='true'])"
NOTE_PARTS = f"{NOTES}, {NOTES} [data-close-button]"
CARD_CONTROLS = "[data-job-id] button, [data-job-id] [role=combobox]"


# The card controls that show inside the screen (not those the list draws below its edge) and
# that a note or its close button stands over.
COVERED = """
const [over, under] = arguments;
const screen = document.querySelector('main').getBoundingClientRect();
const notes = [...document.querySelectorAll(over)].map((note) => note.getBoundingClientRect());
const found = [];
for (const control of document.querySelectorAll(under)) {
  const box = control.getBoundingClientRect();
  const top = Math.max(box.top, screen.top), bottom = Math.min(box.bottom, screen.bottom);
  if (bottom - top <= 1 || box.width <= 1) continue;
  for (const note of notes)
    if (Math.min(box.right, note.right) > Math.max(box.left, note.left)
        && Math.min(bottom, note.bottom) > Math.max(top, note.top))
      found.push(control.getAttribute('aria-label') || control.textContent.trim());
}
return found;
"""


def shown_notes(page) -> list[str]:
    return page.execute_script(
        f"return [...document.querySelectorAll(\"{NOTES}\")]"
        ".map((note) => note.querySelector('[data-title]')?.textContent.trim());"
    )


def partials(folder, job_id: str) -> dict[str, int]:
    own = job_folder_of(folder, job_id)
    return {part.name: part.stat().st_size for part in own.glob("*.part")}


@pytest.mark.timeout(420)
def test_removals_in_a_row_stand_in_one_note_beside_the_cards_and_its_undo_brings_each_back(
    session, media_dir
):
    state, folder, _ = write_settings(session, media_dir)
    jobs = [job_with_partial(folder, 40 + n, "Paused", f"Paused talk {n}") for n in range(12)]
    (state / "downloads.json").write_text(json.dumps(jobs), encoding="utf-8")
    ids = [job["id"] for job in jobs]
    kept = {job_id: partials(folder, job_id) for job_id in ids}
    page = launch_on_screen(session)
    wait_for_deferred_load(page)
    wait_for_text(page, "Paused talk 0", timeout=60)

    def remove(job_id: str) -> None:
        # As a hand does: the list just changed under the pointer ignores a press it did not see
        # the pointer come to, and a hand clicks again.
        def removed() -> bool:
            with contextlib.suppress(TimeoutError):
                if engine_job(page, job_id) is not None:
                    click_in_card(page, job_id, "Remove paused job", timeout=5)
                wait_until(lambda: engine_job(page, job_id) is None, 3, "the removal")
            return engine_job(page, job_id) is None

        wait_until(removed, 60, f"{job_id} to leave the list", 0.5)

    # At each width a removal's note stands beside the controls of the cards the list brings
    # under it, its close button too.
    findings = {}
    for n, width in enumerate((660, 1000, 1900)):
        resize_to(session, page, width, 600)
        remove(ids[n])
        note = wait_until(
            lambda: page.find_elements(By.CSS_SELECTOR, NOTES), 20, "the note"
        )[0]
        # The list at its end: the last cards lie where the notes stand.
        page.execute_script("document.querySelector('main').scrollTop = 1e6;")
        wait_until(lambda: resting_rect(page, note, 0.3), 20, "the note to stand still")
        session.screenshot(f"removal-note-beside-the-cards-{width}")
        found = page.execute_script(COVERED, NOTE_PARTS, CARD_CONTROLS)
        if found:
            findings[width] = found
    assert findings == {}
    wait_until(lambda: not shown_notes(page), 60, "the notes of those removals to close")

    # Four removals one after another, from the keyboard, as quick as a hand: one note tells of
    # them all.
    move_pointer_off_the_list(session)
    removed = ids[4:8]
    began = time.monotonic()
    for n, job_id in enumerate(removed):
        button = button_in_card(page, job_id, "Remove paused job")
        page.execute_script("arguments[0].focus();", button)
        session.press("Return")
        wait_until(lambda: engine_job(page, job_id) is None, 20, f"{job_id} to leave the list")
        title = "Removed 1 download" if n == 0 else f"Removed {n + 1} downloads"
        with contextlib.suppress(TimeoutError):
            wait_until(lambda: shown_notes(page) == [title], 20, title)
        assert shown_notes(page) == [title], (n, time.monotonic() - began)
    session.screenshots_in_both_themes(page, "removals-in-one-note")
    for job_id in removed:
        assert partials(folder, job_id) == kept[job_id], job_id

    undo = toast_button(page, "Removed 4 downloads")
    rest_pointer_on(session, page, undo)
    time.sleep(1)
    rest_pointer_on(session, page, undo)
    session.xdotool("click", "1")
    move_pointer_off_the_list(session)
    for job_id in removed:
        wait_until(lambda: shown_status(page, job_id) == "Paused", 20, f"{job_id} back")
    # Past the note's time: nothing of theirs goes.
    time.sleep(11)
    for job_id in removed:
        assert engine_job(page, job_id) is not None, job_id
        assert partials(folder, job_id) == kept[job_id], job_id
    order = page.execute_script(
        "return [...document.querySelectorAll('[data-job-id]')].map((card) => card.dataset.jobId);"
    )
    assert [job_id for job_id in order if job_id in removed] == removed


# The buttons above the list (the composer's and the toolbar's), with where each stands.
COMPOSER_BUTTONS = """
const main = document.querySelector('main');
return [...main.querySelectorAll('button')]
  .filter((button) => button.offsetParent !== null && !button.closest('[data-job-id]'))
  .map((button) => [button.textContent.trim() || button.getAttribute('aria-label'),
    Math.round(button.getBoundingClientRect().left + main.scrollLeft)])
  .filter(([name]) => !/^(All|Queued|Downloading|Paused|Done|Failed|Stopped)\\b/.test(name));
"""

SCROLLS = "const m = document.querySelector('main'); return m.scrollHeight > m.clientHeight;"


@pytest.mark.timeout(300)
@pytest.mark.parametrize("width", [1000, 660])
def test_the_composer_keeps_its_buttons_where_they_were_when_the_page_stops_scrolling(
    session, media_dir, width
):
    state, folder, done_file = write_settings(session, media_dir)
    jobs = [
        seeded_job(
            uuid(60 + n),
            NOWHERE,
            "Done",
            100 + n,
            title=f"Finished talk {n}",
            statusDetail="Completed",
            progress=100,
            outputPath=str(done_file),
        )
        for n in range(10)
    ]
    (state / "downloads.json").write_text(json.dumps(jobs), encoding="utf-8")
    page = launch_on_screen(session)
    wait_for_deferred_load(page)
    wait_for_text(page, "Finished talk 0", timeout=60)
    resize_to(session, page, width, 600)
    assert page.execute_script(SCROLLS), "the list should need the scroll bar"
    before = dict(page.execute_script(COMPOSER_BUTTONS))
    assert {"Paste", "Options", "Start"} <= set(before), before

    # The list shrinks below the window's height: the scroll bar is no longer needed.
    status_chip(page, "Failed").click()
    wait_until(lambda: not page.execute_script(SCROLLS), 20, "the page to stop scrolling")
    time.sleep(0.3)
    session.screenshot(f"composer-after-the-scroll-bar-{width}")
    after = dict(page.execute_script(COMPOSER_BUTTONS))
    kept = {"Paste", "Options", "Start"} | (set(before) & set(after))
    assert {name: after.get(name) for name in kept} == {name: before[name] for name in kept}


# The entries of the open choice list, each with the text its closed field shows for it.
_ENTRIES = """
return [...document.querySelectorAll("[role=listbox] [role=option]")].map((entry) => [entry,
  document.getElementById(entry.getAttribute("aria-labelledby"))?.textContent.trim() ?? ""]);
"""


def preset_field(page, job_id: str):
    return wait_until(
        lambda: page.find_elements(
            By.CSS_SELECTOR, f"[data-job-id='{job_id}'] [role=combobox][aria-label='Preset']"
        ),
        20,
        "the card's preset field",
    )[0]


def choose_preset(page, job_id: str, name: str | None = None) -> str:
    """Chooses the preset `name` on the paused card, or, without one, the first entry that is not
    the card's own; answers the name chosen."""
    field = preset_field(page, job_id)
    page.execute_script("arguments[0].scrollIntoView({block: 'center'});", field)
    own = field.text.strip()

    def opened():
        # The field becomes the real choice list on its first press.
        if not page.find_elements(By.CSS_SELECTOR, "[role=listbox]"):
            preset_field(page, job_id).click()
            time.sleep(0.3)
        return page.execute_script(_ENTRIES)

    entries = wait_until(opened, 20, "the preset entries", 0.5)
    entry, chosen = next(
        (entry, text) for entry, text in entries if (text == name if name else text != own)
    )
    page.execute_script("arguments[0].scrollIntoView({block: 'center'});", entry)
    entry.click()
    wait_until(
        lambda: not page.find_elements(By.CSS_SELECTOR, "[role=listbox]"), 10, "the list to close"
    )
    return chosen


@pytest.mark.timeout(420)
def test_a_paused_download_given_its_own_preset_again_continues_its_partial(
    session, media_site, media_dir
):
    # Another preset, then the one the partial was fetched with: the change is taken back, and
    # Resume asks the site for the rest only.
    _, folder, _ = write_settings(session, media_dir)
    page = launch_on_screen(session)
    wait_for_deferred_load(page)
    job = start_held_download(page, media_site)
    click_in_card(page, job, "Pause")
    wait_for_status(page, job, "Paused", timeout=30)
    (partial,) = job_folder_of(folder, job).glob("*.part")
    fetched = partial.stat().st_size
    assert fetched > 0

    own = preset_field(page, job).text.strip()
    choose_preset(page, job)
    button_in_card(page, job, "Restart")
    wait_for_text(page, "Preset changed.", timeout=10)
    choose_preset(page, job, own)
    resume = button_in_card(page, job, "Resume")
    assert "Preset changed." not in page.find_element(By.CSS_SELECTOR, f"[data-job-id='{job}']").text
    session.screenshot("paused-card-with-its-own-preset-again")
    assert partial.stat().st_size == fetched

    media_site.release()
    media_site.clear_log()
    resume.click()
    done = wait_for_status(page, job, "Done", timeout=120)
    assert Path(done["outputPath"]).read_bytes() == (media_dir / "clip.mp4").read_bytes()
    starts = [r.range for r in media_site.requests_to("/media/clip.mp4") if r.range]
    assert starts and all(not start.startswith("bytes=0-") for start in starts), starts
