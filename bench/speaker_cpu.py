#!/usr/bin/python3
"""CPU time of the speaker's rendering and output during playback.

Runs build/platform/linux/rezu_speaker_cpu (the outputs fed with the port
writes of a noisy 1-bit record, ticks paced to the real clock) for each set of
outputs, three times, and prints the median share of one core. The `none`
output measures the feeding loop itself; the figure for the outputs is the
difference. The audio output uses SDL's dummy driver (it consumes in real
time), so no sound card is needed.

usage: bench/speaker_cpu.py [BUILD_DIR] [SECONDS] [--smoke]    (defaults: build, 10)

--smoke: 0.2 s a run, once each; the figures are printed, the target not held.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile

TARGET = 0.5  # per cent of one core


def share(bench, outputs, rate, seconds):
    env = dict(os.environ, SDL_AUDIODRIVER="dummy")
    text = subprocess.run([bench, outputs, str(rate), str(seconds)], env=env, check=True,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
    return float(re.search(r"([0-9.]+) % of one core", text).group(1))


def main():
    smoke = "--smoke" in sys.argv[1:]
    args = [x for x in sys.argv[1:] if x != "--smoke"]
    build = args[0] if args else "build"
    seconds = 0.2 if smoke else float(args[1]) if len(args) > 1 else 10
    repeats = 1 if smoke else 3
    bench = os.path.join(build, "platform", "linux", "rezu_speaker_cpu")
    if not os.path.exists(bench):
        sys.exit(f"{bench} not found: build the target rezu_speaker_cpu first")
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "out.wav")
        for rate in (22050, 44100):
            base = statistics.median(share(bench, "none", rate, seconds) for _ in range(repeats))
            print(f"{rate} bits/s: feeding loop alone (none) {base:.3f} % of one core")
            for outputs in (f"wav:{wav}", "audio", f"audio,wav:{wav}"):
                gross = statistics.median(share(bench, outputs, rate, seconds) for _ in range(repeats))
                net = gross - base
                ok &= net < TARGET
                print(f"{rate} bits/s: {outputs.replace(wav, 'FILE'):<16} {gross:.3f} % gross, "
                      f"{net:.3f} % for rendering and output (target < {TARGET} %)")
    print("PASS" if ok else "FAIL")
    return 0 if ok or smoke else 1


if __name__ == "__main__":
    sys.exit(main())
