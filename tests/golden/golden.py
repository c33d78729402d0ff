"""Golden runs: the trace and the WAV of fixed records, speed ratios,
repetitions and pauses, compared byte for byte (by SHA-256) with the digests
in golden.txt. Those were made by the program whose passes spun against the
real clock; the stamps must not depend on how the host waits.

    golden.py check PROGRAM       compare (exit 1 on a difference)
    golden.py write PROGRAM       write golden.txt anew from PROGRAM
"""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(TOP, "tests", "blackbox"))
import rezu_harness as h  # noqa: E402

GOLDEN = os.path.join(HERE, "golden.txt")


def records():
    tone = bytes([0x0F])
    speech = open(os.path.join(TOP, "examples", "hello.rec"), "rb").read()
    noise = bytes((i * 2654435761 >> 13) & 0xFF for i in range(3000))
    return {
        "hello": speech,
        "tone8000": h.record(rate=b"8000", samples=tone * 1000),
        "tone11025": h.record(rate=b"11025", samples=tone * 1400),
        "tone22050": h.record(rate=b"22050", samples=tone * 2800),
        "tone44100": h.record(rate=b"44100", samples=tone * 5500),
        "noise9973": h.record(rate=b"9973.6", reps=b"   2", pause=b"  120", samples=noise),
        "slow500": h.record(rate=b"500", samples=noise[:200]),
        "rate0": h.record(rate=b"0", reps=b"   1", samples=noise[:300]),
        "empty": h.record(rate=b"9973.6", samples=b""),
    }


# name, record, ratio, repetitions, pause
CASES = [
    ("hello", "hello", "1", "1", "0"),
    ("hello-ratio2", "hello", "2", "1", "0"),
    ("hello-ratio0.5", "hello", "0.5", "1", "0"),
    ("hello-reps3-pause250", "hello", "1", "3", "250"),
    ("tone8000", "tone8000", "1", "1", "0"),
    ("tone11025-ratio1.5", "tone11025", "1.5", "2", "40"),
    ("tone22050", "tone22050", "1", "1", "0"),
    ("tone44100-ratio3", "tone44100", "3", "1", "0"),
    ("noise9973-header-reps", "noise9973", "1", "1", "0"),
    ("noise9973-pause70000", "noise9973", "1", "1", "70000"),
    ("slow500", "slow500", "1", "1", "0"),
    ("rate0", "rate0", "1", "1", "0"),
    ("empty", "empty", "1", "1", "0"),
    ("hello-negative-reps", "hello", "1", "-2", "0"),
]


def run_all(program):
    work = tempfile.mkdtemp(prefix="rezu-golden-")
    try:
        exe = os.path.join(work, "REZU.EXE")
        shutil.copy(program, exe)
        recs = records()
        for name, data in recs.items():
            with open(os.path.join(work, name + ".rec"), "wb") as f:
                f.write(data)
        out = {}
        for name, rec, ratio, reps, pause in CASES:
            tp = os.path.join(work, name + ".trace")
            wp = os.path.join(work, name + ".wav")
            env = dict(os.environ, REZU_SPEAKER="trace:%s,wav:%s" % (tp, wp))
            env.pop("REZU_SPEAKER_TONE", None)
            env.pop("REZU_MEMORY", None)
            subprocess.run([exe, os.path.join(work, rec + ".rec"), ratio, reps, pause, h.TOKEN_LONG],
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=300)
            for kind, path in (("trace", tp), ("wav", wp)):
                with open(path, "rb") as f:
                    out["%s.%s" % (name, kind)] = hashlib.sha256(f.read()).hexdigest()
        return out
    finally:
        shutil.rmtree(work)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("check", "write"):
        sys.exit(__doc__)
    got = run_all(sys.argv[2])
    if sys.argv[1] == "write":
        with open(GOLDEN, "w") as f:
            for k in sorted(got):
                f.write("%s %s\n" % (got[k], k))
        print("wrote %d digests" % len(got))
        return
    want = {}
    with open(GOLDEN) as f:
        for line in f:
            digest, key = line.split()
            want[key] = digest
    bad = [k for k in sorted(want) if got.get(k) != want[k]]
    for k in bad:
        print("differs: %s" % k)
    print("golden: %d of %d outputs identical" % (len(want) - len(bad), len(want)))
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
