"""What a first-time user meets in the real window, by keyboard and at small sizes: the first quick
panel of a start takes keys from the moment it shows; a screen opened from inside the page (the
quick panel's "Open Advanced", a card of the empty Downloads screen) takes the focus, so the next
Tab goes on inside it; and the choices of Settings and the quick panel's placeholder read whole at
1000×600, 660×540 and the quick panel's own size."""

from __future__ import annotations

from selenium.webdriver.common.by import By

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


def test_setting_choices_and_the_quick_panel_placeholder_read_whole(session):
    page = session.launch()
    wait_for_text(page, "Queue is ready", timeout=60)
    page.find_element(By.CSS_SELECTOR, "nav[aria-label='Main'] button[aria-label='Settings']").click()
    wait_for_text(page, "Configure Quorvex behavior and appearance.", timeout=30)
    choices = {"behavior": "Rename (Auto-increment)", "engine": "DownloadGram (recommended)"}
    for width, height in ((1000, 600), (660, 540)):
        resize(page, width, height)
        for section, text in choices.items():
            page.execute_script(
                "document.getElementById(arguments[0]).scrollIntoView({block: 'start'});", section
            )
            assert page_check(page, "whole", texts=[text]) == [], (width, height)
    session.screenshots_in_both_themes(page, "settings-choices-660x540")

    tray_action(page, "quick-download")
    wait_until(lambda: field_value(page) is not None, 30, "the quick panel's field")
    wait_until(lambda: inner_size(page)[0] <= 420, 10, "the window's compact form")
    assert page_check(page, "whole", texts=[PLACEHOLDER]) == []
    session.screenshots_in_both_themes(page, "quick-panel-empty")
