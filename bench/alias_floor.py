#!/usr/bin/python3
"""Alias floor of the speaker's renderer against point sampling and box averaging.

1-bit square waves (bytes 0x0F, so the tone is the bit rate / 8) at 22050 and
9973 bits/s are rendered at 48 kHz; a long FFT with a Kaiser window (beta 24)
finds the strongest component between 20 Hz and 20 kHz that is not a multiple
of the tone, in dB below the fundamental, and the levels of harmonics 3 and 5
against an ideal square wave's (1/3 and 1/5 of the fundamental).

usage: bench/alias_floor.py [BUILD_DIR] [--smoke]     (default: build)

--smoke: a transform of 1.4 s instead of 21.8 s; the figures are printed, the
target is not held (a short transform cannot resolve -90 dB).
"""
import argparse
import os
import subprocess
import sys

import numpy as np

FS = 48000
N = 1 << 20          # 21.8 s of sound in one transform
SMOKE_N = 1 << 16
SKIP = FS            # the first second settles the DC blocker
LOBE = 12            # bins either side of a component: the window's main lobe and more
TARGET_DB = -90.0


def render(bench, rate, method):
    seconds = (SKIP + N) / FS + 0.5
    raw = subprocess.run([bench, "wave", str(rate), str(seconds), method],
                         check=True, capture_output=True).stdout
    x = np.frombuffer(raw, dtype=np.float32).astype(np.float64)
    return x[SKIP:SKIP + N]


def analyse(x, tone):
    N = len(x)
    x = x - x.mean()
    w = np.kaiser(N, 24.0)
    p = np.abs(np.fft.rfft(x * w)) ** 2
    f = np.arange(p.size) * FS / N

    def lobe(freq, width=LOBE):
        c = int(round(freq * N / FS))
        return slice(max(c - width, 0), c + width + 1)

    def energy(freq):
        return p[lobe(freq)].sum()

    fund = energy(tone)
    mask = (f >= 20) & (f <= 20000)
    for h in range(1, int(FS / 2 / tone) + 2):
        mask[lobe(h * tone, 2 * LOBE)] = False  # no sum may reach into a harmonic's lobe
    # A component's strength is its lobe's energy; scan lobe-sized sums.
    sums = np.convolve(p, np.ones(2 * LOBE + 1), mode="same")
    sums[~mask] = 0
    worst = int(np.argmax(sums))
    floor_db = 10 * np.log10(max(sums[worst], 1e-300) / fund)
    h3 = 10 * np.log10(energy(3 * tone) / fund) - 20 * np.log10(1 / 3)
    h5 = 10 * np.log10(energy(5 * tone) / fund) - 20 * np.log10(1 / 5)
    return floor_db, f[worst], h3, h5


def main():
    global N
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    if a.smoke:
        N = SMOKE_N
    build = a.build
    bench = os.path.join(build, "render", "rezu_render_bench")
    if not os.path.exists(bench):
        sys.exit(f"{bench} not found: build the target rezu_render_bench first")
    ok = True
    print(f"{'rate':>6} {'tone Hz':>9} {'method':>6} {'alias floor':>12} {'at Hz':>8} {'H3 err':>8} {'H5 err':>8}")
    for rate in (22050, 9973):
        tone = rate / 8
        for method in ("point", "box", "band"):
            floor_db, at, h3, h5 = analyse(render(bench, rate, method), tone)
            print(f"{rate:>6} {tone:>9.3f} {method:>6} {floor_db:>9.1f} dB {at:>8.0f} {h3:>+7.2f}dB {h5:>+7.2f}dB")
            if method == "band":
                ok &= floor_db <= TARGET_DB and abs(h3) <= 0.5 and abs(h5) <= 0.5
    print(f"renderer (band): alias floor {'at or below' if ok else 'NOT at or below'} {TARGET_DB:.0f} dB "
          f"with harmonics 3 and 5 within 0.5 dB: {'PASS' if ok else 'FAIL'}")
    return 0 if ok or a.smoke else 1


if __name__ == "__main__":
    sys.exit(main())
