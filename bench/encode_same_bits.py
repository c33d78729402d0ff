#!/usr/bin/python3
"""Whether two rezu-tool builds encode the same records, byte for byte:
every method either lists, at each rate, on each thread count, of a few
sounds. For a change meant to leave the encoder's output as it was. A
method a build's tool no longer offers is encoded by that build's
bench/superseded_encode (beside the tool's folder, or --old-superseded /
--new-superseded), which takes the same options.

    /usr/bin/python3 bench/encode_same_bits.py OLD-REZU-TOOL NEW-REZU-TOOL
        [--rates 8000 11025 22050 44100] [--jobs 1 15] [--long-jobs 1 15]
        [--parallel 4] [--keep DIR] [--smoke]
        [--old-superseded PATH] [--new-superseded PATH]

The sounds: a few seconds of espeak-ng's speech and of flite's, flite's at
48000/s under white noise, one shorter than a frame, a tone with a burst
too loud for its spectrum to be finite, and a long one, espeak-ng's sentences between
pauses of digital silence to 32 s, longer than the frames mel's search
holds at once (26 s), so that its ring is taken round. Each record is also
held to the new build's own on the first thread count: the record must not
depend on the threads. About a minute and a half on 15 cores.

Prints one line for each sound, rate and method, and the count of records
compared; exits 1 if any two differ. Needs espeak-ng, flite and sox
(Debian).
"""
import argparse
import concurrent.futures
import filecmp
import math
import os
import re
import struct
import subprocess
import sys
import tempfile

TEXT = ("The quick brown fox jumps over the lazy dog. Four score and seven years ago. "
        "One two three four five six seven eight nine ten.")


def run(cmd):
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd), p.stderr.decode(errors="replace")))


def methods(tool):
    """The method names `help encode` lists, in its order."""
    text = subprocess.run([tool, "help", "encode"], capture_output=True, text=True, check=True).stdout
    listed = text.split("methods (--method M):", 1)
    if len(listed) < 2:
        sys.exit("%s help encode lists no methods" % tool)
    return re.findall(r"^  (\S+)", listed[1], re.M)


def superseded_methods(encoder):
    """The method names superseded_encode --list gives."""
    return subprocess.run([encoder, "--list"], capture_output=True, text=True, check=True).stdout.split()


def seconds_of(path):
    return float(subprocess.run(["soxi", "-D", path], capture_output=True, text=True, check=True).stdout)


