"""Adding many downloads from the Downloads screen, in the real window.

Two measures, each in the same run as an idle baseline of the same page:
  - paste: 1,000 links, one per line, put on the X clipboard and taken with the Paste button,
    then Enter (the text is no single link, so the screen refuses it with its message);
  - playlist: a 400-item playlist of the local media site listed in the picker, then "Add 400"
    in queue mode (nothing starts), until the screen says the 400 jobs were added.
For each it prints the longest main-thread task (the page's PerformanceObserver for long tasks
where WebKit offers it, else the longest gap between animation frames) and, for the playlist, the
time from the click until the jobs are in the store. Targets: no task over 100 ms, adding <= 1 s.

Run with /usr/bin/python3 (Debian's selenium): /usr/bin/python3 bench/downloads_add.py [--runs N]
"""

from __future__ import annotations

import argparse
import json
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "e2e"))

from harness import Session, state_dir, wait_for_deferred_load, wait_for_text, wait_until  # noqa: E402
from media_site import MediaSite  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

PLAYLIST_SIZE = 400
LINKS = 1000
TARGET_TASK_MS = 100
TARGET_ADD_MS = 1000

# Records the page's long tasks, or, where the engine has no such entries, the gaps between
# animation frames (a task of N ms shows as a gap of about N ms).
WATCH = """
const kind = PerformanceObserver.supportedEntryTypes.includes("longtask") ? "longtask" : "frames";
const seen = [];
let stop;
if (kind === "longtask") {
  const observer = new PerformanceObserver((list) => list.getEntries().forEach((e) => seen.push(e.duration)));
  observer.observe({ type: "longtask" });
  stop = () => observer.disconnect();
} else {
  let last = performance.now();
  let running = true;
  const frame = (now) => { seen.push(now - last); last = now; if (running) requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  stop = () => { running = false; };
}
window.__bench = { kind, seen, stop };
"""
RESULT = "window.__bench.stop(); return { kind: window.__bench.kind, seen: window.__bench.seen };"


def longest(page) -> tuple[str, float]:
    result = page.execute_script(RESULT)
    return result["kind"], max(result["seen"], default=0.0)


def clipboard(session, text: str) -> None:
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(), env=session.env, check=True, timeout=10)


def box(page):
    return page.find_element(By.ID, "download-url-input")


def click(page, label: str) -> None:
    page.find_element(By.XPATH, f"//button[normalize-space()='{label}']").click()


def page_says(page, text: str) -> bool:
    # textContent needs no layout, so polling it does not slow the page it measures.
    return page.execute_script("return document.body.textContent.includes(arguments[0])", text)


def one_run(site: MediaSite) -> dict[str, float | str]:
    with Session() as session:
        state = state_dir(session)
        settings = {"autoPasteLinks": False, "autoCopyFile": False}
        (state / "settings.json").write_text(json.dumps(settings), encoding="utf-8")
        page = session.launch()
        wait_for_text(page, "Downloads", "Paste")
        wait_for_deferred_load(page)
        click(page, "Queue")

        page.execute_script(WATCH)
        time.sleep(2)
        kind, idle = longest(page)

        links = "\n".join(site.url(f"/pages/video.html?n={i}") for i in range(LINKS))
        clipboard(session, links)
        page.execute_script(WATCH)
        click(page, "Paste")
        wait_for_text(page, "Link looks invalid")
        box(page).send_keys(Keys.ENTER)
        wait_for_text(page, "Only http and https links can be downloaded")
        time.sleep(0.5)
        _, paste = longest(page)
        # The refused text must have added no job (the status chips read "Queued 0" either way).
        cards = page.execute_script("return document.querySelectorAll('[data-job-id]').length")
        assert cards == 0, f"the refused paste added {cards} jobs"

        box(page).clear()
        clipboard(session, site.set_playlist("bench", PLAYLIST_SIZE))
        click(page, "Paste")
        wait_for_text(page, f"Playlist · {PLAYLIST_SIZE}/{PLAYLIST_SIZE} selected", timeout=120)
        time.sleep(1)
        page.execute_script(WATCH)
        started = time.monotonic()
        click(page, f"Add {PLAYLIST_SIZE}")
        done = f"Added {PLAYLIST_SIZE} playlist items"
        wait_until(lambda: page_says(page, done), 30, "the jobs", interval=0.01)
        added_ms = (time.monotonic() - started) * 1000
        time.sleep(1.5)
        _, playlist = longest(page)
        return {"kind": kind, "idle": idle, "paste": paste, "playlist": playlist, "add": added_ms}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    runs = parser.parse_args().runs
    results = []
    with MediaSite() as site:
        for _ in range(runs):
            results.append(one_run(site))
    median = lambda key: statistics.median(r[key] for r in results)  # noqa: E731
    idle = median("idle")
    print(f"measured with: {results[0]['kind']} ({runs} runs, medians)")
    print(f"idle page, longest:           {idle:7.1f} ms")
    for key, label in (("paste", "paste 1,000 links"), ("playlist", f"add {PLAYLIST_SIZE} items")):
        value = median(key)
        print(f"{label + ', longest:':<30}{value:7.1f} ms  x{value / max(idle, 1):.2f} idle  target <= {TARGET_TASK_MS} ms")
    add = median("add")
    print(f"{'adding ' + str(PLAYLIST_SIZE) + ' items took:':<30}{add:7.1f} ms  x{add / TARGET_ADD_MS:.2f} target ({TARGET_ADD_MS} ms)")


if __name__ == "__main__":
    main()
