"""The app's save dialogs, taken as they open, as a new user takes them: the file lands in the
user's download folder (their home when there is none) under the name the dialog proposes, never
in the folder the app happened to be started from."""

import time
import zipfile
from pathlib import Path

import pytest
from selenium.webdriver.common.by import By

from harness import wait_for_deferred_load, wait_for_text, wait_until


def accept_as_proposed(session, title: str = "Save File") -> None:
    """Waits for the app's file dialog and presses Return in it, as a user who takes the folder
    and the name it proposes."""
    dialog = wait_until(lambda: session.visible_windows(title), 30, f'the "{title}" dialog')[0]
    session.xdotool("windowactivate", "--sync", dialog)
    wait_until(lambda: session.xdotool("getwindowfocus") == dialog, 30, "the dialog's focus")
    session.xdotool("key", "--clearmodifiers", "Return")
    wait_until(lambda: not session.visible_windows(title), 30, f'the "{title}" dialog to close')


def _save(page, session, button: str, done: str) -> None:
    page.find_element(By.XPATH, f"//button[normalize-space()='{button}']").click()
    accept_as_proposed(session)
    wait_for_text(page, done, timeout=60)


@pytest.mark.timeout(240)
@pytest.mark.parametrize("downloads", [True, False], ids=["download folder", "home only"])
def test_the_logs_screens_files_are_saved_where_the_user_looks(session, downloads):
    home = session.home
    folder = home / "Downloads"
    if downloads:
        folder.mkdir(parents=True, exist_ok=True)
    page = session.launch()
    wait_for_deferred_load(page)
    started_in = Path(f"/proc/{session.app_pid()}/cwd").resolve()
    began = time.time()
    page.find_element(By.CSS_SELECTOR, "nav[aria-label='Main'] button[aria-label='Logs']").click()
    wait_until(
        lambda: page.find_elements(
            By.XPATH, "//button[normalize-space()='Save support ZIP' and not(@disabled)]"
        ),
        30,
        "the Logs screen ready",
    )
    try:
        _save(page, session, "Save support ZIP", "Saved support ZIP")
        _save(page, session, "Save shown logs", "Saved shown logs")
    finally:
        strays = [
            path
            for pattern in ("Quorvex-diagnostics-*.zip", "Quorvex-logs-*.txt")
            for path in started_in.glob(pattern)
            if path.stat().st_mtime >= began and started_in not in (home, folder)
        ]
        for stray in strays:
            stray.unlink()
    assert strays == [], f"saved in the folder the app was started from, {started_in}"
    expected = folder if downloads else home
    archives = sorted(expected.glob("Quorvex-diagnostics-*.zip"))
    assert len(archives) == 1, sorted(p.name for p in expected.iterdir())
    with zipfile.ZipFile(archives[0]) as archive:
        assert archive.testzip() is None
    assert len(sorted(expected.glob("Quorvex-logs-*.txt"))) == 1
