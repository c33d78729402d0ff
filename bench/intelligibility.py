#!/usr/bin/python3
"""Word accuracy of one-bit speech, for several voices and two kinds of
material. flite and espeak-ng speak digit strings and sentences; rezu-tool
encodes them at each rate and renders them; pocketsphinx recognises the
original, the same sound band-limited to each rate (PCM: what the rate
itself allows), and the renderings.

    /usr/bin/python3 bench/intelligibility.py [--tool build/rezu-tool]
        [--methods mel,loud] [--encode-args "..."] [--rates 8000,9973,11025,22050]
        [--voices kal16,slt,awb,rms,en-us+klatt,en-us] [--strings 300]
        [--sentences 100] [--quick] [--smoke] [--workers 8] [--cache DIR]
        [--conditions clean,pink70,...|real|all]

A method may carry its own encode options after a slash, as a column of its
own: "mellift,mellift/--gate off".

Real recordings are never digital silence: --conditions adds sounds made
from the same speech (normalised to -3 dBFS peak, written as 16-bit PCM):
pink noise floors at -70, -60, -50 and -40 dBFS peak, white noise at 20 dB
SNR, brown noise with 50/100/150 Hz hum, a -30 dBFS recording with +-1 LSB
dither, and a DC offset. Each is a row of its own with its PCM columns. Every
cell also gives the pause contrast: the rendering's level in the source's
silent frames against its speech frames, in dB, on average over the files
(PCM: what the noisy sound itself has there).

Digit strings are decoded with a grammar of the ten digits in any order.
Sentences are decoded twice: with a loop over their own vocabulary in any
order ("loop"), and with the stock English trigram model and its whole
dictionary ("trigram"), which is what free speech meets. The material is
the same on every run: seeded generators, so every cell of a voice has the
same words. With 300 strings (~1650 words) one word is 0.06 points and the
spread from chance is about 1 point; with 100 sentences (~850 words) about
1.5 points. Each file gets a fresh decoder, so no result depends on the
order the files are heard in.

What each file was heard as is kept in the cache folder: the original's and
PCM's for good, the renderings' for the tool binary that made them, so a
run after a rebuild hears only the new renderings. Exit status 1 when the first method misses a
target.

Needs flite, espeak-ng, sox, pocketsphinx-en-us and python3-pocketsphinx
(Debian).
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

import wave

HERE = os.path.dirname(os.path.abspath(__file__))
DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
# The first ten digit strings; the rest come from digit_strings().
FIXED = ["4 7 1 9 3 8", "0 2 5 6", "9 9 1 4 2 7 3", "3 0 8 5 1", "6 2 7 7 4 0",
         "1 5 9 3", "8 4 6 0 2 9", "7 3 3 1 5", "2 8 0 6 9 4 1", "5 1 6 8 2 3"]
FLITE = ["kal16", "slt", "awb", "rms"]
ESPEAK = ["en-us+klatt", "en-us"]
RATES = [8000, 9973, 11025, 22050]

# Plain sentences: who, did what, to what, when or where.
SUBJECTS = ["the old man", "my sister", "a young girl", "the doctor", "our teacher", "the little dog",
            "his brother", "the farmer", "a tall woman", "the children", "my father", "the new driver"]
VERBS = ["opened", "painted", "found", "carried", "cleaned", "sold", "bought", "washed", "lost",
         "wanted", "moved", "fixed"]
OBJECTS = ["the red door", "a small box", "the green car", "her old coat", "the kitchen window",
           "a heavy bag", "the big table", "some fresh bread", "the blue boat", "a new house",
           "the broken chair", "two black shoes"]
TAILS = ["this morning", "last night", "in the garden", "before dinner", "after school",
         "near the river", "on sunday", "at the station", "every day", "with great care",
         "for an hour", "in the rain"]

# The targets, (material, rate) -> {voice: word accuracy %}.
TARGETS = {
    ("digits", 11025): {v: 85.0 for v in FLITE + ESPEAK},
    ("trigram", 11025): {v: 40.0 for v in FLITE + ["en-us+klatt"]},
    ("trigram", 22050): dict({v: 50.0 for v in FLITE + ESPEAK}, kal16=70.0),
}


# Real-recording conditions: name -> (what it is, the noise made for it).
CONDITIONS = {
    "clean": "the synthetic speech as it comes (digital-zero pauses)",
    "pink70": "pink noise at -70 dBFS peak",
    "pink60": "pink noise at -60 dBFS peak",
    "pink50": "pink noise at -50 dBFS peak",
    "pink40": "pink noise at -40 dBFS peak",
    "white20": "white noise at 20 dB SNR (against the speech frames' level)",
    "hum": "brown noise at -45 dBFS peak, hum at 50 Hz -35, 100 Hz -41, 150 Hz -47 dBFS peak",
    "quiet30": "the speech at -30 dBFS peak, +-1 LSB triangular dither",
    "dc": "a DC offset of +0.1 (-20 dBFS)",
}
REAL = [c for c in CONDITIONS if c != "clean"]


def read_wav(path):
    import numpy as np
    with wave.open(path, "rb") as w:
        assert w.getsampwidth() == 2
        rate, n, ch = w.getframerate(), w.getnframes(), w.getnchannels()
        x = np.frombuffer(w.readframes(n), dtype="<i2").astype(np.float64) / 32768.0
    return x.reshape(-1, ch).mean(axis=1), rate


def write_wav(path, x, rate):
    import numpy as np
    q = np.clip(np.round(x * 32768.0), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(q.tobytes())


def coloured(rnd, n, power):
    """Noise whose power falls as 1/f^power (0 white, 1 pink, 2 brown), peak 1."""
    import numpy as np
    spectrum = np.fft.rfft(rnd.standard_normal(n))
    f = np.arange(len(spectrum), dtype=np.float64)
    f[0] = 1.0
    spectrum /= f ** (power / 2.0)
    spectrum[0] = 0
    y = np.fft.irfft(spectrum, n)
    return y / np.max(np.abs(y))


def frame_powers(x, rate):
    hop = int(rate * 0.02)
    k = len(x) // hop
    f = x[:k * hop].reshape(k, hop)
    f = f - f.mean(axis=1, keepdims=True)  # a held level is silence, whatever its sign
    return (f * f).mean(axis=1)


def speech_frames(clean, rate):
    """Of the clean speech's 20 ms frames: silent ones (all-but-zero, 60 ms from
    any sound) and speech ones (within 20 dB of the loudest)."""
    p = frame_powers(clean, rate)
    top = p.max() if len(p) else 0.0
    quiet = p <= top * 1e-7
    silent = quiet.copy()
    for d in (1, 2, 3):
        silent[d:] &= quiet[:-d]
        silent[:-d] &= quiet[d:]
    return silent, p >= top * 1e-2


def make_condition(clean_path, cond, seed, path):
    import numpy as np
    x, rate = read_wav(clean_path)
    x = x * (10 ** (-3 / 20) / np.max(np.abs(x)))
    rnd = np.random.default_rng(seed)
    n = len(x)
    if cond.startswith("pink"):
        x = x + coloured(rnd, n, 1) * 10 ** (-int(cond[4:]) / 20)
    elif cond == "white20":
        p = frame_powers(x, rate)
        level = p[p >= p.max() * 1e-4].mean()
        x = x + rnd.standard_normal(n) * np.sqrt(level / 100)
    elif cond == "hum":
        t = np.arange(n) / rate
        x = x + coloured(rnd, n, 2) * 10 ** (-45 / 20)
        for f, db in ((50, -35), (100, -41), (150, -47)):
            x = x + np.sin(2 * np.pi * f * t + rnd.uniform(0, 2 * np.pi)) * 10 ** (db / 20)
    elif cond == "quiet30":
        x = x * 10 ** (-27 / 20) + (rnd.uniform(-0.5, 0.5, n) + rnd.uniform(-0.5, 0.5, n)) / 32768
    elif cond == "dc":
        x = x + 0.1
    write_wav(path, x, rate)


def pause_contrast(clean_path, wav):
    """dB of the rendering's mean power in the source's silent frames over
    that in its speech frames; None when the source has no silent frames."""
    import numpy as np
    clean, rate = read_wav(clean_path)
    silent, loud = speech_frames(clean, rate)
    y, yrate = read_wav(wav)
    p = frame_powers(y, yrate)
    k = min(len(p), len(silent))
    silent, loud, p = silent[:k], loud[:k], p[:k]
    if not silent.any() or not loud.any():
        return None
    s, l = p[silent].mean(), p[loud].mean()
    return 10 * np.log10(max(s, l * 1e-10) / l) if l > 0 else None


def digit_strings(n):
    rnd = random.Random(20261220)
    out = FIXED[:n]
    while len(out) < n:
        out.append(" ".join(DIGITS[rnd.randrange(10)] for _ in range(rnd.randint(3, 8))))
    return [" ".join(DIGITS[int(c)] for c in s.split()) if s[0].isdigit() else s for s in out]


def sentences(n):
    rnd = random.Random(20261221)
    return [" ".join(rnd.choice(part) for part in (SUBJECTS, VERBS, OBJECTS, TAILS)) for _ in range(n)]


def vocabulary():
    return sorted({w for part in (SUBJECTS, VERBS, OBJECTS, TAILS) for p in part for w in p.split()})


def edit_distance(ref, hyp):
    d = list(range(len(hyp) + 1))
    for i, r in enumerate(ref, 1):
        prev, d[0] = d[0], i
        for j, h in enumerate(hyp, 1):
            cur = min(d[j] + 1, d[j - 1] + 1, prev + (r != h))
            prev, d[j] = d[j], cur
    return d[len(hyp)]


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


_workdir = None


def start_worker(workdir):
    global _workdir
    _workdir = workdir


def make_decoder(mode):
    from pocketsphinx import Decoder, get_model_path
    model = get_model_path()
    c = Decoder.default_config()
    c.set_string("-hmm", os.path.join(model, "en-us"))
    c.set_string("-dict", os.path.join(model, "cmudict-en-us.dict"))
    if mode == "trigram":
        c.set_string("-lm", os.path.join(model, "en-us.lm.bin"))
    else:
        words = DIGITS if mode == "digits" else vocabulary()
        grammar = os.path.join(_workdir, "%s-%d.gram" % (mode, os.getpid()))
        with open(grammar, "w") as f:
            f.write("#JSGF V1.0;\ngrammar g;\npublic <s> = ( %s )* ;\n" % " | ".join(words))
        c.set_string("-jsgf", grammar)
    c.set_float("-wip", 0.01)
    c.set_boolean("-dither", True)
    c.set_int("-seed", 1)
    c.set_string("-logfn", "/dev/null")
    return Decoder(c)


def recognise(wav, modes):
    # A fresh decoder for each file: its running cepstral mean and its dither
    # would otherwise carry over, and a file's result would depend on which
    # files the same worker heard before it.
    raw = subprocess.run(["sox", "-D", wav, "-t", "raw", "-r", "16000", "-b", "16", "-c", "1", "-e", "signed", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    out = {}
    for mode in modes:
        decoder = make_decoder(mode)
        decoder.start_utt()
        decoder.process_raw(raw, False, True)
        decoder.end_utt()
        h = decoder.hyp()
        out[mode] = h.hypstr.split() if h else []
    return out


def speak(voice, text, path):
    spoken = path + ".spoken.wav"
    if voice in ESPEAK:
        run(["espeak-ng", "-v", voice, "-w", spoken, text])
    else:
        run(["flite", "-voice", voice, "-t", text, "-o", spoken])
    # Some silence around the speech, as a recogniser expects.
    run(["sox", "-D", spoken, path, "pad", "0.3", "0.3"])
    os.remove(spoken)


def job(tool, voice, text, modes, rate, encode_args, tag, sound="clean", seed=0):
    """Speaks, makes the sound (clean or a real-recording condition), then the
    column (original, PCM at a rate, or one-bit at a rate), recognises it;
    returns what each decoder heard, and the pause contrast as "pause"."""
    base = os.path.join(_workdir, tag)
    clean = base + ".clean.wav"
    speak(voice, text, clean)
    files = [clean]
    if sound == "clean":
        src = clean
    else:
        src = base + ".src.wav"
        make_condition(clean, sound, seed, src)
        files.append(src)
    if encode_args is None and rate is None:
        wav = src
    elif encode_args is None:
        wav = base + ".pcm.wav"
        run(["sox", "-D", src, "-r", str(rate), wav])
        files.append(wav)
    else:
        rec, wav = base + ".rec", base + ".out.wav"
        run(encoder_for(tool, encode_args) + [src, "-o", rec, "--rate", str(rate)] + encode_args)
        run([tool, "render", rec, "-o", wav, "--once"])
        files += [rec, wav]
    try:
        out = recognise(wav, modes)
        out["pause"] = pause_contrast(clean, wav)
        return out
    finally:
        for f in files:
            os.remove(f)


def save(path, cache):
    # A name of its own: two runs sharing a cache folder would otherwise
    # move each other's half-written file, and one of them stop.
    new = "%s.%d.new" % (path, os.getpid())
    with open(new, "w") as f:
        json.dump(cache, f)
    os.replace(new, path)


OFFERED = {}  # tool: the methods its help lists


def encoder_for(tool, encode_args):
    """rezu-tool encode, or for a method the tool no longer offers the
    bench's superseded_encode beside it, which takes the same options."""
    if "--method" not in encode_args:
        return [tool, "encode"]
    if tool not in OFFERED:
        text = subprocess.run([tool, "help", "encode"], capture_output=True, text=True, check=True).stdout
        OFFERED[tool] = re.findall(r"^  (\S+)", text.split("methods (--method M):", 1)[-1], re.M)
    if encode_args[encode_args.index("--method") + 1] in OFFERED[tool]:
        return [tool, "encode"]
    return [superseded_beside(tool)]


