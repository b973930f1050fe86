"""The Tools screen in the real window, with the release hosts played by the stand-in: updating
Debian's yt-dlp to the app's own copy (the app restarts and shows the new version), rolling that
copy back, "Update All" on a stock system (aria2 left to the system's packages, a partial run
reported and followed by the restart), and a download that fails three times showing the third
failure; and on a stock system with nothing newer published, rows read whole at the default
size, a switched-off aria2 says so, and the yt-dlp fallback is told once a start. Screenshots of
the states it passes go to build/test-results/screens/."""

from __future__ import annotations

import contextlib
import json
import os
import signal
from pathlib import Path

import pytest
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (
    Session,
    in_both_themes,
    inner_size,
    page_check,
    read_log,
    resize,
    state_dir,
    wait_for_deferred_load,
    wait_for_text,
    wait_until,
)
from release_standin import FFMPEG_REPO, YTDLP_REPO, fake_tool, publish_linux_tools

IDENTIFIER = "com.tivon.quorvex"
YTDLP_ASSETS = ("yt-dlp", "yt-dlp_linux")


@pytest.fixture
def desktop(request, release_standin):
    """A desktop whose app asks the stand-in for every release, with every tool published."""
    publish_linux_tools(release_standin)
    with Session(extra_env=release_standin.env()) as session:
        yield session, release_standin
        session.print_log_tails_if(request)


def bin_dir(session: Session) -> Path:
    return Path(session.env["XDG_DATA_HOME"]) / IDENTIFIER / "bin"


def open_tools(page) -> None:
    wait_for_text(page, "Downloads", timeout=30)
    page.find_element(By.CSS_SELECTOR, "nav button[aria-label='Tools']").click()
    wait_for_text(page, "External binaries for downloading and processing media.", timeout=30)


def row_text(page, tool: str) -> str:
    return page.execute_script(
        "const row = document.querySelector(`[data-tool-id='${arguments[0]}']`);"
        "return row ? row.innerText : '';",
        tool,
    )


def wait_for_row(page, tool: str, *texts: str, timeout: float = 90) -> str:
    seen = [""]

    def shows() -> str | None:
        seen[0] = row_text(page, tool)
        return seen[0] if seen[0] and all(t in seen[0] for t in texts) else None

    try:
        return wait_until(shows, timeout, f"the {tool} row to show {texts!r}", interval=0.1)
    except TimeoutError as error:
        raise TimeoutError(f"{error}; it shows {seen[0]!r}") from None


_RECORD_ROWS = """
window.__rowsSeen = new Set();
const note = () => {
  for (const row of document.querySelectorAll("[data-tool-id]")) {
    const status = row.querySelector("[role=img]")?.getAttribute("aria-label");
    window.__rowsSeen.add(JSON.stringify([row.dataset.toolId, status, row.innerText]));
  }
};
new MutationObserver(note).observe(document.body, {
  subtree: true, childList: true, characterData: true, attributes: true,
});
"""


def record_rows(page) -> None:
    """Notes every state each tool row shows from now on, however briefly."""
    page.execute_script(_RECORD_ROWS)


def rows_seen(page) -> list[tuple[str, str, str]]:
    """The (tool, status, row text) states noted since `record_rows`."""
    return [tuple(json.loads(seen)) for seen in page.execute_script("return [...window.__rowsSeen];")]


def click_row_button(page, tool: str, label: str) -> None:
    page.find_element(
        By.CSS_SELECTOR, f"[data-tool-id='{tool}'] button[aria-label='{label}']"
    ).click()


def enabled_menu_item(page, label: str, timeout: float = 10):
    """The open menu's item of this label, once it can be chosen."""

    def find():
        try:
            for element in page.find_elements(By.CSS_SELECTOR, "[role=menuitem]"):
                if element.text == label and element.get_attribute("data-disabled") is None:
                    return element
        except StaleElementReferenceException:
            pass  # the menu drew its items again while they were read: look again
        return None

    return wait_until(find, timeout, f'the menu item "{label}" to be enabled', interval=0.1)


def dialog_text(page) -> str:
    return page.execute_script(
        "const d = document.querySelector('[role=dialog]'); return d ? d.innerText : '';"
    )


