#!/usr/bin/env python3
"""What a desktop run costs the host, in one run of the benchmark:

- processor time per second of playback of a 60 s record, for each output
  (REZU_SPEAKER=none, wav:FILE, audio on SDL's dummy driver), beside a plain
  real-time player of the same sound on the same driver. Target: at most 2%
  of one core for every output (1% the stretch).
- wall time from exec to the first speaker-on write (the trace on a FIFO,
  read as it comes) and to the device's first sound (SDL's disk driver, its
  file watched as it grows), median of 20 runs. Targets: 20 ms and 200 ms.

Exit status 1 when a target is missed.

    python3 bench/desktop.py [BUILD_DIR] [--runs N] [--seconds S] [--before OLD_REZU.EXE] [--smoke]

--before runs an older run module beside it (its none and audio outputs, and
its start-up), for a figure of what changed.
"""

import os
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import common

h = common.harness
TOP = os.path.dirname(common.HERE)


def long_record(seconds):
    """The example speech, repeated to the length asked."""
    with open(os.path.join(TOP, "examples", "hello.rec"), "rb") as f:
        rec = f.read()
    rate = float(rec[:6].split(b"\0")[0])
    samples = rec[100:-3]
    n = int(seconds * rate / 8)
    body = (samples * (n // len(samples) + 1))[:n]
    return rec[:100] + body + b"\0\0\0"


def cpu_run(argv, env):
    """Runs to the end; processor seconds (user and system) and wall seconds."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    _, status, ru = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    err = p.stderr.read()
    if p.returncode != 0:
        raise RuntimeError("%s: status %d %s" % (argv[0], p.returncode, err))
    return ru.ru_utime + ru.ru_stime, wall


def first_on_write(exe, voice, work):
    """Exec to the arrival of the first speaker-on line of a trace on a FIFO."""
    fifo = os.path.join(work, "t.fifo")
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    got = {}

    def reader():
        with open(fifo, "rb") as f:
            buf = b""
            for chunk in iter(lambda: f.read1(65536), b""):
                buf += chunk
                if "on" not in got and any(ln.endswith(b" W 32") for ln in buf.split(b"\n")[:-1]):
                    got["on"] = time.monotonic()
                buf = buf[buf.rfind(b"\n") + 1:]

    th = threading.Thread(target=reader)
    th.start()
    env = h.base_env(None, REZU_SPEAKER="trace:" + fifo)
    time.sleep(0.05)  # the reader is waiting on the FIFO
    t0 = time.monotonic()
    subprocess.run([exe, voice, "1", "1", "0", h.TOKEN_SHORT], env=env, stdin=subprocess.DEVNULL, check=True)
    th.join()
    return got["on"] - t0


def first_device_sound(exe, voice, work):
    """Exec to the first sound SDL's disk driver writes, to within a sample."""
    raw = os.path.join(work, "device.raw")
    if os.path.exists(raw):
        os.unlink(raw)
    env = h.base_env(None, REZU_SPEAKER="audio", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=raw)
    t0 = time.monotonic()
    p = subprocess.Popen([exe, voice, "1", "1", "0", h.TOKEN_SHORT], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = None
    checked = 0
    while p.poll() is None and seen is None:
        try:
            size = os.path.getsize(raw)
        except OSError:
            size = 0
        size -= size % 4
        if size > checked:
            now = time.monotonic()
            with open(raw, "rb") as f:
                f.seek(checked)
                z = np.frombuffer(f.read(size - checked), dtype="<f4")
            nz = np.nonzero(np.abs(z) > 1e-4)[0]
            if len(nz):
                # The driver writes a buffer, then plays it for its length.
                seen = now - t0 + nz[0] / 48000.0
            checked = size
        time.sleep(0.0005)
    p.kill()
    p.wait()
    return seen


def main():
    def extra(p):
        p.add_argument("--runs", type=int, default=20)
        p.add_argument("--seconds", type=float, default=60.0)
        p.add_argument("--before", help="an older REZU.EXE to measure beside this one")

    a = common.arguments(__doc__, extra, smoke={"runs": 2, "seconds": 2.0})
    exe = common.use_build(a.build)
    player = os.path.join(a.build, "bench", "rezu_plain_player")
    ok = True
    with tempfile.TemporaryDirectory(prefix="rezu-desktop-") as work:
        voice = os.path.join(work, "long.rec")
        with open(voice, "wb") as f:
            f.write(long_record(a.seconds))
        wav = os.path.join(work, "long.wav")
        tool = os.path.join(a.build, "rezu-tool")
        subprocess.run([tool, "render", voice, "-o", wav], check=True, stdout=subprocess.DEVNULL)

        runs = {
            "none": ([exe, voice, "1", "1", "0", h.TOKEN_SHORT], h.base_env(None, REZU_SPEAKER="none")),
            "wav": ([exe, voice, "1", "1", "0", h.TOKEN_SHORT],
                    h.base_env(None, REZU_SPEAKER="wav:" + os.path.join(work, "out.wav"))),
            "audio (dummy)": ([exe, voice, "1", "1", "0", h.TOKEN_SHORT],
                              h.base_env(None, REZU_SPEAKER="audio", SDL_AUDIODRIVER="dummy")),
        }
        if a.before:
            old = os.path.join(work, "old", "REZU.EXE")
            os.makedirs(os.path.dirname(old))
            subprocess.run(["cp", a.before, old], check=True)
            runs["before: none"] = ([old] + runs["none"][0][1:], runs["none"][1])
            runs["before: audio (dummy)"] = ([old] + runs["audio (dummy)"][0][1:], runs["audio (dummy)"][1])
        if os.path.exists(player):
            runs["plain player (dummy)"] = ([player, wav], dict(os.environ, SDL_AUDIODRIVER="dummy"))
        results = {}
        threads = [threading.Thread(target=lambda k=k, v=v: results.__setitem__(k, cpu_run(*v)))
                   for k, v in runs.items()]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        plain = results.get("plain player (dummy)")
        print("processor time per second of playback, %.0f s record, all runs side by side:" % a.seconds)
        for k, (cpu, wall) in results.items():
            share = cpu / a.seconds
            line = "  %-22s %.5f s/s (%.3f%% of a core)  wall %.2f s" % (k, share, 100 * share, wall)
            if plain and not k.startswith(("plain", "before")):
                line += "  %.1fx the plain player" % (share / max(plain[0] / a.seconds, 1e-9))
                hit = share <= 0.02
                ok &= hit
                line += "  -> %s" % ("ok" if hit else "MISSED (target 2%)")
            print(line)

        short = os.path.join(work, "short.rec")
        with open(short, "wb") as f:
            f.write(long_record(0.6))
        on = [first_on_write(exe, short, work) * 1000 for _ in range(a.runs)]
        sound = [s * 1000 for s in (first_device_sound(exe, short, work) for _ in range(a.runs)) if s is not None]
        m_on, m_sound = common.median(on), common.median(sound)
        if a.before:
            old_on = [first_on_write(old, short, work) * 1000 for _ in range(a.runs)]
            old_sound = [s * 1000 for s in (first_device_sound(old, short, work) for _ in range(a.runs)) if s is not None]
            print("before: exec to the first speaker-on write: median %.1f ms; to the device's first sound: median %.1f ms"
                  % (common.median(old_on), common.median(old_sound)))
        ok &= m_on <= 20 and m_sound <= 200
        print("exec to the first speaker-on write: median %.1f ms  p99 %.1f ms  (%d runs)  -> %s"
              % (m_on, common.p99(on), len(on), "ok" if m_on <= 20 else "MISSED (target 20 ms)"))
        print("exec to the device's first sound:   median %.1f ms  p99 %.1f ms  (%d runs, SDL disk driver)  -> %s"
              % (m_sound, common.p99(sound), len(sound), "ok" if m_sound <= 200 else "MISSED (target 200 ms)"))
    return common.status(a, ok)


if __name__ == "__main__":
    sys.exit(main())
