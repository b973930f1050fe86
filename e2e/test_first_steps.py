"""What a first-time user meets in the real window, by keyboard and at small sizes: the first quick
panel of a start takes keys from the moment it shows; a screen opened from inside the page (the
quick panel's "Open Advanced", a card of the empty Downloads screen) takes the focus, so the next
Tab goes on inside it; and every entry of every choice on Settings, chosen in turn, and the quick
panel's placeholder read whole at 1000×600, 660×540 and the quick panel's own size."""

from __future__ import annotations

import pytest
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import inner_size, page_check, resize, tray_action, wait_for_text, wait_until

LINK = "https://www.youtube.com/watch?v=e2ekeys01"
PLACEHOLDER = "Paste a YouTube, TikTok, Instagram, or similar link"


_QUICK_FRAME = """
const panel = document.querySelector("section[aria-label='Quick Download']");
const loading = document.querySelector("[role=status][aria-label=Loading]");
return panel ? "panel" : loading ? "loading" : null;
"""

# Notes whether the quick panel's place ever showed the loader instead of the panel.
_WATCH_LOADER = """
window.__loaderSeen = false;
new MutationObserver(() => {
  if (document.querySelector("[role=status][aria-label=Loading]")) window.__loaderSeen = true;
}).observe(document.body, {subtree: true, childList: true});
"""

# Where the keyboard is: in the sidebar, on the page's body, or inside the screen.
_FOCUS_PLACE = """
const focused = document.activeElement;
if (!focused || focused === document.body) return "body";
if (focused.closest("nav[aria-label='Main']")) return "sidebar";
// The screen's frame holds the page's <main>; whatever lies in that frame is the screen.
return focused.closest("main") || focused.querySelector("main") ? "screen" : focused.outerHTML.slice(0, 160);
"""


def field_value(page) -> str | None:
    fields = page.find_elements(By.CSS_SELECTOR, "input[aria-label='Video URL']")
    return fields[0].get_attribute("value") if fields else None


def wait_for_focus_in_screen(page) -> None:
    where = [None]

    def inside() -> bool:
        where[0] = page.execute_script(_FOCUS_PLACE)
        return where[0] == "screen"

    try:
        wait_until(inside, 10, "the focus in the screen")
    except TimeoutError as error:
        raise AssertionError(f"the focus is on {where[0]}") from error


def press_on(session, page, element, key: str) -> None:
    """Gives the element the focus and presses a real key on it."""
    page.execute_script("arguments[0].focus();", element)
    session.press(key)


def test_the_keyboard_stays_in_the_screen_it_opened_and_the_first_quick_panel_takes_keys(session):
    page = session.launch()
    wait_for_text(page, "Queue is ready", timeout=60)
    session.xdotool("windowactivate", "--sync", session.visible_windows("Quorvex")[0])

    # Keys typed as soon as the panel's place shows all reach its field.
    page.execute_script(_WATCH_LOADER)
    tray_action(page, "quick-download")
    wait_until(lambda: page.execute_script(_QUICK_FRAME), 30, "the quick panel", interval=0.01)
    session.xdotool("type", "--delay", "20", LINK)
    wait_until(lambda: field_value(page) is not None, 30, "the quick panel's field")
    assert page.execute_script("return window.__loaderSeen;") is False
    wait_until(lambda: field_value(page) == LINK, 10, f"the field to read {LINK}")

    open_advanced = page.find_element(By.XPATH, "//button[normalize-space()='Open Advanced']")
    press_on(session, page, open_advanced, "Return")
    wait_for_text(page, "Queue is ready", timeout=30)
    wait_for_focus_in_screen(page)
    session.press("Tab")
    assert page.execute_script(_FOCUS_PLACE) == "screen"

    # The empty queue's own card, not the sidebar's entry of the same name.
    tools = page.find_element(By.XPATH, "//main//button[starts-with(normalize-space(), 'Tools')]")
    press_on(session, page, tools, "Return")
    wait_for_text(page, "External binaries for downloading and processing media.", timeout=30)
    wait_for_focus_in_screen(page)
    session.press("Tab")
    assert page.execute_script(_FOCUS_PLACE) == "screen"


