#!/usr/bin/env python3
"""Start-up of the built run module: program start to the first sample bit.

The trace's timeline starts with the program, so the stamp of the first
sample write is the start-up as the program sees it (the probe waits for a
tick, counts one, and every silent trial takes two or three more). Nothing
before that first sound can be heard, so it runs at once: its real time is
measured by bench/desktop.py (exec to the first speaker-on write). Runs at several
rates, idle and with every core busy. Target: median start-up <= 5 ticks.
Exit status 1 when it is missed.

    python3 bench/startup.py [BUILD_DIR] [--runs N] [--smoke]
"""

import collections
import subprocess
import sys

import common

h = common.harness
TICK_MS = h.TICK_S * 1000


def main():
    a = common.arguments(__doc__, lambda p: p.add_argument("--runs", type=int, default=20), smoke={"runs": 4})
    exe = common.use_build(a.build)
    work = h.Workdir()
    ok = True
    try:
        paths = {rate: work.file("s%d.rec" % rate, h.record(rate=str(rate).encode(), samples=b"\x0f" * 64))
                 for rate in (8000, 9973, 22050, 44100)}
        for loaded in (False, True):
            ups, trials = [], collections.Counter()
            with common.Load(loaded, common.load_cores(a)):
                for i in range(a.runs):
                    rate = list(paths)[i % len(paths)]
                    tp = work.trace_path()
                    subprocess.run([exe, paths[rate], "1", "1", "0", h.TOKEN_SHORT], stdin=subprocess.DEVNULL,
                                   env=h.base_env(tp), check=True)
                    t = h.read_trace(tp)
                    ups.append(t.startup_ns() / 1e6)
                    trials[t.trials] += 1
            med = common.median(ups)
            hit = med <= 5 * TICK_MS
            ok &= hit
            print("%-6s start-up on the timeline: median %.1f ms (%.2f ticks)  p99 %.1f ms  max %.1f ms   trials %s  -> %s"
                  % ("loaded" if loaded else "idle", med, med / TICK_MS, common.p99(ups), max(ups),
                     dict(sorted(trials.items())), "ok" if hit else "MISSED (target 5 ticks)"))
    finally:
        work.close()
    return common.status(a, ok)


if __name__ == "__main__":
    sys.exit(main())
