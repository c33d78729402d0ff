"""Faults from outside: termination signals at random moments of calibration
and playback, a full disk under the WAV recording, an audio device that goes
away. Each run must leave complete outputs and the terminal as it found it.
Run: test_faults.py PATH/REZU.EXE VOICE_OFFSET [Class...]
The random moments come from ROBUST_SEED (printed; default: from the clock)."""
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import robust_run as rr  # noqa: E402

EXE, OFFSET = rr.program_from_argv()
SEED = int(os.environ.get("ROBUST_SEED", str(int(time.time()))))
print("test_faults: ROBUST_SEED=%d" % SEED, file=sys.stderr)

RATE = 9973
# About 2.4 s of sound, with a pattern whose bits are easy to count.
LONG = rr.record(rate=b"%d" % RATE, samples=bytes([0x0F, 0x33, 0x55, 0xF0]) * 750)
LONG_SECONDS = len(LONG[100:-3]) * 8 / RATE


def wav_facts(path):
    """(seconds, sound) of a WAV file whose header agrees with its length,
    or an assertion error that says what is wrong."""
    size = os.path.getsize(path)
    with open(path, "rb") as f:
        head = f.read(12)
    assert head[:4] == b"RIFF" and head[8:12] == b"WAVE", "no RIFF/WAVE header"
    riff = int.from_bytes(head[4:8], "little")
    assert riff == size - 8, "RIFF size %d, file %d" % (riff, size)
    with wave.open(path, "rb") as w:
        frames, rate, width, channels = w.getnframes(), w.getframerate(), w.getsampwidth(), w.getnchannels()
        data = w.readframes(frames)
    assert len(data) == frames * width * channels, "data chunk shorter than its header says"
    return frames / rate, data


class Watch:
    """Samples the terminal while the program runs: was it in raw mode?"""

    def __init__(self):
        self.raw_seen = False

    def __call__(self, proc, master, slave):
        while proc.poll() is None:
            try:
                attrs = termios.tcgetattr(slave)
            except termios.error:
                return
            if not attrs[3] & termios.ICANON and not attrs[3] & termios.ECHO:
                self.raw_seen = True
            time.sleep(0.01)


LEAD_S = 0.15  # how far the timeline may run ahead of the real clock


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.inputs = rr.Inputs(EXE)
        cls.voice = cls.inputs.file("long.rec", LONG)

    @classmethod
    def tearDownClass(cls):
        cls.inputs.close()

    def hosted(self, voice=None):
        return [EXE, voice or self.voice, "1", "1", "0", "RZU"]

    def common(self, r, who):
        self.assertFalse(r.timed_out, "did not end: " + who)
        for mark in rr.SANITIZER_MARKS:
            self.assertNotIn(mark, r.stderr, who)
        self.assertEqual(r.terminal_after, r.terminal_before, "terminal not restored: " + who)
        self.assertEqual(r.stdout, "", who)

    def trace_ok(self, path, who):
        t = rr.Trace(path)
        self.assertTrue(t.exists, who)
        self.assertTrue(t.complete and t.in_order(), "malformed trace: " + who)
        self.assertTrue(t.ends_silent(), "speaker left on: " + who)
        return t


