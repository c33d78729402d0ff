#!/usr/bin/env python3
"""Ten runs of the run module at once on a machine whose every core is busy:
does each still play its record at the calibrated rate?

Every round starts ten hosted runs together (tone records at 8000, 9973 and
22050 samples/s in turn, each --seconds long, traced), while a busy loop runs
on every core. For each run the achieved rate is the played bits over the
timeline from the first sample bit to the switch-off; it must lie in the
calibration band E <= 2 x tick x r / 8 < E + 1 with E = floor(2 x rate /
145.6), and the median per rate within 0.1% of the header rate. The wall
time of each run beyond its sound and calibration is printed as well: the
timeline keeps real time as long as each run gets the processor time its
passes need; when the runs and the load together ask for more than the
cores give, the timeline (and with it the sound's pace on a device) falls
behind the wall clock while the rate on the timeline stays exact.
Exit status 1 when a target is missed.

    python3 bench/parallel_load.py [BUILD_DIR] [--rounds N] [--seconds S] [--parallel K] [--load L] [--smoke]

--smoke: one round of three runs of 0.3 s beside one busy loop; the figures
are printed, the targets not held.
"""
import argparse
import math
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "robust"))
import robust_run as rr  # noqa: E402

TICK_S = 65536 / 1193182
RATES = (8000, 9973, 22050)


def in_band(rate, r):
    e = math.floor(2 * rate / 145.6)
    return e <= 2 * TICK_S * r / 8 < e + 1


def played_rate(trace, nbits):
    """Rate of the last nbits sample writes: the player's port read, its bits,
    then the switch-off (a read and a write)."""
    lines = trace.lines
    assert lines[-1][1] == "W" and lines[-2][1] == "R" and lines[-(nbits + 3)][1] == "R", "not a player's trace"
    first = lines[-(nbits + 2)][0]
    off = lines[-1][0]
    return nbits / ((off - first) / 1e9), first / 1e9, off / 1e9


class Load:
    def __init__(self, n):
        self.n = n

    def __enter__(self):
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(self.n)]
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=2.0)
    ap.add_argument("--parallel", type=int, default=10)
    ap.add_argument("--load", type=int, default=os.cpu_count() or 1, help="busy loops (default: one a core)")
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    if a.smoke:
        a.rounds, a.seconds, a.parallel, a.load = 1, 0.3, 3, 1
    exe = os.path.join(os.path.abspath(a.build), "REZU.EXE")
    if not os.path.exists(exe):
        sys.exit("no %s: build first" % exe)
    work = tempfile.mkdtemp(prefix="rezu-parallel-")
    records = {}
    for rate in RATES:
        nbytes = int(rate * a.seconds / 8)
        rec = rr.record(rate=b"%d" % rate, samples=bytes([0x0F]) * nbytes, tail=b"\0\0\0")
        path = os.path.join(work, "tone%d.rec" % rate)
        with open(path, "wb") as f:
            f.write(rec)
        records[rate] = (path, nbytes * 8)

    results = {rate: [] for rate in RATES}
    failures = []
    with Load(a.load):
        for rnd in range(a.rounds):
            runs = []
            for k in range(a.parallel):
                rate = RATES[k % len(RATES)]
                trace = os.path.join(work, "r%d-%d.trace" % (rnd, k))
                env = dict(os.environ, REZU_SPEAKER="trace:" + trace)
                t0 = time.monotonic()
                p = subprocess.Popen([exe, records[rate][0], "1", "1", "0", "RZU"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
                runs.append((rate, trace, p, t0))
            ended = {}

            def wait_for(k, p):
                out, err = p.communicate(timeout=120)
                ended[k] = (time.monotonic(), out, err)

            waiters = [threading.Thread(target=wait_for, args=(k, run[2])) for k, run in enumerate(runs)]
            for w in waiters:
                w.start()
            for w in waiters:
                w.join()
            for k, (rate, trace, p, t0) in enumerate(runs):
                end, out, err = ended[k]
                wall = end - t0
                if p.returncode != 0 or out or err:
                    failures.append("rate %d: status %d, stdout %r, stderr %r" % (rate, p.returncode, out, err))
                    continue
                r, first_s, off_s = played_rate(rr.Trace(trace), records[rate][1])
                # Wall time beyond the timeline's own end (calibration and sound).
                results[rate].append((r, wall - off_s))
                os.unlink(trace)

    ok = not failures
    for f in failures:
        print("FAILED RUN:", f)
    print("%d rounds of %d parallel runs beside %d busy loops on %d cores" % (a.rounds, a.parallel, a.load,
                                                                           os.cpu_count() or 1))
    for rate in RATES:
        rs = [r for r, _ in results[rate]]
        lag = [x * 1000 for _, x in results[rate]]
        if not rs:
            ok = False
            continue
        errs = [(r / rate - 1) * 100 for r in rs]
        band = sum(in_band(rate, r) for r in rs)
        med = statistics.median(errs)
        hit = band == len(rs) and abs(med) <= 0.1
        ok &= hit
        print("%5d/s  runs %2d  rate error median %+.4f%% worst %+.4f%%  in band %d/%d  "
              "wall past the timeline: median %.1f ms max %.1f ms  -> %s"
              % (rate, len(rs), med, max(errs, key=abs), band, len(rs), statistics.median(lag), max(lag),
                 "ok" if hit else "MISSED"))
    for name in os.listdir(work):
        os.unlink(os.path.join(work, name))
    os.rmdir(work)
    return 0 if ok or a.smoke else 1


if __name__ == "__main__":
    sys.exit(main())