def relaunch_after_restart(session: Session, page, old_pid: int):
    """Waits until the app has ended and started again by itself, then ends the new instance
    (no driver is attached to it) and starts the app once more under the driver, which allows
    one session at a time."""
    wait_until(lambda: not Path(f"/proc/{old_pid}").exists(), 60, "the app to end for its restart")
    try:
        page.quit()
    except Exception:
        pass  # The session's app is gone; the driver forgets it either way.
    new_pid = wait_until(
        lambda: (pid := session.app_pid()) != old_pid and pid, 30, "the restarted app"
    )
    os.kill(new_pid, signal.SIGTERM)
    wait_until(lambda: not Path(f"/proc/{new_pid}").exists(), 15, "the restarted app to end")
    page = session.launch()
    open_tools(page)
    return page


def publish_ytdlp(standin, version: str, padding: int = 0) -> None:
    tool = fake_tool(version) + b"#" * padding
    standin.publish(
        YTDLP_REPO, version, {asset: tool for asset in YTDLP_ASSETS}, checksum_list="SHA2-256SUMS"
    )


# Two updates with their restarts and a rollback: over a minute on a busy machine.
@pytest.mark.timeout(600)
def test_update_ytdlp_from_the_tools_screen_then_roll_it_back(desktop):
    session, standin = desktop
    # A larger file, handed out slowly, so the transfer dialog can be seen at work.
    publish_ytdlp(standin, "2024.08.06", padding=3 << 20)
    for asset in YTDLP_ASSETS:
        standin.fault(standin.object_path(YTDLP_REPO, asset), "pace", after=128 << 10)

    page = session.launch()
    open_tools(page)
    # Debian's copy is in use, and the stand-in's release is newer.
    wait_for_row(page, "yt-dlp", "2023.03.04", "2024.08.06", "System", "Fallback", "Update")
    wait_for_row(page, "aria2", "1.36.0", "1.37.0")
    session.screenshots_in_both_themes(page, "tools-updates-available")

    old_pid = session.app_pid()
    click_row_button(page, "yt-dlp", "Update yt-dlp")
    wait_until(lambda: "Downloading" in dialog_text(page), 30, "the download to show progress")
    assert "Updating yt-dlp v2024.08.06" in dialog_text(page)
    session.screenshot("tools-transfer-running-light")

    page = relaunch_after_restart(session, page, old_pid)
    text = wait_for_row(page, "yt-dlp", "2024.08.06", "Bundled", "Ready")
    assert "Fallback" not in text and "2023.03.04" not in text
    assert (bin_dir(session) / "yt-dlp").read_bytes().startswith(fake_tool("2024.08.06"))

    # A newer release, installed over the app's copy, keeps that copy as the backup.
    publish_ytdlp(standin, "2024.09.01")
    wait_for_row(page, "yt-dlp", "2024.08.06", "2024.09.01", "Update")
    old_pid = session.app_pid()
    click_row_button(page, "yt-dlp", "Update yt-dlp")
    page = relaunch_after_restart(session, page, old_pid)
    wait_for_row(page, "yt-dlp", "2024.09.01", "Bundled")

    click_row_button(page, "yt-dlp", "More actions for yt-dlp")
    # The restarted app checks every tool when the screen first shows; while yt-dlp's check runs
    # (its row says "Working") the item is greyed out and a click on it does nothing. On a busy
    # machine a check can begin between the item found enabled and the click landing: until the
    # backup is taken back, the user opens the menu again and chooses the item once more.
    backup = bin_dir(session) / "yt-dlp.old"
    assert backup.exists()
    for _ in range(3):
        enabled_menu_item(page, "Revert to previous", timeout=90).click()
        with contextlib.suppress(TimeoutError):
            wait_until(lambda: not backup.exists(), 20, "the backup taken back")
            break
        if not page.find_elements(By.CSS_SELECTOR, "[role=menu]"):
            click_row_button(page, "yt-dlp", "More actions for yt-dlp")
    # The toast follows the rollback, a fresh version probe and a listing of the backups.
    wait_for_text(page, "Reverted yt-dlp: Rolled back: yt-dlp (", timeout=60)
    wait_for_row(page, "yt-dlp", "2024.08.06", "Bundled")
    session.screenshots_in_both_themes(page, "tools-after-rollback")
    assert (bin_dir(session) / "yt-dlp").read_bytes().startswith(fake_tool("2024.08.06"))
    assert not (bin_dir(session) / "yt-dlp.old").exists()


