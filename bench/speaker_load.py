#!/usr/bin/python3
"""Host load never reaches the sound: the same record played idle and with
every core busy gives WAVs whose level changes lie at the same output samples.

Plays a noisy 1-bit record at 9973 bits/s through the run module with
REZU_SPEAKER=wav:...,trace:..., once idle and once while this script keeps
every core busy with its own spinning processes (started and stopped by pid).
Prints, for the loaded run against the idle one: the level changes found in
the WAVs, how many lie on the same output sample, the largest shift in
samples, and the same from the traces' stamps.

usage: bench/speaker_load.py [BUILD_DIR] [SECONDS] [--smoke]    (defaults: build, 4)

--smoke: 0.5 s beside one busy loop; the comparison is printed, not held.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "render"))
from speaker_tools import FS, change_positions, read_trace, read_wav, run  # noqa: E402


def noisy_record(path, rate, seconds):
    rng = np.random.default_rng(1)
    header = bytearray(b" " * 100)
    header[0:6] = f"{rate:<6}".encode()[:6]
    header[40:42] = b"01"
    header[43:47] = b"   1"
    header[48:53] = b"    0"
    # Runs of 1 to 6 equal bits, as one-bit speech has.
    bits = np.repeat(np.arange(int(rate * seconds)) % 2, rng.integers(1, 7, int(rate * seconds)))[: int(rate * seconds)]
    with open(path, "wb") as f:
        f.write(bytes(header) + np.packbits(bits, bitorder="little").tobytes())


def play(exe, rec, tmp, name):
    wav, trace = os.path.join(tmp, name + ".wav"), os.path.join(tmp, name + ".trace")
    p = run(exe, rec, {"REZU_SPEAKER": f"wav:{wav},trace:{trace}"}, timeout=600)
    if p.returncode != 0:
        sys.exit(f"run failed: {p.stderr}")
    y, _, _ = read_wav(wav)
    stamps = np.array([t for t, k, v in read_trace(trace) if k == "W"], dtype=np.float64)
    levels = np.array([(v >> 1) & 1 for _, k, v in read_trace(trace) if k == "W"])
    changes = stamps[1:][np.diff(levels) != 0]
    with open(wav, "rb") as f:
        raw = f.read()
    return change_positions(y), changes * FS / 1e9, raw


def compare(label, a, b):
    wav_a, trace_a, raw_a = a
    wav_b, trace_b, raw_b = b
    if len(wav_a) != len(wav_b) or len(trace_a) != len(trace_b):
        print(f"{label}: different numbers of level changes: WAV {len(wav_a)} / {len(wav_b)}, "
              f"trace {len(trace_a)} / {len(trace_b)}")
        return False
    same = np.sum(np.floor(wav_a + 0.5) == np.floor(wav_b + 0.5))
    shift = np.max(np.abs(wav_a - wav_b))
    tshift = np.max(np.abs(trace_a - trace_b))
    tsame = np.sum(np.floor(trace_a + 0.5) == np.floor(trace_b + 0.5))
    print(f"{label}: {len(wav_a)} level changes; WAV: {same} on the same output sample, largest shift "
          f"{shift:.4f} samples; trace: {tsame} on the same sample, largest shift {tshift:.5f} samples "
          f"({tshift / FS * 1e9:.0f} ns); WAV files {'identical' if raw_a == raw_b else 'differ'}")
    return shift < 0.5 and tshift < 0.5


def main():
    smoke = "--smoke" in sys.argv[1:]
    args = [x for x in sys.argv[1:] if x != "--smoke"]
    build = args[0] if args else "build"
    seconds = 0.5 if smoke else float(args[1]) if len(args) > 1 else 4
    exe = os.path.join(build, "REZU.EXE")
    with tempfile.TemporaryDirectory() as tmp:
        rec = os.path.join(tmp, "noisy.rec")
        noisy_record(rec, 9973, seconds)
        idle = play(exe, rec, tmp, "idle")
        idle2 = play(exe, rec, tmp, "idle2")
        load = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(1 if smoke else os.cpu_count() or 1)]
        try:
            loaded = play(exe, rec, tmp, "loaded")
        finally:
            for p in load:
                p.kill()
            for p in load:
                p.wait()
        ok = compare("idle against idle", idle, idle2)
        ok &= compare(f"idle against {len(load)} busy cores", idle, loaded)
    print("PASS" if ok else "FAIL")
    return 0 if ok or smoke else 1


if __name__ == "__main__":
    sys.exit(main())