def float_wav(path, rate, samples):
    """A mono WAV of 32-bit floats, which may hold what no file of whole
    numbers can."""
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def make_sounds(d):
    espeak = os.path.join(d, "espeak.wav")
    run(["espeak-ng", "-w", espeak, TEXT])
    flite = os.path.join(d, "flite.wav")
    run(["flite", "-voice", "kal16", "-t", TEXT, "-o", flite])
    # flite's at 48000/s, white noise 20 dB under it.
    speech48, noise, noisy = (os.path.join(d, f) for f in ("flite48.wav", "noise.wav", "noisy48.wav"))
    run(["sox", flite, "-r", "48000", speech48])
    run(["sox", "-n", "-r", "48000", "-c", "1", "-b", "16", noise, "synth", "%.3f" % seconds_of(speech48),
         "whitenoise", "vol", "0.1"])
    run(["sox", "-m", speech48, noise, noisy])
    # Sentences between stretches of digital silence, repeated past 26 s.
    paused, long_sound = os.path.join(d, "paused.wav"), os.path.join(d, "long.wav")
    run(["sox", espeak, paused, "pad", "0.7", "0.7"])
    run(["sox", paused, long_sound, "repeat", str(int(32 / seconds_of(paused)) + 1), "trim", "0", "32"])
    # Shorter than a frame at any rate; and a tone with a burst so loud that
    # its band energies overflow, which mel leaves as shaped made it.
    tiny, burst = os.path.join(d, "tiny.wav"), os.path.join(d, "burst.wav")
    float_wav(tiny, 16000, [0.5 * math.sin(0.3 * i) for i in range(30)])
    float_wav(burst, 16000, [1e30 if 7000 <= i < 7100 else 0.3 * math.sin(2 * math.pi * 440 * i / 16000)
                             for i in range(16000)])
    return [("espeak", espeak, False), ("flite", flite, False), ("noisy", noisy, False), ("tiny", tiny, False),
            ("burst", burst, False), ("long", long_sound, True)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("--rates", type=int, nargs="+", default=[8000, 11025, 22050, 44100])
    ap.add_argument("--jobs", type=int, nargs="+", default=[1, 15])
    ap.add_argument("--long-jobs", type=int, nargs="+", default=[1, 15])
    ap.add_argument("--parallel", type=int, default=4, help="encodes at once (default 4)")
    ap.add_argument("--keep", help="a folder to keep the sounds and records in")
    ap.add_argument("--smoke", action="store_true", help="one rate, two thread counts, no long sound: seconds")
    ap.add_argument("--old-superseded", help="the old build's bench/superseded_encode")
    ap.add_argument("--new-superseded", help="the new build's bench/superseded_encode")
    a = ap.parse_args()
    if a.smoke:
        a.rates, a.jobs = [8000], [1, 2]
    builds = {}  # who: (tool, the methods it lists, its superseded_encode or None)
    for who, tool, given in (("old", a.old, a.old_superseded), ("new", a.new, a.new_superseded)):
        beside = os.path.join(os.path.dirname(os.path.abspath(tool)), "bench", "superseded_encode")
        builds[who] = (tool, methods(tool), given or (beside if os.path.exists(beside) else None))
    names = list(builds["new"][1])
    for who in ("new", "old"):
        if builds[who][2]:
            names += [m for m in superseded_methods(builds[who][2]) if m not in names]
    for who, (tool, listed, superseded) in builds.items():
        missing = [m for m in names if m not in listed]
        if missing and not superseded:
            sys.exit("%s lists no %s, and there is no superseded_encode beside it (--%s-superseded)" %
                     (tool, ", ".join(missing), who))

    def encode(who, *args):
        tool, listed, superseded = builds[who]
        m = args[args.index("-m") + 1]
        return [tool, "encode", *args] if m in listed else [superseded, *args]
    with tempfile.TemporaryDirectory(prefix="rezu-same-bits-") as tmp:
        d = a.keep or tmp
        os.makedirs(d, exist_ok=True)
        sounds = [s for s in make_sounds(d) if not (a.smoke and s[2])]
        runs = {}  # (sound, rate, method): [(jobs, old record, new record)]
        for label, path, long in sounds:
            for rate in a.rates:
                for m in names:
                    runs[label, rate, m] = [
                        (jobs,) + tuple(os.path.join(d, "%s-%d-%s-j%d-%s.rec" % (label, rate, m, jobs, who))
                                        for who in ("old", "new"))
                        for jobs in (a.long_jobs if long else a.jobs)]
        paths = {label: path for label, path, _ in sounds}
        encodes = [encode(who, paths[label], "-o", rec, "-r", str(rate), "-m", m, "-j", str(jobs), "-q")
                   for (label, rate, m), recs in runs.items() for jobs, old, new in recs
                   for who, rec in (("old", old), ("new", new))]
        with concurrent.futures.ThreadPoolExecutor(a.parallel) as pool:
            list(pool.map(run, encodes))
        compared, differ = 0, 0

        def same(x, y):
            nonlocal compared, differ
            equal = filecmp.cmp(x, y, shallow=False)
            compared += 1
            differ += not equal
            return "same" if equal else "DIFFERENT"

        print("old against new on each thread count; new on each against new on the first")
        for (label, rate, m), recs in runs.items():
            first_jobs, _, first = recs[0]
            cells = ["-j %d %s" % (jobs, same(old, new)) for jobs, old, new in recs]
            cells += ["new -j %d = -j %d %s" % (jobs, first_jobs, same(first, new)) for jobs, _, new in recs[1:]]
            print("%-7s %6d/s %-8s %s (%d bytes)" % (label, rate, m, ", ".join(cells), os.path.getsize(first)))
        print("%d pairs of records compared: %s" % (compared, "all the same" if not differ else
                                                    "%d DIFFERENT" % differ))
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