_UNDER_POINT = """
const item = document.elementFromPoint(arguments[0], arguments[1])?.closest("[role=menuitem]");
return item ? item.textContent : null;
"""


def test_an_open_menu_keeps_the_entry_under_a_resting_pointer(desktop):
    session, standin = desktop
    # The app's own yt-dlp with its backup beside it; the release host answers the check only once
    # the pointer rests on "Revert to previous" in the open menu.
    publish_ytdlp(standin, "2024.09.01")
    check = standin.hold(f"/repos/{YTDLP_REPO}/releases/latest")
    bins = bin_dir(session)
    bins.mkdir(parents=True, exist_ok=True)
    for name, version in (("yt-dlp", "2024.08.06"), ("yt-dlp.old", "2024.07.16")):
        (bins / name).write_bytes(fake_tool(version))
        (bins / name).chmod(0o755)

    page = session.launch()
    open_tools(page)
    wait_for_row(page, "yt-dlp", "2024.08.06", "Bundled", "Working")
    wait_for_text(page, "Clean up backups", timeout=30)
    click_row_button(page, "yt-dlp", "More actions for yt-dlp")
    revert = wait_until(
        lambda: page.find_elements(By.XPATH, "//*[@role='menuitem'][.='Revert to previous']"),
        30,
        'the menu item "Revert to previous"',
    )[0]
    x, y = page.execute_script(
        "const box = arguments[0].getBoundingClientRect();"
        "return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];",
        revert,
    )
    session.rest_pointer(page, x, y)

    # The check answers: a newer release, so "Update via pip" is on offer, and the check's end
    # turns "Revert to previous" on.
    check.set()
    wait_for_row(page, "yt-dlp", "2024.09.01", "Update")
    enabled_menu_item(page, "Revert to previous", timeout=30)
    under = page.execute_script(_UNDER_POINT, x, y)
    session.xdotool("click", "1")
    try:
        wait_for_text(page, "Reverted yt-dlp: Rolled back: yt-dlp (", timeout=60)
    except TimeoutError as error:
        raise AssertionError(f"the click landed on {under!r}") from error
    assert (bins / "yt-dlp").read_bytes().startswith(fake_tool("2024.07.16"))

    # The next opening offers what the check found.
    click_row_button(page, "yt-dlp", "More actions for yt-dlp")
    enabled_menu_item(page, "Update via pip", timeout=60)


