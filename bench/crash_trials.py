"""Crash-trial benchmark: Quorvex killed with SIGKILL at random moments while it saves, many times.

Runs the trials of e2e/crash_trials.py: the real window saving settings, jobs and history through
its front end's savers, and the headless bridge writing large state files through
write_text_file. After each kill every state file must hold its old or its new content in full,
nothing saved before may be lost, and the next start must remove the temporaries a write left.

Baseline, measured in the same run: the same bridge trials against a plain writer that replaces
each file in place (truncate, then write), as most programs save their files. It shows that the
kills do land inside writes, which the atomic replacement survives and a plain writer does not.

Run with /usr/bin/python3 (Debian's selenium) after scripts/build.sh:
    /usr/bin/python3 bench/crash_trials.py [--trials N] [--kind both|window|bridge] [--seed N]
"""

from __future__ import annotations

import argparse
import json
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))

from bridge import bridge_binary  # noqa: E402
from crash_trials import BridgeTrials, Tally, WindowTrials, kill_hard  # noqa: E402
from harness import Session  # noqa: E402

# The baseline writer: reads "<path>\t<length>" lines and rewrites the file in place with that
# many bytes of JSON, acknowledging each write on stdout.
PLAIN_WRITER = r"""
import json, sys
for line in sys.stdin:
    path, count = line.rstrip("\n").split("\t")
    records = [{"id": f"{count}-{i}", "title": "x" * 180, "n": i} for i in range(int(count))]
    with open(path, "w") as out:
        out.write(json.dumps(records, indent=2))
    print(count, flush=True)
"""


def plain_writer_trials(trials: int, root: Path, rng: random.Random) -> Tally:
    """Bridge-like trials against PLAIN_WRITER: killed at a random moment among its writes."""
    tally = Tally()
    target = root / "plain" / "history.json"
    target.parent.mkdir(parents=True)
    target.write_text("[]")
    for _ in range(trials):
        tally.trials += 1
        writer = subprocess.Popen(
            [sys.executable, "-c", PLAIN_WRITER],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        deadline = time.monotonic() + rng.uniform(0.05, 1.5)
        while time.monotonic() < deadline:
            writer.stdin.write(f"{target}\t{rng.randint(2_000, 12_000)}\n")
            writer.stdin.flush()
            time.sleep(rng.uniform(0.0, 0.05))
        kill_hard(writer.pid)
        writer.wait()
        try:
            json.loads(target.read_text())
        except ValueError:
            tally.note("torn", f"{target.stat().st_size} bytes that do not parse")
            target.write_text("[]")
    return tally


def report(kind: str, tally: Tally, started: float) -> None:
    per_trial = (time.monotonic() - started) / max(tally.trials, 1)
    print(f"{kind}: {tally.line()} ({tally.mid_write} kills left a temporary; {per_trial:.1f} s a trial)")
    for problem in tally.problems[:10]:
        print(f"  {problem}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--trials", type=int, default=1000, help="trials of each kind")
    parser.add_argument("--kind", choices=("both", "window", "bridge"), default="both")
    parser.add_argument("--seed", type=int, default=None)
    options = parser.parse_args()
    seed = options.seed if options.seed is not None else random.randrange(1 << 30)
    print(f"seed {seed}")
    rng = random.Random(seed)
    tallies: list[Tally] = []
    with Session() as session:
        kinds = {
            "window": lambda: WindowTrials(session, rng),
            "bridge": lambda: BridgeTrials(
                bridge_binary(), session.root, session.env["DBUS_SESSION_BUS_ADDRESS"], rng
            ),
        }
        for kind, make in kinds.items():
            if options.kind not in ("both", kind):
                continue
            tally, started, trials = Tally(), time.monotonic(), make()
            for n in range(options.trials):
                trials.run(tally)
                if (n + 1) % 50 == 0:
                    print(f"  {kind}: {tally.line()}", flush=True)
            trials.finish(tally)
            report(kind, tally, started)
            tallies.append(tally)
            if kind != "bridge":
                continue
            with tempfile.TemporaryDirectory(prefix="quorvex-plain-") as root:
                baseline = plain_writer_trials(options.trials, Path(root), rng)
            print(f"baseline, a plain in-place writer killed alike: {baseline.line()}")
            quorvex_rate = tally.torn / max(tally.trials, 1)
            baseline_rate = baseline.torn / max(baseline.trials, 1)
            print(
                f"torn files per bridge trial: quorvex {quorvex_rate:.3f}, "
                f"baseline {baseline_rate:.3f}"
                f" (ratio {quorvex_rate / baseline_rate if baseline_rate else 0:.3f})"
            )
    total = Tally()
    for tally in tallies:
        for field in ("trials", "torn", "lost", "left_over", "mid_write"):
            setattr(total, field, getattr(total, field) + getattr(tally, field))
        total.problems += tally.problems
    print(total.line())
    return 1 if total.problems else 0


if __name__ == "__main__":
    sys.exit(main())
