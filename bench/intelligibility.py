#!/usr/bin/python3
"""Word accuracy of one-bit speech: flite speaks digit strings, rezu-tool
encodes them at each rate and renders them, pocketsphinx recognises the
original and the renderings.

    /usr/bin/python3 bench/intelligibility.py [--tool build/rezu-tool]
        [--rates 9973,11025,22050] [--encode-args "--method diff1"]
        [--strings 300]

The strings are the same on every run: ten fixed ones, then more drawn from
a seeded generator. With 300 strings (~1650 words) one word is 0.06 points
and the spread from chance (binomial, near 80%) is about 1 point, so a
difference of 3 points between two encoders means something; with ten
strings (56 words) it was noise. Each file gets a fresh decoder, so no
result depends on the order the files are heard in. Exit status 1 when a
target is missed.

Needs flite, sox, pocketsphinx-en-us and python3-pocketsphinx (Debian).
"""
import argparse
import concurrent.futures
import os
import random
import shlex
import subprocess
import sys
import tempfile

DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
# The first ten digit strings; the rest come from strings().
FIXED = ["4 7 1 9 3 8", "0 2 5 6", "9 9 1 4 2 7 3", "3 0 8 5 1", "6 2 7 7 4 0",
           "1 5 9 3", "8 4 6 0 2 9", "7 3 3 1 5", "2 8 0 6 9 4 1", "5 1 6 8 2 3"]
TARGETS = {9973: 85.0, 11025: 85.0}
HERE = os.path.dirname(os.path.abspath(__file__))


def strings(n):
    rnd = random.Random(20261220)
    out = FIXED[:n]
    while len(out) < n:
        out.append(" ".join(str(rnd.randrange(10)) for _ in range(rnd.randint(3, 8))))
    return out


def words(s):
    return [DIGITS[int(c)] for c in s.split()]


def edit_distance(ref, hyp):
    d = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, d[0] = d[0], i
        for j, h in enumerate(hyp, 1):
            cur = min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
            prev, d[j] = d[j], cur
    return d[len(hyp)]


def make_decoder(workdir):
    from pocketsphinx import Decoder, get_model_path
    grammar = os.path.join(workdir, "digits-%d.gram" % os.getpid())
    with open(grammar, "w") as f:
        f.write("#JSGF V1.0;\ngrammar digits;\npublic <s> = ( %s )* ;\n" % " | ".join(DIGITS))
    model = get_model_path()
    c = Decoder.default_config()
    c.set_string("-hmm", os.path.join(model, "en-us"))
    c.set_string("-dict", os.path.join(model, "cmudict-en-us.dict"))
    c.set_string("-jsgf", grammar)
    c.set_float("-wip", 0.01)
    c.set_boolean("-dither", True)
    c.set_int("-seed", 1)
    c.set_string("-logfn", "/dev/null")
    return Decoder(c)


_workdir = None


def start_worker(workdir):
    global _workdir
    _workdir = workdir


def recognise(wav):
    # A fresh decoder for each file: its running cepstral mean and its dither
    # would otherwise carry over, and a file's result would depend on which
    # files the same worker heard before it.
    raw = subprocess.run(["sox", "-D", wav, "-t", "raw", "-r", "16000", "-b", "16", "-c", "1", "-e", "signed", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    decoder = make_decoder(_workdir)
    decoder.start_utt()
    decoder.process_raw(raw, False, True)
    decoder.end_utt()
    h = decoder.hyp()
    return h.hypstr.split() if h else []


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)


def render_one(tool, src, rate, extra, workdir, name):
    rec = os.path.join(workdir, "%s-%s.rec" % (name, rate))
    out = os.path.join(workdir, "%s-%s.wav" % (name, rate))
    run([tool, "encode", src, "-o", rec, "--rate", str(rate)] + extra)
    run([tool, "render", rec, "-o", out, "--once"])
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=os.path.join(HERE, "..", "build", "rezu-tool"))
    ap.add_argument("--rates", default="9973,11025,22050")
    ap.add_argument("--encode-args", default="", help="extra options for rezu-tool encode")
    ap.add_argument("--voice", default="kal16")
    ap.add_argument("--strings", type=int, default=300, help="how many digit strings (the first ten are fixed)")
    ap.add_argument("--keep", help="folder to keep the files in")
    ap.add_argument("--verbose", action="store_true", help="print what was heard")
    a = ap.parse_args()
    rates = [int(r) for r in a.rates.split(",")]
    extra = shlex.split(a.encode_args)
    texts = strings(a.strings)
    workdir = a.keep or tempfile.mkdtemp(prefix="rezu-intel-")
    os.makedirs(workdir, exist_ok=True)
    workers = os.cpu_count() or 1

    def speak(i):
        wav = os.path.join(workdir, "digits%d.wav" % i)
        spoken = os.path.join(workdir, "spoken%d.wav" % i)
        run(["flite", "-voice", a.voice, "-t", " ".join(words(texts[i])), "-o", spoken])
        # Some silence around the speech, as a recogniser expects.
        run(["sox", "-D", spoken, wav, "pad", "0.3", "0.3"])
        return wav

    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        sources = list(pool.map(speak, range(len(texts))))
        jobs = {}
        for rate in rates:
            for i, src in enumerate(sources):
                jobs[(rate, i)] = pool.submit(render_one, a.tool, src, rate, extra, workdir, "digits%d" % i)
        renders = {k: f.result() for k, f in jobs.items()}

    sets = [("original", sources)] + [(rate, [renders[(rate, i)] for i in range(len(sources))]) for rate in rates]
    with concurrent.futures.ProcessPoolExecutor(max_workers=workers, initializer=start_worker,
                                                initargs=(workdir,)) as pool:
        heard = {name: list(pool.map(recognise, files, chunksize=4)) for name, files in sets}

    total = sum(len(s.split()) for s in texts)

    def score(name):
        errors = 0
        for i, h in enumerate(heard[name]):
            errors += edit_distance(words(texts[i]), h)
            if a.verbose:
                print("    %-50s heard: %s" % (" ".join(words(texts[i])), " ".join(h)))
        return total - errors, 100.0 * (total - errors) / total

    print("word accuracy, %d digits in %d strings (flite %s; encode %s)" %
          (total, len(texts), a.voice, " ".join(extra) or "defaults"))
    right, acc = score("original")
    print("  original (16000/s, no one-bit step): %5.1f%%  (%d of %d words)" % (acc, right, total))
    missed = False
    for rate in rates:
        right, acc = score(rate)
        target = ""
        if rate in TARGETS:
            target = "  target %.0f%%" % TARGETS[rate]
            if acc < TARGETS[rate]:
                missed = True
                target += " MISSED"
        print("  one-bit at %5d/s:                    %5.1f%%  (%d of %d words)%s" % (rate, acc, right, total, target))
    if not a.keep:
        subprocess.run(["rm", "-rf", workdir])
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