# One run of three downloads with its restart, on a busy machine.
@pytest.mark.timeout(600)
def test_update_all_on_a_stock_system_restarts_after_a_partial_run(desktop):
    session, standin = desktop
    # FFmpeg's build cannot be had; aria2 publishes none for Linux at all.
    ffmpeg = "ffmpeg-n7.1-latest-linux64-gpl-7.1.tar.xz"
    for path in (standin.asset_path(FFMPEG_REPO, ffmpeg), standin.object_path(FFMPEG_REPO, ffmpeg)):
        standin.fault(path, "status", status=404)

    page = session.launch()
    open_tools(page)
    wait_for_row(page, "yt-dlp", "2023.03.04", "2024.08.06", "Update")
    wait_for_row(page, "ffmpeg", "7.1", "Update")
    text = wait_for_row(
        page,
        "aria2",
        "aria2 1.37.0 has no build for this system: update it with the system's packages",
        "System packages",
    )
    assert "Update" not in text.replace("update it", "")
    session.screenshots_in_both_themes(page, "tools-stock-system")

    # Debian's yt-dlp belongs to its package: pip and an update in place are offered greyed out,
    # with the reason.
    click_row_button(page, "yt-dlp", "More actions for yt-dlp")
    reason = "Installed by the system's packages: update it with the system's package manager"
    items = wait_until(
        lambda: [e for e in page.find_elements(By.CSS_SELECTOR, "[role=menuitem]")
                 if e.text.startswith("Update ")],
        10,
        "the menu's update items",
    )
    labels = [item.find_element(By.XPATH, "./span/span").text for item in items]
    assert labels == [reason, reason]
    assert [item.text.removesuffix(reason).strip() for item in items] == [
        "Update via pip",
        "Update at original location",
    ]
    assert all(item.get_attribute("data-disabled") is not None for item in items)
    session.screenshots_in_both_themes(page, "tools-system-owned-menu")
    page.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
    wait_until(lambda: not page.find_elements(By.CSS_SELECTOR, "[role=menu]"), 10, "the menu to close")

    old_pid = session.app_pid()
    page.find_element(By.XPATH, "//button[normalize-space()='Update All']").click()
    # The app restarts, with FFmpeg failed; the dialog's report goes with the window, so the run's
    # log lines are on disk before it goes, and the next start tells which tool failed and why.
    wait_until(lambda: not Path(f"/proc/{old_pid}").exists(), 60, "the app to end for its restart")
    logged = [f"{e['level']}: {e['message']}" for e in read_log(state_dir(session))]
    failure = "error: Update failed (ffmpeg): Download failed with status: 404 Not Found"
    assert failure in logged and "info: Updated yt-dlp, deno" in logged, logged
    page = relaunch_after_restart(session, page, old_pid)
    wait_for_text(page, "Some tool updates failed", "Failed: FFmpeg — Download failed with status: 404")
    session.screenshot("tools-partial-update-told-after-restart")
    # The notice comes before the start has read the log; the log's line is there once it has.
    wait_for_deferred_load(page)
    page.find_element(By.XPATH, "//button[normalize-space()='Open Logs']").click()
    # The log is long and drawn in part: the filter brings the line into view.
    search = "input[placeholder='Filter logs...']"
    wait_until(lambda: page.find_elements(By.CSS_SELECTOR, search), 30, "the Logs screen")

    def filtered() -> bool:
        field = page.find_element(By.CSS_SELECTOR, search)
        if field.get_attribute("value") != "Update failed":
            field.clear()
            field.send_keys("Update failed")
        return field.get_attribute("value") == "Update failed"

    wait_until(filtered, 15, "the filter to hold the text typed")
    wait_for_text(page, "Update failed (ffmpeg): Download failed with status: 404 Not Found")
    open_tools(page)
    wait_for_row(page, "yt-dlp", "2024.08.06", "Bundled", "Ready")
    wait_for_row(page, "ffmpeg", "7.1", "Update")
    wait_for_row(page, "aria2", "System packages")
    assert (bin_dir(session) / "yt-dlp").read_bytes().startswith(fake_tool("2024.08.06"))
    assert not (bin_dir(session) / "ffmpeg").exists()
    assert not (bin_dir(session) / "aria2c").exists()


def test_a_download_that_fails_three_times_shows_the_third_failure(desktop):
    session, standin = desktop
    for asset in YTDLP_ASSETS:
        path = standin.latest_download_path(YTDLP_REPO, asset)
        standin.fault(path, "status", status=503, attempts={1, 2})
        standin.fault(path, "status", status=404, attempts={3})

    page = session.launch()
    wait_for_text(page, "Downloads", timeout=30)
    record_rows(page)
    open_tools(page)
    wait_for_row(page, "yt-dlp", "2024.08.06", "Update")
    # Each row waits for its check, one after another, and says so until its state is known.
    wait_for_row(page, "deno", "Install")
    seen = rows_seen(page)
    assert {tool for tool, status, _ in seen if status == "Checking"} == {
        "yt-dlp", "ffmpeg", "aria2", "deno"
    }, seen
    assert [s for s in seen if s[1] == "Checking" and "Ready" in s[2]] == [], seen
    assert [s for s in seen if s[0] == "deno" and "Ready" in s[2]] == [], seen
    click_row_button(page, "yt-dlp", "Update yt-dlp")

    wait_until(lambda: "Something went wrong" in dialog_text(page), 60, "the failure")
    text = dialog_text(page)
    assert "yt-dlp failed: Download failed with status: 404 Not Found" in text
    assert "503" not in text
    session.screenshots_in_both_themes(page, "tools-transfer-failed")
    requested = [
        len(standin.requests_for(standin.latest_download_path(YTDLP_REPO, asset)))
        for asset in YTDLP_ASSETS
    ]
    assert sorted(requested) == [0, 3]

    page.find_element(By.XPATH, "//button[normalize-space()='Dismiss']").click()
    wait_until(lambda: not dialog_text(page), 10, "the dialog to close")
    # Nothing stays busy: the tool can be updated again.
    wait_for_row(page, "yt-dlp", "2023.03.04", "Update")
    button = page.find_element(
        By.CSS_SELECTOR, "[data-tool-id='yt-dlp'] button[aria-label='Update yt-dlp']"
    )
    assert button.is_enabled()
    assert not (bin_dir(session) / "yt-dlp").exists()


