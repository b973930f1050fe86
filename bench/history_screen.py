"""History screen benchmark in the real app: an archive of 50,000 entries against one of 100,
both loaded from history.json at start, measured in the page of the same build in the same run.

For each archive it measures
  - open: from the click on "History" in the sidebar until the first row is drawn (the next
    animation frame after it exists), once the archive is loaded and the page has been idle for
    two seconds, as a while after any start; the first opening is the first of the run, the
    second comes back to the screen ("loaded after" is how long the load took beyond the moment
    the end-to-end helper waits for);
  - scroll: the intervals between animation frames while the list scrolls 300 px every frame,
    180 frames (median and largest; at 60 Hz an undisturbed frame is 16.7 ms);
  - search and filter: from typing a search text, and from clicking the "Failed" chip, until the
    list shows the new result and a frame is drawn;
  - save (first): the first save of the run, which writes the whole archive as the history
    saver does (JSON, then the host's atomic write), through the page's automation handle;
  - save: a save after a download finished (one entry added, the screen redrawn), as every later
    save is; median of three, each after the app's own saver has settled: the time until the
    host has written the file, and the longest gap between frames from the new entry until
    then ("save frame").
It prints the medians of the rounds, the ratio 50,000 / 100 and the targets: the first opening
no more than 50 ms above the second, the second no more than 60 ms above the page transition
(400 ms), median frame <= 16.7 ms and none over 50 ms, search and filter <= 100 ms, save and its
longest frame <= 50 ms.

Run after scripts/build.sh with /usr/bin/python3 bench/history_screen.py [--rounds N] [--entries N]
"""

from __future__ import annotations

import argparse
import json
import random
import statistics
import sys
import time
import uuid
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from harness import Session, state_dir, wait_for_deferred_load, wait_for_text  # noqa: E402

BASELINE_ENTRIES = 100
DOMAINS = ["youtube.com", "vimeo.com", "soundcloud.com", "twitch.tv", "dailymotion.com",
           "bandcamp.com", "archive.org", "example.org", "news.example", "talks.example"]
WORDS = ["live", "session", "tutorial", "review", "highlights", "lecture", "podcast", "concert",
         "interview", "trailer", "walkthrough", "recipe", "timelapse", "keynote", "remix"]


def make_archive(count: int, folder: Path, seed: int = 5) -> list[dict]:
    """Entries shaped like the runner's: options, source, chapters on some, one file or two."""
    rng = random.Random(seed)
    now = 1_750_000_000_000
    entries = []
    for index in range(count):
        domain = rng.choice(DOMAINS)
        title = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 8))).capitalize()
        failed = rng.random() < 0.08
        output = folder / f"{title} [{index}].mp4"
        entry = {
            "id": str(uuid.UUID(int=rng.getrandbits(128), version=4)),
            "url": f"https://www.{domain}/watch?v={index:08d}",
            "title": f"{title} {index}",
            "thumbnail": f"https://img.{domain}/vi/{index:08d}/hq.jpg",
            "outputPath": str(output),
            "outputPaths": [str(output)],
            "mediaDurationSeconds": rng.randint(30, 7200),
            "presetId": "default",
            "presetName": "Best Quality",
            "downloadedAt": now - index * 600_000,
            "duration": rng.randint(2_000, 300_000),
            "domain": domain,
            "status": "failed" if failed else "completed",
            "overrides": {"format": "mp4", "origin": "app"},
            "sourceRef": {"creator": f"Channel {index % 300}", "creatorId": f"UC{index % 300:06d}"},
        }
        if failed:
            entry["failReason"] = "Network error while contacting the site. Check your connection and retry."
        else:
            entry["fileSize"] = rng.randint(5_000_000, 900_000_000)
            entry["format"] = "mp4"
        if index % 5 == 0:
            entry["chapters"] = [{"title": "Intro", "startTime": 0, "endTime": 30},
                                 {"title": "Main", "startTime": 30}]
            entry["hasChapters"] = True
        entries.append(entry)
    return entries


OPEN_SCRIPT = """
const done = arguments[arguments.length - 1];
const start = performance.now();
document.querySelector("nav button[aria-label='History']").click();
const wait = () => document.querySelector("[data-entry-id]")
  ? requestAnimationFrame(() => done(performance.now() - start))
  : requestAnimationFrame(wait);
requestAnimationFrame(wait);
"""

LEAVE_SCRIPT = """
const done = arguments[arguments.length - 1];
document.querySelector("nav button[aria-label='Logs']").click();
const wait = () => document.querySelector("[data-entry-id]")
  ? requestAnimationFrame(wait) : done(true);
requestAnimationFrame(wait);
"""

SCROLL_SCRIPT = """
const done = arguments[arguments.length - 1];
const scroller = document.querySelector("[data-testid=history-scroll]");
scroller.scrollTop = 0;
const frames = [];
let last = 0;
const step = (now) => {
  if (last) frames.push(now - last);
  last = now;
  scroller.scrollTop += 300;
  if (frames.length < 180) requestAnimationFrame(step); else done(frames);
};
requestAnimationFrame(step);
"""

