"""The release-promotion pages in the real window: every page reachable by its own address, by the
buttons and by the arrow keys, and nothing of the application started behind them."""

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
    wait_until(lambda: _heading(page) == TITLES[number - 1], 10, f"promotion page {number}")
    assert page.execute_script("return location.hash") == f"#/release-promo/0.5.0/{number}"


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
