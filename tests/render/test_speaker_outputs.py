"""The emulated speaker's outputs, through the built run module.

usage: test_speaker_outputs.py REZU.EXE [unittest arguments]
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speaker_tools import (FS, playback_writes, read_trace, read_wav, rising_crossings, run,  # noqa: E402
                           tone_record)

EXE = None
NO_DEVICE = re.compile(r"^rezu: no audio device \(.+\): the sound is discarded; "
                       r"set REZU_SPEAKER=wav:FILE to record it$")
NO_DEVICE_WAV = r"^rezu: no audio device \(.+\): the sound goes to '%s' only$"


class Case(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def assert_whole_playback(self, trace, record_bytes):
        """Every bit of the record reached the port, and the speaker ended off."""
        self.assertEqual(len(playback_writes(trace)), 8 * (record_bytes - 100 - 3))
        self.assertEqual(trace[-1][1:], ("W", 0x30))


class ToneRecords(Case):
    """WAVs of 0x0F tones: the tone is the achieved bit rate / 8, the length the trace's span."""

    def check(self, rate):
        rec, wav, trace = self.path("tone.rec"), self.path("tone.wav"), self.path("tone.trace")
        tone_record(rec, rate, 2.0)
        p = run(EXE, rec, {"REZU_SPEAKER": f"wav:{wav},trace:{trace}"})
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "")
        t = read_trace(trace)
        self.assert_whole_playback(t, os.path.getsize(rec))
        writes = playback_writes(t)
        achieved = (len(writes) - 1) / (writes[-1] - writes[0]) * 1e9

        y, frames, params = read_wav(wav)
        self.assertEqual((params.nchannels, params.sampwidth, params.framerate), (1, 2, FS))
        self.assertEqual(os.path.getsize(wav), 44 + 2 * frames)  # the header tells the whole data
        self.assertLessEqual(abs(frames - t[-1][0] * FS / 1e9), 1.0)

        # Rising crossings inside the playback, clear of its first and last 50 ms.
        a, b = writes[0] * FS / 1e9 + 2400, writes[-1] * FS / 1e9 - 2400
        c = rising_crossings(y)
        c = c[(c > a) & (c < b)]
        tone = (len(c) - 1) / (c[-1] - c[0]) * FS
        self.assertLess(abs(tone / (achieved / 8) - 1), 0.001,
                        f"tone {tone:.3f} Hz, achieved rate {achieved:.2f}/s")
        # The level is well below full scale, with room for the steps' overshoot.
        self.assertLess(np.max(np.abs(y)), 0.35)
        self.assertGreater(np.max(np.abs(y)), 0.15)

    def test_8000(self):
        self.check(8000)

    def test_22050(self):
        self.check(22050)


