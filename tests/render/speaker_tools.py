"""Shared by the speaker's black-box tests and benchmarks: tone records, runs
of the built run module, traces and WAV files read back."""
import os
import subprocess
import wave

import numpy as np

FS = 48000


def tone_record(path, rate, seconds, byte=0x0F):
    """A voice record of one repeated byte: 0x0F gives a square wave at rate / 8."""
    header = bytearray(b" " * 100)
    header[0:6] = f"{rate:<6}".encode()[:6]
    header[40:42] = b"01"
    header[43:47] = b"   1"
    header[48:53] = b"    0"
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes([byte]) * int(rate * seconds / 8))


def run(exe, record, env_extra, timeout=120, **popen):
    """Plays a record once in hosted mode; returns the CompletedProcess."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("REZU_", "SDL_"))}
    env.update(env_extra)
    token = os.environ.get("REZU_TOKEN_SHORT", "RZU")
    return subprocess.run([exe, record, "1", "1", "0", token], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout, **popen)


def read_trace(path):
    """[(t_ns, kind, value)] of the port-access lines."""
    out = []
    with open(path) as f:
        for line in f:
            p = line.split()
            if len(p) == 3 and p[1] in ("R", "W"):
                out.append((int(p[0]), p[1], int(p[2], 16)))
    return out


def playback_writes(trace):
    """Stamps of the player's bit writes: from the first write with the
    speaker bit on to the last write before the final read (the switch-off)."""
    first = next(i for i, (_, k, v) in enumerate(trace) if k == "W" and v & 2)
    last_read = max(i for i, (_, k, _) in enumerate(trace) if k == "R")
    return np.array([t for t, k, _ in trace[first:last_read] if k == "W"], dtype=np.float64)


def read_wav(path):
    """(samples as floats of full scale, frames in the header, WAV params)."""
    with wave.open(path, "rb") as w:
        params = w.getparams()
        data = w.readframes(w.getnframes())
    return np.frombuffer(data, dtype="<i2").astype(np.float64) / 32768.0, params.nframes, params


def rising_crossings(y, level=0.0):
    """Sub-sample positions where y rises through level."""
    a, b = y[:-1] - level, y[1:] - level
    k = np.nonzero((a < 0) & (b >= 0))[0]
    return k + (-a[k]) / (b[k] - a[k])


def change_positions(y):
    """Sub-sample positions of the level changes in a rendered WAV: the
    centres of the steepest stretches, one per change."""
    d = np.diff(y)
    thresh = 0.5 * np.max(np.abs(d))
    peaks = np.nonzero((np.abs(d[1:-1]) >= thresh) & (np.abs(d[1:-1]) >= np.abs(d[:-2])) &
                       (np.abs(d[1:-1]) > np.abs(d[2:])))[0] + 1
    # Parabola through the three largest differences: the change's position.
    l, c, r = np.abs(d[peaks - 1]), np.abs(d[peaks]), np.abs(d[peaks + 1])
    return peaks + 0.5 + 0.5 * (l - r) / (l - 2 * c + r)
