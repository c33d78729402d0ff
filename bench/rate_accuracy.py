#!/usr/bin/env python3
"""Achieved sample rate, start-up and calibration trials of the built run
module, idle and with every core busy.

Tone records (bytes 0Fh) at 8000, 9973, 11025, 22050 and 44100 samples/s, ten
runs each. The rate is measured twice: from the trace's timeline stamps, and
from the wall clock (the trace reaches its file at every tick; the samples
written so far are fitted against the time they appear). Each trace rate is
checked against the calibration band E <= 2 x tick x r / 8 < E + 1, E =
floor(2 x rate / 145.6), and the medians against the header rate (0.1%; the
wall clock's only when idle, since its observer shares the loaded cores). Start-up is the
timeline stamp of the first sample bit (the timeline starts with the
program); its median must be at most 5 ticks. Trials are the trace's blocks
of silent writes ended by a switch-off. Then speed ratios 2 and 0.5.
Exit status 1 when a target is missed.

    python3 bench/rate_accuracy.py [BUILD_DIR] [--runs N] [--seconds S] [--smoke]
"""

import collections
import math
import os
import subprocess
import sys
import time

import common

h = common.harness
RATES = [8000, 9973, 11025, 22050, 44100]
TICK_NS = h.TICK_S * 1e9


def in_band(rate, r):
    e = math.floor(2 * rate / 145.6)
    x = 2 * h.TICK_S * r / 8
    return e <= x < e + 1


def one_run(work, exe, rate, seconds, ratio="1"):
    rec = h.record(rate=str(rate).encode(), samples=bytes([0x0F]) * int(rate * seconds / 8))
    path = work.file("tone%d.rec" % rate, rec)
    tp = work.trace_path()
    env = h.base_env(tp)
    points = []  # (wall, whole lines in the file)
    lines = 0
    t0 = time.monotonic()
    p = subprocess.Popen([exe, path, ratio, "1", "0", h.TOKEN_SHORT], stdin=subprocess.DEVNULL, env=env)
    f = None
    while True:
        done = p.poll() is not None
        if f is None and os.path.exists(tp):
            f = open(tp, "rb")
        if f is not None:
            chunk = f.read()
            if chunk:
                n = chunk.count(b"\n")
                if n:
                    lines += n
                    points.append((time.monotonic(), lines))
        if done:
            break
        time.sleep(0.0005)
    if f:
        f.close()
    wall_total = time.monotonic() - t0
    t = h.read_trace(tp)
    os.unlink(tp)
    # Line index of the player's port read: every line before it is calibration.
    player_line = t.events.index((t.player["t"], "R", t.player["read"]), 2 * t.trials)
    n_samples = len(t.samples())
    fit = [(w, n - player_line - 1) for w, n in points if 0 < n - player_line - 1 < n_samples]
    # Leave out the first and last tenth: the fit wants steady playback.
    if len(fit) > 4:
        cut = max(1, len(fit) // 10)
        fit = fit[cut:-cut]
    wall_rate = None
    if len(fit) >= 3:
        mw = sum(w for w, _ in fit) / len(fit)
        mn = sum(n for _, n in fit) / len(fit)
        den = sum((w - mw) ** 2 for w, _ in fit)
        if den > 0:
            wall_rate = sum((w - mw) * (n - mn) for w, n in fit) / den
    return {
        "trace_rate": t.achieved_rate(),
        "wall_rate": wall_rate,
        "startup_ms": t.startup_ns() / 1e6,
        "trials": t.trials,
        "wall_s": wall_total,
        "rc": p.returncode,
    }


def pct(x, ref):
    return (x / ref - 1) * 100


def main():
    def extra(p):
        p.add_argument("--runs", type=int, default=10)
        p.add_argument("--seconds", type=float, default=1.5, help="length of each tone record")
    a = common.arguments(__doc__, extra, smoke={"runs": 1, "seconds": 0.3})
    exe = common.use_build(a.build)
    work = h.Workdir()
    ok = True
    try:
        for loaded in (False, True):
            cond = "loaded" if loaded else "idle"
            startups, trials = [], collections.Counter()
            with common.Load(loaded, common.load_cores(a)):
                for rate in RATES:
                    runs = [one_run(work, exe, rate, a.seconds) for _ in range(a.runs)]
                    tr = [r["trace_rate"] for r in runs]
                    wr = [r["wall_rate"] for r in runs if r["wall_rate"]]
                    band_t = sum(in_band(rate, r) for r in tr)
                    band_w = sum(in_band(rate, r) for r in wr)
                    med_t, med_w = common.median(tr), common.median(wr) if wr else float("nan")
                    # The wall clock is read by an observer that shares the loaded
                    # cores, so only its idle median is held to the target.
                    hit = band_t == len(tr) and abs(pct(med_t, rate)) <= 0.1 and (
                        loaded or abs(pct(med_w, rate)) <= 0.1)
                    ok &= hit and all(r["rc"] == 0 for r in runs)
                    startups += [r["startup_ms"] for r in runs]
                    trials.update(r["trials"] for r in runs)
                    print("%-6s %5d/s  trace: median %+.4f%% worst %+.4f%% in band %d/%d   wall: median %+.4f%% "
                          "spread %+.3f..%+.3f%% in band %d/%d   start-up median %.1f ms   trials %s  -> %s"
                          % (cond, rate, pct(med_t, rate), max((pct(x, rate) for x in tr), key=abs), band_t,
                             len(tr), pct(med_w, rate), min(pct(x, rate) for x in wr),
                             max(pct(x, rate) for x in wr), band_w, len(wr),
                             common.median([r["startup_ms"] for r in runs]),
                             dict(sorted(collections.Counter(r["trials"] for r in runs).items())),
                             "ok" if hit else "MISSED"))
            med_s = common.median(startups)
            hit = med_s <= 5 * TICK_NS / 1e6
            ok &= hit
            print("%-6s start-up to the first sample bit: median %.1f ms (%.2f ticks), p99 %.1f ms, max %.1f ms; "
                  "trials per run %s  -> %s" % (cond, med_s, med_s / (TICK_NS / 1e6), common.p99(startups),
                                               max(startups), dict(sorted(trials.items())),
                                               "ok" if hit else "MISSED (target 5 ticks)"))
        base = [one_run(work, exe, 9973, a.seconds)["trace_rate"] for _ in range(a.runs)]
        for ratio, want in (("2", 2.0), ("0.5", 1 / 1.5)):
            got = [one_run(work, exe, 9973, a.seconds / want, ratio)["trace_rate"] for _ in range(a.runs)]
            q = common.median(got) / common.median(base)
            hit = abs(q / want - 1) <= 0.01
            ok &= hit
            print("idle   speed ratio %-3s at 9973/s: %.1f/s, %.4f x the ratio-1 rate (expected %.4f)  -> %s"
                  % (ratio, common.median(got), q, want, "ok" if hit else "MISSED"))
    finally:
        work.close()
    return common.status(a, ok)


if __name__ == "__main__":
    sys.exit(main())
