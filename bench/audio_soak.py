#!/usr/bin/env python3
"""Long playback on an audio device whose clock is not the host's: a tone
record played for some minutes into SDL's disk driver (which takes samples at
its own pace), then the gaps in what the device got are counted. A gap is a
run of silence of 5 ms or more inside the tone: the queue ran dry. Target: no
gap. Exit status 1 when one is found.

    python3 bench/audio_soak.py [BUILD_DIR] [--minutes M] [--smoke]
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

import common

h = common.harness


def main():
    a = common.arguments(__doc__, lambda p: p.add_argument("--minutes", type=float, default=10.0),
                         smoke={"minutes": 0.05})
    exe = common.use_build(a.build)
    seconds = a.minutes * 60
    with tempfile.TemporaryDirectory(prefix="rezu-soak-") as work:
        voice = os.path.join(work, "tone.rec")
        with open(voice, "wb") as f:
            f.write(h.record(rate=b"8000", samples=b"\x0f" * int(seconds * 1000)))
        raw = os.path.join(work, "device.raw")
        env = h.base_env(None, REZU_SPEAKER="audio", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)
        t0 = time.monotonic()
        subprocess.run([exe, voice, "1", "1", "0", h.TOKEN_SHORT], env=env, stdin=subprocess.DEVNULL, check=True)
        wall = time.monotonic() - t0
        z = np.fromfile(raw, dtype="<f4")
    loud = np.abs(z) > 1e-3
    on = np.nonzero(loud)[0]
    body = loud[on[0]:on[-1] + 1]
    # A 1000 Hz tone crosses zero every 0.5 ms; 5 ms of quiet is a gap.
    edges = np.diff(np.concatenate(([1], body.astype(np.int8), [1])))
    starts, ends = np.nonzero(edges == -1)[0], np.nonzero(edges == 1)[0]
    gaps = [(s, e - s) for s, e in zip(starts, ends) if e - s >= 240]
    print("%.1f min of tone in %.1f s: the device took %.1f s of samples; gaps of 5 ms or more: %d%s  -> %s"
          % (a.minutes, wall, len(z) / 48000, len(gaps),
             (" (first at %.1f s, longest %.1f ms)" % (gaps[0][0] / 48000, max(g for _, g in gaps) / 48)) if gaps else "",
             "ok" if not gaps else "MISSED (target: none)"))
    for s0, n in gaps[:12]:
        print("  gap at %7.2f s: %5.1f ms" % (s0 / 48000, n / 48))
    return common.status(a, not gaps)


if __name__ == "__main__":
    sys.exit(main())