class AudioDevice(Case):
    def test_dummy_driver_plays_and_drains(self):
        rec, trace = self.path("tone.rec"), self.path("tone.trace")
        tone_record(rec, 8000, 1.0)
        start = time.monotonic()
        p = run(EXE, rec, {"REZU_SPEAKER": f"audio,trace:{trace}", "SDL_AUDIODRIVER": "dummy"})
        elapsed = time.monotonic() - start
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr, "")
        t = read_trace(trace)
        self.assert_whole_playback(t, os.path.getsize(rec))
        # The device plays in real time from the first sound on: the run ends
        # only after what was queued at the end has been played.
        first_on = next(ts for ts, kind, v in t if kind == "W" and v & 2)
        self.assertGreater(elapsed, (t[-1][0] - first_on) / 1e9 + 0.1)

    def test_device_gets_every_sample_to_the_last(self):
        # SDL's disk driver stands in for a device and keeps what it was given:
        # the sound in the WAV of the same run, sample for sample from just
        # before the first sound to its end (the silence of the start is not
        # queued); a stop of the whole process in between changes nothing.
        rec, wav, raw = self.path("tone.rec"), self.path("tone.wav"), self.path("device.raw")
        tone_record(rec, 8000, 1.5)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("REZU_", "SDL_"))}
        env.update({"REZU_SPEAKER": f"audio,wav:{wav}", "SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": raw})
        p = subprocess.Popen([EXE, rec, "1", "1", "0", os.environ.get("REZU_TOKEN_SHORT", "RZU")], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(1.0)
        p.send_signal(signal.SIGSTOP)
        time.sleep(0.3)
        p.send_signal(signal.SIGCONT)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        y, _, _ = read_wav(wav)
        z = np.fromfile(raw, dtype="<f4").astype(np.float64)
        zf = np.nonzero(np.abs(z) > 1e-3)[0][0]
        yf = np.nonzero(np.abs(y) > 1e-3)[0][0]
        self.assertLess(zf / 48000, 0.3, "the device waited in silence for the start-up")
        played = z[zf:zf + len(y) - yf]
        self.assertEqual(len(played), len(y) - yf)
        self.assertLess(np.max(np.abs(played - y[yf:])), 1.5 / 32768)  # the WAV's 16-bit rounding

    def test_no_device_is_one_line_and_the_run_goes_on(self):
        rec, trace = self.path("tone.rec"), self.path("tone.trace")
        tone_record(rec, 8000, 0.5)
        for setting in (None, "audio", f"audio,trace:{trace}"):
            env = {"SDL_AUDIODRIVER": "nonexistent"}
            if setting:
                env["REZU_SPEAKER"] = setting
            p = run(EXE, rec, env)
            self.assertEqual(p.returncode, 0, setting)
            lines = p.stderr.splitlines()
            self.assertEqual(len(lines), 1, f"{setting}: {p.stderr!r}")
            self.assertRegex(lines[0], NO_DEVICE)
        self.assert_whole_playback(read_trace(trace), os.path.getsize(rec))

    def test_no_device_with_a_wav_says_where_the_sound_goes(self):
        rec, wav, other = self.path("tone.rec"), self.path("tone.wav"), self.path("other.wav")
        tone_record(rec, 8000, 0.5)
        for setting in (f"audio,wav:{wav}", f"wav:{wav},audio", f"audio,wav:{self.dir},wav:{wav},wav:{other}"):
            with self.subTest(setting):
                os.path.exists(wav) and os.remove(wav)
                p = run(EXE, rec, {"SDL_AUDIODRIVER": "nonexistent", "REZU_SPEAKER": setting})
                self.assertEqual(p.returncode, 0)
                lines = [x for x in p.stderr.splitlines() if not x.startswith("rezu: wav:")]
                self.assertEqual(len(lines), 1, p.stderr)
                self.assertRegex(lines[0], NO_DEVICE_WAV % re.escape(wav))
                self.assertGreater(read_wav(wav)[1], 0)


class WavFile(Case):
    def test_complete_after_sigterm(self):
        rec, wav, trace = self.path("tone.rec"), self.path("tone.wav"), self.path("tone.trace")
        tone_record(rec, 8000, 10.0)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("REZU_", "SDL_"))}
        env["REZU_SPEAKER"] = f"wav:{wav},trace:{trace}"
        p = subprocess.Popen([EXE, rec, "1", "1", "0", os.environ.get("REZU_TOKEN_SHORT", "RZU")], env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        time.sleep(1.5)
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, -signal.SIGTERM)
        self.assertEqual(err, b"")
        y, frames, _ = read_wav(wav)
        self.assertEqual(os.path.getsize(wav), 44 + 2 * frames)
        # The WAV ends where the run stopped: at the last access, or within the
        # bit that was playing when the speaker was already off.
        last = read_trace(trace)[-1][0] * FS / 1e9
        self.assertGreaterEqual(frames, last - 1)
        self.assertLessEqual(frames, last + FS / 8000 + 1)
        self.assertGreater(frames, FS)  # the sound up to the signal is there
        self.assertEqual(y[-1], 0.0)  # and it ends at rest

    def test_unwritable_path_is_one_line_and_the_run_goes_on(self):
        rec, trace = self.path("tone.rec"), self.path("tone.trace")
        tone_record(rec, 8000, 0.3)
        p = run(EXE, rec, {"REZU_SPEAKER": f"wav:{self.dir}/missing/x.wav,trace:{trace}"})
        self.assertEqual(p.returncode, 0)
        self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
        self.assertIn("missing/x.wav", p.stderr)
        self.assert_whole_playback(read_trace(trace), os.path.getsize(rec))

    def test_several_outputs_at_once_get_the_same_sound(self):
        rec, a, b = self.path("tone.rec"), self.path("a.wav"), self.path("b.wav")
        tone_record(rec, 11025, 0.5, byte=0x5A)
        p = run(EXE, rec, {"REZU_SPEAKER": f"wav:{a},none,wav:{b}"})
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(a, "rb") as fa, open(b, "rb") as fb:
            data = fa.read()
            self.assertEqual(data, fb.read())
        self.assertGreater(len(data), 44 + 2 * FS // 2)


if __name__ == "__main__":
    EXE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