def superseded_beside(tool):
    return os.path.join(os.path.dirname(os.path.abspath(tool)), "bench", "superseded_encode")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default=os.path.join(HERE, "..", "build", "rezu-tool"))
    ap.add_argument("--rates", default=",".join(map(str, RATES)))
    ap.add_argument("--methods", default="mellift,melmean,mel",
                    help="encode methods, each a column (comma-separated); METHOD/OPTIONS gives a method options of its own")
    ap.add_argument("--conditions", default="clean",
                    help="sounds, each a row: clean, " + ", ".join(REAL) + "; real: all but clean; all")
    ap.add_argument("--encode-args", default="", help="extra options for rezu-tool encode, for every method")
    ap.add_argument("--voices", default=",".join(FLITE + ESPEAK))
    ap.add_argument("--strings", type=int, default=300, help="digit strings a voice (the first ten are fixed)")
    ap.add_argument("--sentences", type=int, default=100, help="sentences a voice")
    ap.add_argument("--quick", action="store_true", help="60 strings and 25 sentences, for development")
    ap.add_argument("--smoke", action="store_true", help="3 strings and 1 sentence of one voice at one rate, to "
                    "show that the bench runs (targets are not held)")
    ap.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--cache", default=os.path.join(HERE, "..", "build", "intelligibility-cache"),
                    help="folder for the original's and PCM's results")
    ap.add_argument("--verbose", action="store_true", help="print what was heard")
    ap.add_argument("--no-reference", action="store_true",
                    help="leave out the original and PCM columns (they do not depend on the tool: for the "
                    "clean sound the published tables hold them)")
    a = ap.parse_args()
    if a.quick:
        a.strings, a.sentences = 60, 25
    if a.smoke:
        a.strings, a.sentences, a.voices, a.rates = 3, 1, FLITE[0], "11025"
    rates = [int(r) for r in a.rates.split(",")]
    methods = [m for m in a.methods.split(",") if m]
    voices = a.voices.split(",")
    extra = shlex.split(a.encode_args)
    sounds = {"real": REAL, "all": list(CONDITIONS)}.get(a.conditions, a.conditions.split(","))
    for c in sounds:
        if c not in CONDITIONS:
            sys.exit("unknown condition %r (%s)" % (c, ", ".join(CONDITIONS)))

    def encode_options(m):
        name, _, own = m.partition("/")
        return ["--method", name] + shlex.split(own) + extra
    material = {"digits": digit_strings(a.strings), "sentences": sentences(a.sentences)}
    decoders = {"digits": ["digits"], "sentences": ["loop", "trigram"]}
    os.makedirs(a.cache, exist_ok=True)
    cache_file = os.path.join(a.cache, "reference.json")
    cache = {}
    if os.path.exists(cache_file):
        with open(cache_file) as f:
            cache = json.load(f)
    version = {"espeak-ng": subprocess.run(["espeak-ng", "--version"], stdout=subprocess.PIPE, text=True).stdout}

    encoders = [a.tool] + ([superseded_beside(a.tool)] if os.path.exists(superseded_beside(a.tool)) else [])
    hashed = hashlib.sha1()
    for path in encoders:
        with open(path, "rb") as f:
            hashed.update(f.read())
    tool_hash = hashed.hexdigest()

    def key(voice, text, sound, cond, enc):
        # One-bit results are kept for the tool they were made with; clean
        # keeps the keys it had before there were conditions.
        mark = [tool_hash, enc] if enc is not None else None
        what = [voice, text, cond, version, mark] + ([] if sound == "clean" else [sound, 1])
        return hashlib.sha1(json.dumps(what).encode()).hexdigest()

    # A real recording has no digital-zero original: its PCM columns stand in.
    columns = [("original", None, None)] + [("pcm %d" % r, r, None) for r in rates] + \
              [("%s %d" % (m, r), r, encode_options(m)) for m in methods for r in rates]
    if a.no_reference:
        columns = [c for c in columns if c[2] is not None]
    workdir = tempfile.mkdtemp(prefix="rezu-intel-")
    # A copy, so that a build during the run does not reach it.
    tool = os.path.join(workdir, "rezu-tool")
    shutil.copy2(a.tool, tool)
    if len(encoders) > 1:
        os.makedirs(os.path.join(workdir, "bench"))
        shutil.copy2(encoders[1], superseded_beside(tool))
    heard = {}
    n = 0
    with concurrent.futures.ProcessPoolExecutor(max_workers=a.workers, initializer=start_worker,
                                                initargs=(workdir,)) as pool:
        jobs = {}
        for voice in voices:
            for kind, texts in material.items():
                for i, text in enumerate(texts):
                    for sound in sounds:
                        # The same noise for every column of an item.
                        seed = int(hashlib.sha1(json.dumps([voice, kind, i, sound]).encode()).hexdigest()[:8], 16)
                        for cond, rate, enc in columns:
                            if sound != "clean" and cond == "original":
                                continue
                            k = key(voice, text, sound, cond, enc)
                            if k in cache and "pause" in cache[k]:
                                heard[(voice, kind, i, sound, cond)] = cache[k]
                                continue
                            n += 1
                            f = pool.submit(job, tool, voice, text, decoders[kind], rate, enc, "j%d" % n, sound, seed)
                            jobs[f] = (voice, kind, i, sound, cond, k)
        for done, f in enumerate(concurrent.futures.as_completed(jobs), 1):
            if done % max(1, len(jobs) // 20) == 0:
                print("  %d of %d files heard" % (done, len(jobs)), file=sys.stderr, flush=True)
            voice, kind, i, sound, cond, k = jobs[f]
            heard[(voice, kind, i, sound, cond)] = f.result()
            cache[k] = heard[(voice, kind, i, sound, cond)]
            if done % 200 == 0:
                save(cache_file, cache)
    shutil.rmtree(workdir)
    save(cache_file, cache)

    def score(voice, kind, mode, sound, cond):
        texts = material[kind]
        total = sum(len(t.split()) for t in texts)
        errors = 0
        pauses = []
        for i, t in enumerate(texts):
            r = heard[(voice, kind, i, sound, cond)]
            h = r[mode]
            errors += edit_distance(t.split(), h)
            if r.get("pause") is not None:
                pauses.append(r["pause"])
            if a.verbose:
                print("    %-12s %-8s %-8s %-14s %-60s heard: %s" % (voice, mode, sound, cond, t, " ".join(h)))
        pause = sum(pauses) / len(pauses) if pauses else None
        return 100.0 * (total - errors) / total, total, pause

    print("word accuracy %%; encode %s; %d digit strings and %d sentences a voice" %
          (" ".join(extra) or "defaults", a.strings, a.sentences))
    for c in sounds:
        if c != "clean":
            print("  %s: %s" % (c, CONDITIONS[c]))
    missed = []
    for kind, mode in (("digits", "digits"), ("sentences", "loop"), ("sentences", "trigram")):
        if not material[kind]:
            continue
        cols = ["original"] + ["%s %d" % (m, r) for r in rates for m in ["pcm"] + methods]
        if a.no_reference:
            cols = [c for c in cols if c != "original" and not c.startswith("pcm ")]
        print("\n%s, %s decoder (word accuracy %%, [pause contrast dB]):\n" % (kind, mode))
        print("| voice | sound | words | " + " | ".join(c.replace("pcm", "PCM") for c in cols) + " |")
        print("|---" * (len(cols) + 3) + "|")
        for voice in voices:
            for sound in sounds:
                cells = []
                total = 0
                for c in cols:
                    if sound != "clean" and c == "original":
                        cells.append("-")
                        continue
                    acc, total, pause = score(voice, kind, mode, sound, c)
                    cell = "%.1f" % acc
                    if pause is not None:
                        cell += " [%s]" % ("<-90" if pause < -90 else "%.1f" % pause)
                    m, _, r = c.rpartition(" ") if " " in c else (c, "", "")
                    t = TARGETS.get((mode, int(r)), {}).get(voice) if r and sound == "clean" else None
                    if t is not None and m in methods:
                        if acc < t:
                            cell += " (-%.1f)" % (t - acc)
                            if m == methods[0]:
                                missed.append("%s %s %s: %.1f, target %.0f" % (voice, mode, c, acc, t))
                    cells.append(cell)
                print("| %s | %s | %d | %s |" % (voice, sound, total, " | ".join(cells)))
    print("\n(-x): below the target by x points. [c]: the rendering's level in the source's silent frames "
          "against its speech frames.")
    for m in missed:
        print("MISSED " + m)
    return 1 if missed and not a.smoke else 0


if __name__ == "__main__":
    sys.exit(main())
