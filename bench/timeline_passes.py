#!/usr/bin/env python3
"""The timeline's pace against the monotonic clock: the real length of every
100 ms of timeline over 10 s, passed in holds of a bit's loop count as the
player passes it, idle and with every core busy, and the processor time that
costs. Target: median within 0.1% of 100 ms in both. Exit status 1 when a
target is missed.

    python3 bench/timeline_passes.py [BUILD_DIR] [--seconds S] [--smoke]   (default: build)
"""

import os
import subprocess
import sys

import common


def main():
    a = common.arguments(__doc__, lambda p: p.add_argument("--seconds", type=float, default=10.0),
                         smoke={"seconds": 0.5})
    prog = os.path.join(a.build, "bench", "timeline_passes")
    if not os.path.exists(prog):
        sys.exit("no %s: build the target timeline_passes first" % prog)
    ok = True
    for loaded in (False, True):
        with common.Load(loaded, common.load_cores(a)):
            out = subprocess.run([prog, str(a.seconds)], capture_output=True, text=True, check=True).stdout
        fig = dict(kv.split("=") for kv in out.split())
        err = float(fig["median_error_pct"])
        hit = abs(err) <= 0.1
        ok &= hit
        print("%-6s median %s ms  p99 %s ms  max %s ms  (nominal %s)  median error %+.4f%%  blocks within 1%%: %s"
              "  real %s s for %s s of timeline  CPU %.3f%% of a core  stalls %s ms  -> %s"
              % ("loaded" if loaded else "idle", fig["median_ms"], fig["p99_ms"], fig["max_ms"], fig["nominal_ms"], err,
                 fig["within_1pct"], fig["real_s"], fig["timeline_s"], 100 * float(fig["cpu_per_s"]),
                 fig["stalled_ms"], "ok" if hit else "MISSED (target 0.1%)"))
    return common.status(a, ok)


if __name__ == "__main__":
    sys.exit(main())
