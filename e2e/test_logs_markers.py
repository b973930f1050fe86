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

    # The list shows them in words, and the filter finds them by the words shown.
    search.send_keys("Downloading: 100.0%")
    rows = wait_until(lambda: listed("100.0%"), 30, "the last progress line listed")
    assert raw(rows) == [], rows
    assert any("Downloading: 100.0%" in line for row in rows for line in row), rows
    search.send_keys(Keys.ESCAPE, "Post-processing:")
    rows = wait_until(lambda: listed("Post-processing: "), 30, "the post-processing lines listed")
    assert raw(rows) == [], rows
    # The run file's records, where the log holds them, in words too.
    for marker, words in (("__QUORVEX_ITEM__:", "Found: "), ("__QUORVEX_FILE__:", "Writing file: ")):
        if any(line.startswith(marker) for line in stored):
            search.send_keys(Keys.ESCAPE, words)
            rows = wait_until(lambda: listed(words), 30, f"the lines of {marker}")
            assert raw(rows) == [], rows
    # Their marks as stored find no line of theirs: only the command that asked for them.
    search.send_keys(Keys.ESCAPE, "quorvex_progress")
    before = rows
    (rows,) = wait_until(
        lambda: (now := listed("")) != before and (now,), 30, "the list to follow the filter"
    )
    assert not any(
        line.startswith(("Downloading: ", "Post-processing: ")) for row in rows for line in row
    ), rows
    session.screenshots_in_both_themes(page, "logs-markers")
