"""The release-promotion pages in the real window: every page reachable by its own address, by the
buttons and by the arrow keys, and nothing of the application started behind them; the page's
title naming this system, and a page taller than a short window scrolled with the keys."""

import shutil
import time
from pathlib import Path

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import IDENTIFIER, wait_for_deferred_load, wait_for_text, wait_until

TITLES = [
    "Paste a link, get the file",
    "Every download the way you want it",
    "Everything you fetched, in order",
    "Up to date, out of the way",
]


def _heading(page) -> str:
    return page.execute_script("const h = document.querySelector('h1'); return h ? h.innerText : '';")


def _shows(page, number: int) -> None:
    """Waits for the page's heading and its address: the page names itself in the hash once it is
    drawn, a moment later on a busy machine."""
    wanted = [TITLES[number - 1], f"#/release-promo/0.5.0/{number}"]
    seen = [None]

    def shows() -> bool:
        seen[0] = [_heading(page), page.execute_script("return location.hash")]
        return seen[0] == wanted

    try:
        wait_until(shows, 10, f"promotion page {number}")
    except TimeoutError as error:
        raise TimeoutError(f"{error}; it shows {seen[0]!r}") from None


def _text_region(page) -> dict:
    return page.execute_script(
        "const main = document.querySelector('main');"
        "return {top: main.scrollTop, room: main.scrollHeight - main.clientHeight};"
    )


def test_promotion_pages_name_the_system_and_scroll_from_the_keyboard(session):
    page = session.launch()
    wait_for_text(page, "Downloads", timeout=30)
    page.get("app://localhost/?releasePromo=0.5.0")
    _shows(page, 1)
    assert page.title == "Quorvex — Local-first media downloader for Linux"
    description = page.execute_script(
        "return document.querySelector('meta[name=description]').content;"
    )
    assert description == (
        "Quorvex is a local-first Linux media downloader powered by yt-dlp, with presets, visible"
        " logs, and optional tool management."
    )

    # In a short window the lower part of a page lies below the fold; the keys bring it up, with
    # the focus anywhere: on nothing, on the page's text, or on a button below it.
    page.set_window_rect(width=660, height=540)
    wait_until(lambda: _text_region(page)["room"] > 100, 10, "a page taller than the window")
    session.press("Page_Down")
    wait_until(lambda: _text_region(page)["top"] > 0, 10, "Page Down to scroll the page")
    session.press("End")
    wait_until(
        lambda: (r := _text_region(page))["top"] >= r["room"] - 1, 10, "End to reach the bottom"
    )
    session.screenshots_in_both_themes(page, "release-promo-short-window-end")
    session.press("Home")
    wait_until(lambda: _text_region(page)["top"] == 0, 10, "Home to reach the top")

    page.find_element(By.XPATH, "//button[normalize-space()='Next']").click()
    _shows(page, 2)
    page.execute_script(
        "[...document.querySelectorAll('nav button')].find(b => b.innerText.trim() === 'Next')"
        ".focus();"
    )
    session.press("space")
    _shows(page, 3)
    assert _text_region(page)["top"] == 0, "Space on a button presses it and scrolls nothing"
    session.press("Down", "Down")
    wait_until(lambda: _text_region(page)["top"] > 0, 10, "the arrow keys to scroll the page")

    # The text region is the first stop of the Tab order, and scrolls with the keys while
    # focused.
    page.execute_script(
        "document.querySelector('main').scrollTop = 0; document.activeElement.blur();"
    )
    session.press("Tab")
    assert page.execute_script("return document.activeElement.tagName") == "MAIN"
    session.press("Page_Down")
    wait_until(lambda: _text_region(page)["top"] > 0, 10, "Page Down in the focused region")
    session.screenshots_in_both_themes(page, "release-promo-short-window-focused")


def test_promotion_pages_start_nothing_of_the_application(session):
    page = session.launch()
    wait_for_deferred_load(page)

    # Leave the application's page and wait for anything it still had in flight, then take the
    # data folder away: whatever the promotion pages asked of the host would bring it back (the
    # application's first call resolves and creates its folders).
    page.get("about:blank")
    time.sleep(1)
    data = Path(session.env["XDG_DATA_HOME"]) / IDENTIFIER
    shutil.rmtree(data)

    page.get("app://localhost/?releasePromo=0.5.0")
    _shows(page, 1)
    session.screenshots_in_both_themes(page, "release-promo-1")
    for number in (2, 3, 4):
        page.find_element(By.XPATH, "//button[normalize-space()='Next']").click()
        _shows(page, number)
        session.screenshots_in_both_themes(page, f"release-promo-{number}")

    body = page.find_element(By.TAG_NAME, "body")
    body.send_keys(Keys.ARROW_LEFT)
    _shows(page, 3)
    body.send_keys(Keys.ARROW_RIGHT)
    _shows(page, 4)

    # Each page has an address of its own; one that names no page shows the first.
    page.get("app://localhost/#/release-promo/0.5.0/2")
    _shows(page, 2)
    page.get("app://localhost/#/release-promo/0.5.0/7")
    _shows(page, 1)
    # The application's sidebar is not there.
    assert page.execute_script("return document.querySelector('button[aria-label=\"Settings\"]')") is None

    time.sleep(2)
    assert not data.exists(), "the promotion pages should call no host command"

    # The application itself is one address away.
    page.get("app://localhost/")
    wait_for_text(page, "Downloads")
    wait_until(data.exists, 10, "the application to resolve its folders again")
