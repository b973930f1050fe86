"""The page's own process dies mid-download (killed here, as a crash inside the web engine also
ends it): a new page comes in the window, takes a click and typed keys, says in the log that it was
loaded again, and carries the download on from the state files as a start does, so it ends Done
with the site's bytes at its final name. The tools of the page that went end before the next
page's run of the job starts."""

from __future__ import annotations

from pathlib import Path

import pytest

from crash_trials import kill_hard
from harness import (
    descendants,
    read_json,
    read_log,
    wait_for_deferred_load,
    wait_until,
    with_download_folder,
)
from test_quit import running, start_held_download, tool_processes

RELOADED = "The window's page stopped"


def web_processes(app: int) -> list[int]:
    """The app's page processes: its children whose command line names WebKitWebProcess."""
    found = []
    for pid in descendants(app):
        try:
            argv = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
        except OSError:
            continue
        if Path(argv[0].decode(errors="replace")).name == "WebKitWebProcess":
            found.append(pid)
    return found


def middle_of(page, selector: str) -> tuple[int, int]:
    x, y = page.execute_script(
        "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];",
        selector,
    )
    return x, y


# A download held mid-transfer, the page's process killed, the page back and the download's end:
# a few minutes on a busy machine.
@pytest.mark.timeout(420)
def test_a_page_whose_process_dies_comes_back_and_carries_the_download_on(session, media_site):
    state, folder = with_download_folder(session, notifications=False, autoPasteLinks=False)
    page = session.launch()
    wait_for_deferred_load(page)
    app = session.app_pid()
    url = media_site.url("/pages/video.html", "held")
    job_id, tools = start_held_download(page, app, url, {"yt-dlp"})

    # WebDriver drops its session with the page's process, so from here on the page is reached
    # as a user reaches it, through the X server, and what it did is read from its state files.
    box = middle_of(page, "#download-url-input")
    [web] = wait_until(lambda: web_processes(app), 10, "the page's WebKitWebProcess")
    kill_hard(web)
    wait_until(lambda: not running(web), 10, "the page's process to go")

    # A new page in a new process, which loads the jobs again and carries the download on.
    wait_until(lambda: [pid for pid in web_processes(app) if pid != web], 60, "a new page process")
    resumed = wait_until(
        lambda: {p: t for p, t in tool_processes(app).items() if p not in tools},
        120,
        "the tools of the page that carries the job on",
        interval=0.01,
    )
    left = {pid: tool for pid, tool in tools.items() if running(pid)}
    assert left == {}, f"the first page's tools {left} still run beside the next page's {resumed}"

    # The page takes input: a link typed into its box and Enter add a download.
    typed = media_site.url("/pages/titled.html?title=Typed")
    window = session.app_window()
    session.xdotool("mousemove", "--window", window, str(box[0]), str(box[1]))
    session.xdotool("click", "1")
    session.xdotool("type", "--delay", "20", typed)
    session.xdotool("key", "Return")
    wait_until(
        lambda: any(j.get("url") == typed for j in read_json(state / "downloads.json") or []),
        60,
        "the typed link's download in the list",
    )
    # And its log says why it was loaded again.
    logged = wait_until(
        lambda: [
            e["message"] for e in read_log(state) or [] if RELOADED in str(e.get("message"))
        ],
        30,
        "the log to say the page was loaded again",
    )
    assert "loaded again" in logged[0], logged

    media_site.release()

    def ended() -> dict | None:
        jobs = read_json(state / "downloads.json") or []
        job = next((j for j in jobs if j["id"] == job_id), None)
        return job if job and job["status"] in ("Done", "Failed") else None

    job = wait_until(ended, 180, "the carried-on download to end")
    assert job["status"] == "Done", job
    saved = Path(job["outputPath"])
    assert saved.parent == folder, saved
    assert saved.read_bytes() == (media_site.media_dir / "clip.mp4").read_bytes(), (
        f"{saved}: bytes that are not the site's"
    )
    wait_until(
        lambda: not list(folder.glob("Quorvex download [[]*")), 30, "the job's own folder to go"
    )
