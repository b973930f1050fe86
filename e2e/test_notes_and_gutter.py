"""The notes of removals and the page's scroll bar, in the real window: several removals in a row
stand in one note whose Undo brings every job back with its files, the note stands beside the
cards' controls at every width, and nothing anchored to the right moves when the page stops
needing to scroll."""

import json
import time

import pytest
from selenium.webdriver.common.by import By

from harness import page_check, wait_for_deferred_load, wait_for_text, wait_until
from test_downloads_queue import (
    button_in_card,
    engine_job,
    job_folder_of,
    job_with_partial,
    launch_on_screen,
    move_pointer_off_the_list,
    resize_to,
    rest_pointer_on,
    seeded_job,
    shown_status,
    status_chip,
    toast_button,
    uuid,
    write_settings,
    NOWHERE,
)

# Notes still shown (not one on its way out), and the close button each carries.
NOTES = "[data-sonner-toast]:not([data-removed='true'])"
NOTE_PARTS = f"{NOTES}, {NOTES} [data-close-button]"
CARD_CONTROLS = "[data-job-id] button, [data-job-id] [role=combobox]"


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
        button_in_card(page, job_id, "Remove paused job").click()
        wait_until(lambda: engine_job(page, job_id) is None, 20, f"{job_id} to leave the list")

    # At each width a removal's note stands beside the controls of the cards the list brings
    # under it, its close button too.
    for n, width in enumerate((1900, 660, 1000)):
        resize_to(session, page, width, 600)
        remove(ids[n])
        wait_until(lambda: shown_notes(page), 20, "the note")
        # The list at its end: the last cards lie where the notes stand.
        page.execute_script("document.querySelector('main').scrollTop = 1e6;")
        time.sleep(0.5)
        session.screenshot(f"removal-note-beside-the-cards-{width}")
        found = page_check(page, "covered", over=NOTE_PARTS, under=CARD_CONTROLS)
        assert found == [], (width, found)
    wait_until(lambda: not shown_notes(page), 60, "the notes of those removals to close")

    # Four removals one after another: one note tells of them all.
    removed = ids[4:8]
    for n, job_id in enumerate(removed):
        remove(job_id)
        title = "Removed 1 download" if n == 0 else f"Removed {n + 1} downloads"
        toast_button(page, title)
        assert shown_notes(page) == [title]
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


COMPOSER_BUTTONS = """
const field = document.querySelector("input[placeholder^='Paste a video']");
let box = field.parentElement;
while (box.querySelectorAll('button').length < 3) box = box.parentElement;
return [...box.querySelectorAll('button')]
  .filter((button) => button.offsetParent !== null)
  .map((button) => [button.textContent.trim(), Math.round(button.getBoundingClientRect().left)]);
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
    before = page.execute_script(COMPOSER_BUTTONS)
    assert {"Paste", "Options"} <= {name for name, _ in before}, before

    # The list shrinks below the window's height: the scroll bar is no longer needed.
    status_chip(page, "Failed").click()
    wait_until(lambda: not page.execute_script(SCROLLS), 20, "the page to stop scrolling")
    time.sleep(0.3)
    session.screenshot(f"composer-after-the-scroll-bar-{width}")
    assert page.execute_script(COMPOSER_BUTTONS) == before
