#!/usr/bin/python3
"""Speed of rezu-tool render: a 60-second speech record at each rate, rendered
several times; prints the median time and the ratio to real time. Then the
time rezu-tool encode takes on one core to make that record (the default
method), for the record: bench/encode_speed.py has encode's targets.

    /usr/bin/python3 bench/render_speed.py [--tool build/rezu-tool] [--runs 7]
        [--encode-runs 3] [--smoke]

--smoke: 2 s of speech, one run each; the figures are printed, the target
not held.

Target: render at least 500x real time. Needs flite and sox (Debian).
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT = ("The quick brown fox jumps over the lazy dog. Four score and seven years ago. "
        "One two three four five six seven eight nine ten.")


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=os.path.join(HERE, "..", "build", "rezu-tool"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--encode-runs", type=int, default=3, help="0 leaves encode out")
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    if a.smoke:
        a.runs, a.seconds, a.encode_runs = 1, 2.0, 1
    with tempfile.TemporaryDirectory(prefix="rezu-speed-") as d:
        speech = os.path.join(d, "speech.wav")
        long = os.path.join(d, "long.wav")
        run(["flite", "-voice", "kal16", "-t", TEXT, "-o", speech])
        run(["sox", "-D", speech, long, "repeat", "30", "trim", "0", str(a.seconds)])
        worst = None
        print("render of a %.0f s record, median of %d runs:" % (a.seconds, a.runs))
        for rate in (9973, 11025, 22050):
            rec = os.path.join(d, "r%d.rec" % rate)
            out = os.path.join(d, "r%d.wav" % rate)
            run([a.tool, "encode", long, "-o", rec, "--rate", str(rate)])
            times = []
            for _ in range(a.runs):
                t0 = time.perf_counter()
                run([a.tool, "render", rec, "-o", out])
                times.append(time.perf_counter() - t0)
            med = statistics.median(times)
            ratio = a.seconds / med
            worst = ratio if worst is None else min(worst, ratio)
            print("  %5d/s: %7.1f ms, %6.0fx real time" % (rate, med * 1000, ratio))
        print("slowest: %.0fx real time (target 500x): %s" % (worst, "met" if worst >= 500 else "NOT met"))
        if a.encode_runs > 0:
            print("encode of the %.0f s sound (default method, one core), median of %d runs:" %
                  (a.seconds, a.encode_runs))
            for rate in (9973, 11025, 22050):
                rec = os.path.join(d, "e%d.rec" % rate)
                times = []
                for _ in range(a.encode_runs):
                    t0 = time.perf_counter()
                    run([a.tool, "encode", long, "-o", rec, "--rate", str(rate), "-j", "1"])
                    times.append(time.perf_counter() - t0)
                med = statistics.median(times)
                print("  %5d/s: %6.2f s, %5.1fx real time" % (rate, med, a.seconds / med))
        return 0 if worst >= 500 or a.smoke else 1


if __name__ == "__main__":
    sys.exit(main())