# The entries of the open choice list, by the text its closed field shows for each.
_ENTRY_NAMES = """
return [...document.querySelectorAll("[role=listbox] [role=option]")].map(
  (entry) => document.getElementById(entry.getAttribute("aria-labelledby"))?.textContent ?? "");
"""

_CHOICE_FIELDS = """
return [...document.querySelectorAll("main [role=combobox]:not([disabled])")].map(
  (field) => field.getAttribute("aria-label"));
"""


# Scrolls an element to the middle of the view and answers whether it is still there a frame
# later: the screen puts back the place it last saw scrolled whenever it draws.
_SCROLL_TO_MIDDLE = """
const element = arguments[0];
element.scrollIntoView({block: "center"});
await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
const box = element.getBoundingClientRect();
return box.top >= 0 && box.bottom <= window.innerHeight;
"""


def open_choice(page, label: str) -> list:
    """Opens a choice of the screen by its name and answers its entries."""
    field = page.find_element(By.CSS_SELECTOR, f"main [role=combobox][aria-label='{label}']")
    wait_until(lambda: page.execute_script(_SCROLL_TO_MIDDLE, field), 10, f"{label} in view")
    field.click()
    return wait_until(
        lambda: page.find_elements(By.CSS_SELECTOR, "[role=listbox] [role=option]"),
        10,
        f"the entries of {label}",
    )


def entries_cut_short(page, label: str) -> list[dict]:
    """Chooses each entry of a choice in turn; answers what its closed field did not show whole."""
    open_choice(page, label)
    names = page.execute_script(_ENTRY_NAMES)
    page.switch_to.active_element.send_keys(Keys.ESCAPE)
    findings = []
    for index, name in enumerate(names):
        entry = open_choice(page, label)[index]
        # A long list scrolls inside its own box.
        page.execute_script("arguments[0].scrollIntoView({block: 'nearest'});", entry)
        entry.click()
        closed = lambda: not page.find_elements(By.CSS_SELECTOR, "[role=listbox]")  # noqa: E731
        wait_until(closed, 10, "the list to close")
        found = page_check(page, "whole", texts=[name])
        findings += [{**finding, "choice": label} for finding in found]
    return findings


# Each entry is chosen in turn: a choice's field is as wide as the entry it shows, so the one shown
# first says nothing of the others.
@pytest.mark.timeout(600)
def test_setting_choices_and_the_quick_panel_placeholder_read_whole(session):
    page = session.launch()
    wait_for_text(page, "Queue is ready", timeout=60)
    page.find_element(By.CSS_SELECTOR, "nav[aria-label='Main'] button[aria-label='Settings']").click()
    wait_for_text(page, "Configure Quorvex behavior and appearance.", timeout=30)
    fields = page.execute_script(_CHOICE_FIELDS)
    assert {"File Collision", "Instagram Engine", "SponsorBlock mode"} <= set(fields), fields
    for width, height in ((1000, 600), (660, 540)):
        resize(page, width, height)
        findings = [found for label in fields for found in entries_cut_short(page, label)]
        assert findings == [], (width, height, findings)
    # The last entry of SponsorBlock's choice is its longest.
    page.execute_script(
        "arguments[0].scrollIntoView({block: 'center'});",
        page.find_element(By.CSS_SELECTOR, "section[aria-label='SponsorBlock']"),
    )
    session.screenshots_in_both_themes(page, "settings-choices-660x540")

    tray_action(page, "quick-download")
    wait_until(lambda: field_value(page) is not None, 30, "the quick panel's field")
    wait_until(lambda: inner_size(page)[0] <= 420, 10, "the window's compact form")
    assert page_check(page, "whole", texts=[PLACEHOLDER]) == []
    session.screenshots_in_both_themes(page, "quick-panel-empty")
