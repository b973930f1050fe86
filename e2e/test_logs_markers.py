"""The Logs screen after a real download: yt-dlp reports progress and post-processing through the
engine's marker lines, which the log keeps as printed and the screen reads out in words."""

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import read_json, read_log, wait_until
from test_engine_runs import launch_with_download_folder


def test_the_logs_screen_reads_out_the_engines_marker_lines(session, media_site):
    state, _, page = launch_with_download_folder(session, aria2Enabled=False)
    url = media_site.url("/pages/video.html", "short", "rate=100000")
    job_id = page.execute_script("return window.__quorvexEngine.start(arguments[0]);", url)

    def done():
        jobs = read_json(state / "downloads.json") or []
        return any(job["id"] == job_id and job["status"] == "Done" for job in jobs)

    wait_until(done, 90, "the download to finish")
    stored = wait_until(
        lambda: [
            entry["message"]
            for entry in read_log(state) or []
            if entry.get("jobId") == job_id and "__QUORVEX_" in entry["message"]
        ],
        30,
        "the marker lines in the stored log",
    )
    assert any(line.startswith("__QUORVEX_PROGRESS__:") for line in stored), stored

    page.find_element(By.CSS_SELECTOR, "nav[aria-label='Main'] button[aria-label='Logs']").click()
    search = wait_until(
        lambda: page.find_elements(By.CSS_SELECTOR, "input[aria-label='Filter logs']"),
        30,
        "the Logs screen",
    )[0]
    def listed(part: str) -> list[list[str]]:
        """The lines of text of each row listed, once one of them holds `part`."""
        rows = [
            row.text.split("\n")
            for row in page.find_elements(By.CSS_SELECTOR, "[data-testid='log-list'] [data-index]")
        ]
        return rows if any(part in line for row in rows for line in row) else []

    def raw(rows: list[list[str]]) -> list[list[str]]:
        # The command that asked for the markers names them in its own line ("$ yt-dlp ..."); a
        # message that is a marker line as printed is what must not show.
        return [row for row in rows if any(line.startswith("__QUORVEX_") for line in row)]

    # The filter finds them by what was stored; the list shows them in words.
    search.send_keys("quorvex_progress")
    rows = wait_until(lambda: listed("100.0%"), 30, "the last progress line listed")
    assert raw(rows) == [], rows
    assert any("Downloading: 100.0%" in line for row in rows for line in row), rows
    search.send_keys(Keys.ESCAPE, "quorvex_postprocess")
    rows = wait_until(lambda: listed("Post-processing: "), 30, "the post-processing lines listed")
    assert raw(rows) == [], rows
    session.screenshots_in_both_themes(page, "logs-markers")
