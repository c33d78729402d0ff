#!/usr/bin/python3
"""Speed and peak memory of rezu-tool encode (the default method, or
--method), on one core and on all of them, beside an older build ("today")
if given (one with --jobs on one core and on all); and whether the records
are byte for byte the same.

    /usr/bin/python3 bench/encode_speed.py [--tool build/rezu-tool]
        [--today OLD-REZU-TOOL] [--method M] [--runs 3] [--long-runs 1] [--jobs N]

Speech is flite's, repeated to 60 s and to 600 s. Each figure is the median
of --runs runs (--long-runs for the 600 s sound): wall seconds, and the
child's peak resident memory. The all-core runs go first, one at a time.
The one-core runs of the short sound then go one at a time too, ours and
the older build's (single-threaded both) in turn, so that each has the
machine's shared cache to itself, as a process on one core of a desktop
would. Those of the long sound go side by side, all the rates at once: one
after the other they would take over an hour, and each process keeps a
core to itself on a machine with more cores than there are of them (but
shares the cache, so they are slower than alone). Records must be the same
on one core and on all; whether they are the older build's is told (since
the passes run over the whole sound, records longer than 26 s differ from
those of builds that searched it block by block).

Targets: every rate faster than real time on one core (11025/s, whose
default search flips runs of bits too, at most 60 s for 60 s); 60 s at
22050/s in at most 30 s on all cores; 600 s at 11025/s in at most 200 MB
(its time on all cores is told: 30 s was the target before the default
searched runs there, and `--effort 2` still meets it). Needs flite and sox
(Debian).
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


def start(cmd):
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE), \
        time.perf_counter()


def finish(proc, t0):
    """Wall seconds and peak memory (MB) of a child started by start()."""
    return finish_all([(proc, t0)])[0]


def finish_all(started):
    """finish() for children running at once, each timed when it ends."""
    ends = {}
    while len(ends) < len(started):
        pid, status, usage = os.wait4(-1, 0)
        ends[pid] = (time.perf_counter(), status, usage)
    out = []
    for proc, t0 in started:
        end, status, usage = ends[proc.pid]
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
        if proc.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(proc.args), err))
        out.append((end - t0, usage.ru_maxrss / 1024.0))
    return out


METHOD = []  # --method M for both builds, if given


def encode_cmd(tool, sound, rec, rate, jobs):
    cmd = [tool, "encode", sound, "-o", rec, "--rate", str(rate)] + METHOD
    return cmd + ["-q", "-j", str(jobs)] if jobs else cmd


def medians(samples):
    return statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=os.path.join(HERE, "..", "build", "rezu-tool"))
    ap.add_argument("--today", help="an older rezu-tool to compare with; one with --jobs is run on one core and "
                    "on all of them")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--long-runs", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--method", help="an encode method for both builds (default: each build's own default, "
                    "whose records then differ where the defaults do)")
    ap.add_argument("--rates", type=int, nargs="+", default=[9973, 11025, 22050, 44100, 48000])
    ap.add_argument("--long-rates", type=int, nargs="+", default=[9973, 11025, 22050, 44100])
    ap.add_argument("--seconds", type=float, nargs=2, default=[60.0, 600.0], metavar=("SHORT", "LONG"))
    ap.add_argument("--long-all-cores-only", action="store_true",
                    help="the long sound on all cores only (the older build takes most of an hour on it)")
    a = ap.parse_args()
    if a.method:
        METHOD.extend(["--method", a.method])
    met = True
    today_jobs = a.today and "--jobs" in subprocess.run([a.today, "encode", "--help"], capture_output=True,
                                                        text=True).stdout
    with tempfile.TemporaryDirectory(prefix="rezu-encode-speed-") as d:
        speech = os.path.join(d, "speech.wav")
        subprocess.run(["flite", "-voice", "kal16", "-t", TEXT, "-o", speech], check=True)
        print("encode (%s), median wall time and peak memory; x: real time over wall time" %
              (a.method or "default method"))
        print("%6s %7s | %-22s | %-22s | %-22s | %-22s | %s" %
              ("sound", "rate", "today (one core)", "today (%d cores)" % a.jobs, "one core", "%d cores" % a.jobs,
               "records"))
        lengths = ((a.seconds[0], a.rates, a.runs), (a.seconds[1], a.long_rates, a.long_runs))
        sounds, recs, many, old_many = {}, {}, {}, {}
        for seconds, rates, runs in lengths:
            sounds[seconds] = os.path.join(d, "s%d.wav" % seconds)
            subprocess.run(["sox", "-D", speech, sounds[seconds], "repeat", str(int(seconds / 7) + 1), "trim", "0",
                            str(seconds)], check=True)
            for rate in rates:
                recs[seconds, rate] = {k: os.path.join(d, "%d-%d-%s.rec" % (seconds, rate, k))
                                       for k in ("today", "today-many", "one", "many")}
                # All-core runs one at a time, the older build's beside ours run by run.
                many[seconds, rate], old_many[seconds, rate] = [], []
                for _ in range(runs):
                    many[seconds, rate].append(finish(*start(encode_cmd(a.tool, sounds[seconds],
                                                                        recs[seconds, rate]["many"], rate, a.jobs))))
                    if today_jobs:
                        old_many[seconds, rate].append(finish(*start(encode_cmd(
                            a.today, sounds[seconds], recs[seconds, rate]["today-many"], rate, a.jobs))))
        for seconds, rates, runs in lengths:
            old = {rate: [] for rate in rates}
            one = {rate: [] for rate in rates}
            if seconds == a.seconds[1] and a.long_all_cores_only:
                runs = 0
            # The short sound's one at a time, as the target means (side by
            # side, ten processes share the one 8 MB cache and its memory);
            # the long sound's side by side.
            alone = seconds == a.seconds[0]
            for _ in range(runs):
                running = []
                for rate in rates:
                    r = recs[seconds, rate]
                    running.append((one[rate], encode_cmd(a.tool, sounds[seconds], r["one"], rate, 1)))
                    if a.today:
                        running.append((old[rate], encode_cmd(a.today, sounds[seconds], r["today"], rate,
                                                              1 if today_jobs else 0)))
                if alone:
                    for into, cmd in running:
                        into.append(finish(*start(cmd)))
                else:
                    for into, got in zip([r[0] for r in running], finish_all([start(r[1]) for r in running])):
                        into.append(got)
            for rate in rates:
                r = recs[seconds, rate]
                cells = []
                for got in (old[rate], old_many.get((seconds, rate)), one[rate], many[seconds, rate]):
                    if not got:
                        cells.append("-")
                        continue
                    wall, mb = medians(got)
                    cells.append("%6.1f s %4.0f MB %5.1fx" % (wall, mb, seconds / wall))
                same = not one[rate] or read(r["one"]) == read(r["many"])
                verdict = "1 = %d cores: %s" % (a.jobs, "same" if same else "DIFFERENT") if one[rate] else ""
                if a.today and old[rate]:
                    # Told, not held: an older build may search otherwise.
                    same_today = read(r["today"]) == read(r["one"])
                    verdict += "; = today: %s" % ("same" if same_today else "different")
                print("%4.0f s %5d/s | %-22s | %-22s | %-22s | %-22s | %s" % (seconds, rate, cells[0], cells[1],
                                                                              cells[2], cells[3], verdict))
                sys.stdout.flush()
                met &= same
                if one[rate] and medians(one[rate])[0] >= seconds:
                    print("  NOT met: slower than real time on one core")
                    met = False
                if seconds == a.seconds[0] and rate == 22050:
                    wall, _ = medians(many[seconds, rate])
                    ok = wall <= seconds / 2
                    print("  %.0f s at 22050/s on %d cores: %.1f s (target %.0f s): %s" %
                          (seconds, a.jobs, wall, seconds / 2, "met" if ok else "NOT met"))
                    met &= ok
                if seconds == a.seconds[1] and rate == 11025:
                    wall, mb = medians(many[seconds, rate])
                    ok = mb <= 200
                    print("  %.0f s at 11025/s on %d cores: %.1f s, %.0f MB (target 200 MB): %s" %
                          (seconds, a.jobs, wall, mb, "met" if ok else "NOT met"))
                    met &= ok
    print("all targets met" if met else "targets NOT met")
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