class Signals(Base):
    runs_each = 6

    def test_signals_at_random_moments(self):
        rnd = random.Random(SEED)
        for sig in (signal.SIGTERM, signal.SIGHUP):
            # Half the moments fall into calibration (it takes about 0.3 s), half into playback.
            moments = [rnd.uniform(0.05, 0.3) for _ in range(self.runs_each // 2)]
            moments += [rnd.uniform(0.3, 0.3 + LONG_SECONDS * 0.8) for _ in range(self.runs_each - len(moments))]
            for at in moments:
                who = "%s at %.3f s (ROBUST_SEED=%d)" % (signal.Signals(sig).name, at, SEED)
                with self.subTest(signal=who):
                    watch = Watch()
                    r = rr.run(self.hosted(), env={"REZU_SPEAKER": "wav:out.wav,trace:out.trace"},
                               signal_after=at, signal_number=sig, watch=watch, timeout=LONG_SECONDS + 10)
                    try:
                        who += " (stderr %r)" % r.stderr[:300]
                        self.common(r, who)
                        self.assertEqual(r.rc, -sig, who)
                        self.assertLess(r.elapsed, at + 1.5, "slow to end: " + who)
                        self.assertEqual(r.stderr, "", who)
                        self.assertEqual(r.files, ["out.trace", "out.wav"], who)
                        if at >= 0.25:
                            self.assertTrue(watch.raw_seen, "terminal never in raw mode: " + who)
                        t = self.trace_ok(os.path.join(r.cwd, "out.trace"), who)
                        seconds, _ = wav_facts(os.path.join(r.cwd, "out.wav"))
                        # The recording runs up to the moment the run ended.
                        if t.lines:
                            self.assertGreaterEqual(seconds, t.lines[-1][0] / 1e9 - 0.06, who)
                        # The calibration ran at once and the timeline may lead the real clock.
                        self.assertLess(seconds, r.elapsed + 0.1 + 0.25 + LEAD_S, who)
                    finally:
                        rr.clean(r)


    def test_signal_while_a_pipe_keeps_the_program_waiting(self):
        # A writer that holds the FIFO open and sends nothing: the loader waits,
        # and a signal still ends the run at once.
        fifo = os.path.join(self.inputs.dir, "silent-fifo")
        os.mkfifo(fifo)
        fd = os.open(fifo, os.O_RDWR)  # a writer that never writes
        try:
            r = rr.run(self.hosted(fifo), env={"REZU_SPEAKER": "wav:out.wav,trace:out.trace"}, signal_after=0.5,
                       timeout=10)
            try:
                who = "SIGTERM while loading from a silent FIFO (stderr %r)" % r.stderr
                self.common(r, who)
                self.assertEqual(r.rc, -signal.SIGTERM, who)
                self.assertLess(r.elapsed, 1.5, who)
                self.assertEqual(r.files, [], "nothing was played, no file is made: " + who)
            finally:
                rr.clean(r)
        finally:
            os.close(fd)

    def test_terminal_that_goes_away(self):
        # Closing the terminal hangs it up: the program gets SIGHUP from the
        # kernel and ends as after any SIGHUP.
        r = rr.run(self.hosted(), env={"REZU_SPEAKER": "wav:out.wav,trace:out.trace"}, hangup_after=1.0,
                   timeout=LONG_SECONDS + 10)
        try:
            who = "terminal hung up during playback (stderr %r)" % r.stderr
            self.assertFalse(r.timed_out, who)
            for mark in rr.SANITIZER_MARKS:
                self.assertNotIn(mark, r.stderr, who)
            self.assertEqual(r.rc, -signal.SIGHUP, who)
            self.assertLess(r.elapsed, 2.5, who)
            self.assertEqual(r.files, ["out.trace", "out.wav"], who)
            t = self.trace_ok(os.path.join(r.cwd, "out.trace"), who)
            self.assertLess(t.speaker_on_writes(), rr.played_ones(LONG), who)
            wav_facts(os.path.join(r.cwd, "out.wav"))
        finally:
            rr.clean(r)


def small_tmpfs(size):
    """A mounted tmpfs of the given size, or None where mounting is not allowed."""
    where = tempfile.mkdtemp(prefix="rezu-robust-full-")
    ok = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", where],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if not ok:
        os.rmdir(where)
        return None
    return where


def unmount(where):
    subprocess.run(["umount", where], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.rmdir(where)


class FullDisk(Base):
    def played_through(self, r, who):
        self.common(r, who)
        self.assertEqual(r.rc, 0, who)
        self.assertEqual(r.files, ["out.trace"], who)
        t = self.trace_ok(os.path.join(r.cwd, "out.trace"), who)
        self.assertEqual(t.speaker_on_writes(), rr.played_ones(LONG), "playback cut: " + who)
        return t

    def test_wav_on_a_device_that_is_full(self):
        r = rr.run(self.hosted(), env={"REZU_SPEAKER": "wav:/dev/full,trace:out.trace"}, timeout=LONG_SECONDS + 10)
        try:
            who = "wav:/dev/full (stderr %r)" % r.stderr
            self.played_through(r, who)
            lines = r.stderr.splitlines()
            self.assertEqual(len(lines), 1, who)
            self.assertTrue(lines[0].startswith("rezu: wav:"), who)
        finally:
            rr.clean(r)

    def test_trace_on_a_device_that_is_full(self):
        r = rr.run(self.hosted(), env={"REZU_SPEAKER": "trace:/dev/full,wav:out.wav"}, timeout=LONG_SECONDS + 10)
        try:
            who = "trace:/dev/full (stderr %r)" % r.stderr
            self.common(r, who)
            self.assertEqual(r.rc, 0, who)
            self.assertEqual(r.files, ["out.wav"], who)
            lines = r.stderr.splitlines()
            self.assertEqual(len(lines), 1, who)
            self.assertTrue(lines[0].startswith("rezu: trace:"), who)
            # The recording beside it goes on to the end of the sound.
            seconds, _ = wav_facts(os.path.join(r.cwd, "out.wav"))
            self.assertGreater(seconds, LONG_SECONDS, who)
        finally:
            rr.clean(r)

    def test_wav_on_a_disk_that_fills_up(self):
        where = small_tmpfs(64 * 1024)
        if where is None:
            self.skipTest("no permission to mount a tmpfs here")
        try:
            path = os.path.join(where, "out.wav")
            r = rr.run(self.hosted(), env={"REZU_SPEAKER": "wav:%s,trace:out.trace" % path},
                       timeout=LONG_SECONDS + 10)
            try:
                who = "wav on a 64 KiB tmpfs (stderr %r)" % r.stderr
                self.played_through(r, who)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, who)
                self.assertTrue(lines[0].startswith("rezu: wav:") and "out.wav" in lines[0], who)
                self.assertLess(r.elapsed, LONG_SECONDS + 8, who)
            finally:
                rr.clean(r)
        finally:
            unmount(where)


class AudioDevice(Base):
    def run_audio(self, extra_env):
        env = {"REZU_SPEAKER": "audio,trace:out.trace"}
        env.update(extra_env)
        return rr.run(self.hosted(), env=env, timeout=LONG_SECONDS + 15)

    def check_played(self, r, who):
        self.common(r, who)
        self.assertEqual(r.rc, 0, who)
        self.assertEqual(r.files, ["out.trace"], who)
        t = self.trace_ok(os.path.join(r.cwd, "out.trace"), who)
        self.assertEqual(t.speaker_on_writes(), rr.played_ones(LONG), "playback cut: " + who)
        writes = [ts for ts, k, _ in t.lines if k == "W"]
        # Played at its pace to the end: the bits span the record's length.
        span = (writes[-1] - writes[-2 - len(LONG[100:-3]) * 8 + 1]) / 1e9
        self.assertAlmostEqual(span, LONG_SECONDS, delta=LONG_SECONDS * 0.02, msg=who)
        # Ending waits for the device's queue, but not for ever.
        self.assertLess(r.elapsed, LONG_SECONDS + 8, who)

    def test_dummy_device(self):
        r = self.run_audio({"SDL_AUDIODRIVER": "dummy"})
        try:
            self.check_played(r, "dummy device (stderr %r)" % r.stderr)
        finally:
            rr.clean(r)

    def test_audio_given_twice(self):
        # The second 'audio' is refused in a line of its own; whether the
        # first found a device is told as when it is given once.
        twice = re.escape("rezu: REZU_SPEAKER: 'audio' is given twice; the second is left out")
        none = r"rezu: no audio device \(.*\): the sound is discarded; .*"
        for driver, lines in (("dummy", [twice]), ("nonexistent", [twice, none])):
            with self.subTest(driver=driver):
                r = self.run_audio({"REZU_SPEAKER": "audio,audio,trace:out.trace", "SDL_AUDIODRIVER": driver})
                try:
                    who = "%s (stderr %r)" % (driver, r.stderr)
                    self.check_played(r, who)
                    got = r.stderr.splitlines()
                    self.assertEqual(len(got), len(lines), who)
                    for line, want in zip(got, lines):
                        self.assertRegex(line, "^%s$" % want, who)
                finally:
                    rr.clean(r)

    def test_device_that_goes_away(self):
        # SDL's disk device drops out when a write fails: on a full device at once,
        # on a small tmpfs once it fills.
        targets = [("/dev/full", None)]
        where = small_tmpfs(32 * 1024)
        if where is not None:
            targets.append((os.path.join(where, "sound.raw"), where))
        try:
            for path, _ in targets:
                with self.subTest(device_file=path):
                    r = self.run_audio({"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": path})
                    try:
                        self.check_played(r, "disk device on %s (stderr %r)" % (path, r.stderr))
                    finally:
                        rr.clean(r)
        finally:
            if where is not None:
                unmount(where)


if __name__ == "__main__":
    unittest.main(verbosity=2)