# Types into the search box as React sees typing, then waits for the list to change.
SEARCH_SCRIPT = """
const [text, done] = arguments;
const box = document.querySelector("input[aria-label='Search history']");
const shown = () => document.querySelector("[role=toolbar][aria-label=Selection]")?.innerText ?? "";
const before = shown();
const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
const start = performance.now();
setter.call(box, text);
box.dispatchEvent(new Event("input", { bubbles: true }));
const wait = () => shown() !== before
  ? requestAnimationFrame(() => done(performance.now() - start))
  : requestAnimationFrame(wait);
requestAnimationFrame(wait);
"""

FILTER_SCRIPT = """
const [group, chip, done] = arguments;
const shown = () => document.querySelector("[role=toolbar][aria-label=Selection]")?.innerText ?? "";
const before = shown();
const button = [...document.querySelectorAll(`[role=group][aria-label=${group}] button`)]
  .find((b) => b.innerText.trim() === chip);
const start = performance.now();
button.click();
const wait = () => shown() !== before
  ? requestAnimationFrame(() => done(performance.now() - start))
  : requestAnimationFrame(wait);
requestAnimationFrame(wait);
"""

SAVE_SCRIPT = """
const done = arguments[arguments.length - 1];
window.__quorvexState.timeHistorySave().then(done, (e) => done(-1));
"""

ADD_AND_SAVE_SCRIPT = """
const [index, done] = arguments;
const state = window.__quorvexState;
let last = performance.now();
let longest = 0;
let saving = true;
const frame = (now) => {
  longest = Math.max(longest, now - last);
  last = now;
  if (saving) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
state.addHistoryEntry({
  id: `bench-${index}`, url: `https://www.example.org/watch?v=bench${index}`,
  title: `Benchmark entry ${index}`, outputPath: `/tmp/bench-${index}.mp4`,
  downloadedAt: Date.now(), status: "completed", domain: "example.org",
});
// The open screen redraws for the new entry first; the save is timed once that is done and
// before the app's own saver (half a second after the change) starts.
setTimeout(() => state.timeHistorySave().then(
  (ms) => requestAnimationFrame((now) => {
    saving = false;
    done([ms, Math.max(longest, now - last)]);
  }),
  () => done([-1, -1])), 300);
"""

LOADED_SCRIPT = "return window.__quorvexState.loaded()"


def measure(count: int) -> dict[str, float]:
    with Session() as session:
        state = state_dir(session)
        entries = make_archive(count, session.home / "Videos")
        (state / "history.json").write_text(json.dumps(entries, indent=2), encoding="utf-8")
        page = session.launch()
        page.set_script_timeout(120)
        wait_for_text(page, "Quorvex")
        wait_for_deferred_load(page)
        started = time.monotonic()
        while not page.execute_script(LOADED_SCRIPT):
            time.sleep(0.05)
        loaded_after = time.monotonic() - started
        # A user opens the screen some moments after the window shows the archive loaded.
        time.sleep(2)
        figures = {"open (first)": page.execute_async_script(OPEN_SCRIPT)}
        page.execute_async_script(LEAVE_SCRIPT)
        figures["open (again)"] = page.execute_async_script(OPEN_SCRIPT)
        frames = page.execute_async_script(SCROLL_SCRIPT)
        figures["frame median"] = statistics.median(frames)
        figures["frame largest"] = max(frames)
        figures["search"] = page.execute_async_script(SEARCH_SCRIPT, "keynote remix")
        page.execute_async_script(SEARCH_SCRIPT, "")
        figures["filter"] = page.execute_async_script(FILTER_SCRIPT, "Status", "Failed")
        figures["save (first)"] = page.execute_async_script(SAVE_SCRIPT)
        saves = []
        for index in range(3):
            time.sleep(1.5)
            saves.append(page.execute_async_script(ADD_AND_SAVE_SCRIPT, index))
        figures["save"] = statistics.median(save for save, _ in saves)
        figures["save frame"] = statistics.median(frame for _, frame in saves)
        # Beyond the 1.5 s the end-to-end helper waits for the load to begin.
        figures["loaded after"] = loaded_after * 1000
        return figures


TRANSITION_MS = 400
TARGETS = {"open (first)": "again + 50", "open (again)": TRANSITION_MS + 60, "frame median": 16.7,
           "frame largest": 50, "search": 100, "filter": 100, "save (first)": 100, "save": 50,
           "save frame": 50, "loaded after": None}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--entries", type=int, default=50_000)
    options = parser.parse_args()

    runs: dict[int, list[dict[str, float]]] = {options.entries: [], BASELINE_ENTRIES: []}
    for round_number in range(1, options.rounds + 1):
        for count in (BASELINE_ENTRIES, options.entries):
            figures = measure(count)
            runs[count].append(figures)
            shown = ", ".join(f"{name} {value:.1f}" for name, value in figures.items())
            print(f"round {round_number}, {count} entries: {shown}")

    print(f"\nmedians of {options.rounds} rounds, milliseconds")
    print(f"{'':16}{options.entries:>10}{BASELINE_ENTRIES:>10}{'ratio':>8}{'target':>14}")
    for name, target in TARGETS.items():
        big = statistics.median(run[name] for run in runs[options.entries])
        small = statistics.median(run[name] for run in runs[BASELINE_ENTRIES])
        ratio = big / small if small > 0 else float("nan")
        shown = "" if target is None else f"<= {target}"
        print(f"{name:16}{big:10.1f}{small:10.1f}{ratio:8.2f}{shown:>14}")


if __name__ == "__main__":
    main()
