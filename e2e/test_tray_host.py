"""Closing the window as the desktop's tray allows: where no tray host shows the icon (openbox
alone, GNOME without an AppIndicator extension) the window is minimised, never hidden out of
reach, and the Behavior settings say why; with a host (the tray watcher played by the
stand-in) it goes to the tray, and comes back minimised when that tray goes away. A click on the
icon the moment it appears, while the page is still loading, is carried out once the page is up.
Screenshots of the Behavior settings without a tray go to build/test-results/screens/."""

from __future__ import annotations

import subprocess
from collections.abc import Callable
from pathlib import Path

from selenium.webdriver.common.by import By

from harness import Session, app_binary, wait_for_text, wait_until
from tray_standin import TrayStandIn

NO_TRAY = "No system tray is running, so Quorvex minimises the window instead of hiding it in the tray."


def window_state(session: Session, window: str) -> str:
    """The window's ICCCM state as the window manager keeps it: Normal, Iconic or Withdrawn."""
    out = subprocess.run(
        ["xprop", "-id", window, "WM_STATE"], env=session.env, capture_output=True, text=True,
        timeout=10,
    ).stdout
    for state in ("Normal", "Iconic"):
        if f"window state: {state}" in out:
            return state
    return "Withdrawn"


def ready_to_close(session: Session, window: str) -> Callable[[], None]:
    """Brings the window forward; answers the window manager's close key pressed on it."""
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=session.env, check=True,
                   timeout=20, capture_output=True)
    # Through the X server's test extension, so the window manager's own key binding takes it.
    return lambda: subprocess.run(
        ["xdotool", "key", "alt+F4"], env=session.env, check=True, timeout=20, capture_output=True
    )


def close_window(session: Session, window: str) -> None:
    """Presses the window manager's close key on the window, as a user closing it would."""
    ready_to_close(session, window)()


def open_behavior(page) -> None:
    wait_for_text(page, "Downloads", timeout=30)
    page.find_element(By.CSS_SELECTOR, "nav[aria-label='Main'] button[aria-label='Settings']").click()
    wait_for_text(page, "Configure Quorvex behavior and appearance.", timeout=30)
    page.execute_script("document.getElementById('behavior').scrollIntoView({block: 'start'});")


def behavior_text(page) -> str:
    return page.execute_script("return document.getElementById('behavior').innerText;")


def test_without_a_tray_host_closing_minimises_and_the_settings_say_why(session):
    page = session.launch()
    open_behavior(page)
    wait_for_text(page, NO_TRAY, timeout=30)
    page.execute_script(
        "[...document.querySelectorAll('[role=group]')].find(g => g.getAttribute('aria-label') === "
        "'Close To Tray').scrollIntoView({block: 'center'});"
    )
    session.screenshots_in_both_themes(page, "settings-behavior-no-tray")

    app = session.app_pid()
    window = session.visible_windows("Quorvex")[0]
    close_window(session, window)
    wait_until(lambda: window_state(session, window) == "Iconic", 15, "the window to be minimised")
    assert Path(f"/proc/{app}").exists()
    # The taskbar's way back brings the whole window.
    subprocess.run(["xdotool", "windowactivate", "--sync", window], env=session.env, check=True,
                   timeout=20, capture_output=True)
    wait_until(lambda: window_state(session, window) == "Normal", 15, "the window to come back")


def test_with_a_tray_host_closing_hides_and_a_vanishing_tray_brings_the_window_back(session):
    tray = TrayStandIn(session, host=False)
    page = session.launch()
    open_behavior(page)
    item = wait_until(tray.items, 30, "the icon to register with the watcher")[0]
    wait_for_text(page, NO_TRAY, timeout=30)

    tray.set_host(True)
    wait_until(lambda: NO_TRAY not in behavior_text(page), 15, "the note to go with a tray host")
    assert "keeps Quorvex running in the tray" in behavior_text(page)

    window = session.visible_windows("Quorvex")[0]
    close_window(session, window)
    wait_until(lambda: window_state(session, window) == "Withdrawn", 15, "the window to go to the tray")

    tray.set_host(False)
    wait_until(lambda: window_state(session, window) == "Iconic", 15, "the window to come back minimised")
    wait_for_text(page, NO_TRAY, timeout=15)

    # The icon a host draws: the installed theme's by name, and pixmaps for panels of any size.
    assert item["icon-name"] == "com.tivon.quorvex"
    # A build that is not installed points the host at the theme folder beside it.
    theme = Path(item["icon-theme-path"])
    assert theme == app_binary().parent / "icons"
    assert (theme / "hicolor/scalable/apps/com.tivon.quorvex.svg").is_file()
    sizes = sorted(width for width, height, length in item["pixmaps"] if length == width * height * 4)
    assert sizes == [16, 22, 24, 32, 48]


# When the page's document was parsed, in seconds since the epoch: the page's own code, which
# listens for the host's events, runs only after that.
_PAGE_PARSED_AT = """
const [navigation] = performance.getEntriesByType("navigation");
return (performance.timeOrigin + navigation.domInteractive) / 1000;
"""

_QUICK_PANEL = "return !!document.querySelector(\"section[aria-label='Quick Download']\");"


def test_a_click_on_the_icon_as_it_appears_opens_the_quick_panel_once_the_page_is_up(session):
    tray = TrayStandIn(session, host=True, click_on_register=True)
    page = session.launch()
    item = wait_until(tray.items, 30, "the icon to register with the watcher")[0]
    parsed_at = page.execute_script(_PAGE_PARSED_AT)
    assert item["clicked-at"] < parsed_at, (
        f"the click came {item['clicked-at'] - parsed_at:.3f} s after the page was parsed, "
        "too late to be one made before the page listens"
    )
    wait_until(lambda: page.execute_script(_QUICK_PANEL), 30, "the quick panel")
