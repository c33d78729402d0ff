#!/usr/bin/python3
"""How far mel's search gets at each --effort, and how long it takes on one
thread: the objective it reaches (the sum of the frames' costs, and its share
of the starting bits') and the median wall seconds of the whole encode.

    /usr/bin/python3 bench/search_effort.py [BUILD] [--rates 11025 22050]
        [--seconds 8] [--runs 3] [--efforts 1 2 3 ...] [--smoke]

Speech is flite's (kal16), repeated to --seconds. The program is
BUILD/bench/search_effort (default: build). Needs flite and sox (Debian).
"""
import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT = ("The quick brown fox jumps over the lazy dog. Four score and seven years ago. "
        "One two three four five six seven eight nine ten.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build"))
    ap.add_argument("--rates", type=int, nargs="+", default=[11025, 22050])
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--efforts", type=int, nargs="*", default=[])
    ap.add_argument("--smoke", action="store_true", help="one second at 11025/s, efforts 1 and 2, one run")
    a = ap.parse_args()
    if a.smoke:
        a.rates, a.seconds, a.runs, a.efforts = [11025], 1.0, 1, [1, 2]
    prog = os.path.join(a.build, "bench", "search_effort")
    with tempfile.TemporaryDirectory(prefix="rezu-effort-") as tmp:
        said, sound = os.path.join(tmp, "said.wav"), os.path.join(tmp, "sound.wav")
        subprocess.run(["flite", "-t", TEXT, "-o", said], check=True)
        subprocess.run(["sox", said, sound, "repeat", "20", "trim", "0", str(a.seconds)], check=True)
        for rate in a.rates:
            sys.stdout.flush()
            r = subprocess.run([prog, sound, str(rate), str(a.runs)] + [str(e) for e in a.efforts])
            if r.returncode != 0:
                return r.returncode
            print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
