#!/usr/bin/env python3
"""Loop passes against the monotonic clock: the real length of blocks of 1000
passes over 10 s of timeline, idle and with every core busy. Target: median
within 0.1% of 25 us in both. Exit status 1 when a target is missed.

    python3 bench/timeline_passes.py [BUILD_DIR]   (default: build)
"""

import os
import subprocess
import sys

import common


def main():
    a = common.arguments(__doc__, lambda p: p.add_argument("--seconds", type=float, default=10.0))
    prog = os.path.join(a.build, "bench", "timeline_passes")
    if not os.path.exists(prog):
        sys.exit("no %s: build the target timeline_passes first" % prog)
    ok = True
    for loaded in (False, True):
        with common.Load(loaded):
            out = subprocess.run([prog, str(a.seconds)], capture_output=True, text=True, check=True).stdout
        fig = dict(kv.split("=") for kv in out.split())
        err = float(fig["median_error_pct"])
        hit = abs(err) <= 0.1
        ok &= hit
        print("%-6s median %s us  p99 %s us  max %s us  (nominal %s)  median error %+.4f%%  blocks within 0.1%%: %s  real %s s for %s s"
              " of timeline  -> %s" % ("loaded" if loaded else "idle", fig["median_us"], fig["p99_us"],
                                       fig["max_us"], fig["nominal_us"], err, fig["within_0.1pct"], fig["real_s"], fig["timeline_s"],
                                       "ok" if hit else "MISSED (target 0.1%)"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
