#!/usr/bin/python3
"""Word accuracy of one-bit speech: flite speaks ten digit strings, rezu-tool
encodes them at each rate and renders them, pocketsphinx recognises the
original and the renderings.

    /usr/bin/python3 bench/intelligibility.py [--tool build/rezu-tool]
        [--rates 9973,11025,22050] [--encode-args "--method diff1"]

Needs flite, sox, pocketsphinx-en-us and python3-pocketsphinx (Debian).
"""
import argparse
import concurrent.futures
import os
import shlex
import subprocess
import sys
import tempfile

DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
# Ten digit strings, 58 digits in all.
STRINGS = ["4 7 1 9 3 8", "0 2 5 6", "9 9 1 4 2 7 3", "3 0 8 5 1", "6 2 7 7 4 0",
           "1 5 9 3", "8 4 6 0 2 9", "7 3 3 1 5", "2 8 0 6 9 4 1", "5 1 6 8 2 3"]
HERE = os.path.dirname(os.path.abspath(__file__))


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
    grammar = os.path.join(workdir, "digits.gram")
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


def recognise(decoder, wav):
    raw = subprocess.run(["sox", "-D", wav, "-t", "raw", "-r", "16000", "-b", "16", "-c", "1", "-e", "signed", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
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
    ap.add_argument("--keep", help="folder to keep the files in")
    ap.add_argument("--verbose", action="store_true", help="print what was heard")
    a = ap.parse_args()
    rates = [int(r) for r in a.rates.split(",")]
    extra = shlex.split(a.encode_args)
    workdir = a.keep or tempfile.mkdtemp(prefix="rezu-intel-")
    os.makedirs(workdir, exist_ok=True)

    sources = []
    for i, s in enumerate(STRINGS):
        wav = os.path.join(workdir, "digits%d.wav" % i)
        spoken = os.path.join(workdir, "spoken%d.wav" % i)
        run(["flite", "-voice", a.voice, "-t", " ".join(words(s)), "-o", spoken])
        # Some silence around the speech, as a recogniser expects.
        run(["sox", "-D", spoken, wav, "pad", "0.3", "0.3"])
        sources.append(wav)

    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for rate in rates:
            for i, src in enumerate(sources):
                jobs[(rate, i)] = pool.submit(render_one, a.tool, src, rate, extra, workdir, "digits%d" % i)
        renders = {k: f.result() for k, f in jobs.items()}

    decoder = make_decoder(workdir)
    total = sum(len(s.split()) for s in STRINGS)

    def accuracy(files):
        errors = 0
        for i, wav in enumerate(files):
            heard = recognise(decoder, wav)
            errors += edit_distance(words(STRINGS[i]), heard)
            if a.verbose:
                print("    %-40s heard: %s" % (" ".join(words(STRINGS[i])), " ".join(heard)))
        return 100.0 * (total - errors) / total

    print("word accuracy, %d digits in %d strings (flite %s; encode %s)" %
          (total, len(STRINGS), a.voice, " ".join(extra) or "defaults"))
    print("  original (16000/s, no one-bit step): %5.1f%%" % accuracy(sources))
    worst = 100.0
    for rate in rates:
        acc = accuracy([renders[(rate, i)] for i in range(len(sources))])
        target = "  (target 85%)" if rate in (9973, 11025) else ""
        if rate in (9973, 11025):
            worst = min(worst, acc)
        print("  one-bit at %5d/s:                    %5.1f%%%s" % (rate, acc, target))
    if not a.keep:
        subprocess.run(["rm", "-rf", workdir])
    return 0 if worst >= 85.0 else 1


if __name__ == "__main__":
    sys.exit(main())