_RECORD_TOASTS = """
window.__toastsSeen = new Set();
const note = () => {
  for (const toast of document.querySelectorAll("[data-sonner-toast] [data-title]"))
    window.__toastsSeen.add(toast.innerText);
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true });
"""


def record_toasts(page) -> None:
    """Notes the title of every toast shown from now on, however briefly."""
    page.execute_script(_RECORD_TOASTS)


def toasts_seen(page) -> list[str]:
    return page.execute_script("return [...window.__toastsSeen];")


def open_tools_and_wait_for_checks(page) -> None:
    """Opens the screen and waits until the checks its showing starts have all answered."""
    record_rows(page)
    open_tools(page)

    def checked() -> bool:
        seen = rows_seen(page)
        started = any(tool == "deno" and status == "Checking" for tool, status, _ in seen)
        return started and page.execute_script(
            "return [...document.querySelectorAll('[data-tool-id] [role=img]')]"
            ".every(dot => dot.getAttribute('aria-label') !== 'Checking');"
        )

    wait_until(checked, 90, "every tool's check", interval=0.1)


def second_lines(page) -> list[str]:
    return page.execute_script(
        "return [...document.querySelectorAll('[data-tool-id] p')].map(p => p.innerText);"
    )


FALLBACK_TOAST = "Using system/PATH yt-dlp fallback"
NOT_USED = "Installed, but disabled for downloads (yt-dlp native used instead)"


@pytest.mark.timeout(300)
def test_rows_read_whole_and_the_fallback_is_told_once_a_start(release_standin):
    # Nothing published: no lookup finds a newer version, so Debian's copies stay as they are.
    with Session(extra_env=release_standin.env()) as session:
        page = session.launch()
        assert inner_size(page) == (1000, 600)
        record_toasts(page)
        open_tools_and_wait_for_checks(page)
        assert FALLBACK_TOAST in toasts_seen(page)

        aria2 = wait_for_row(page, "aria2", "Not used", NOT_USED)
        assert "Using system/PATH fallback" not in aria2
        assert page_check(page, "whole", texts=second_lines(page)) == []
        in_both_themes(session, page, "tools-1000x600")

        # Switched on, the row names the copy it uses, whole.
        page.find_element(By.CSS_SELECTOR, "[data-tool-id='aria2'] [role=switch]").click()
        wait_for_row(page, "aria2", "Using system/PATH fallback: /usr/bin/aria2c")
        assert page_check(page, "whole", texts=second_lines(page)) == []
        in_both_themes(session, page, "tools-1000x600-aria2-on")
        page.find_element(By.CSS_SELECTOR, "[data-tool-id='aria2'] [role=switch]").click()
        wait_for_row(page, "aria2", "Not used", NOT_USED)
        wait_until(
            lambda: not page.find_elements(By.CSS_SELECTOR, "[data-sonner-toast]"), 30, "the toasts to go"
        )

        # A later visit checks every tool again, and tells nothing the user already knows: the
        # note under the rows stays in view.
        page.find_element(By.CSS_SELECTOR, "nav button[aria-label='Downloads']").click()
        wait_for_text(page, "Queue")
        resize(page, 660, 540)
        record_toasts(page)
        open_tools_and_wait_for_checks(page)
        assert toasts_seen(page) == []
        assert page_check(page, "covered", over="[data-sonner-toast]", under="main p") == [
            {"kind": "nothing-over", "over": "[data-sonner-toast]"}
        ]
        assert "Lite Mode" in page.find_element(By.CSS_SELECTOR, "[data-tools-list]").text
        assert page_check(page, "whole", texts=second_lines(page)) == []
        in_both_themes(session, page, "tools-660x540")
