#!/usr/bin/env python3
"""rezu-tool encode's --gate: off gives the records of the encoder before
there was a gate, bit for bit; on (the default) holds a noisy sound's pauses.

    gate_cli_test.py REZU-TOOL
"""
import hashlib
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

TOOL = None

# SHA-256 of the records that the encoder made of fixture() before the gate
# (ce4f8ba), for (method, rate).
BEFORE = {
    ("mellift", "9973"): "8276992ce898c2bcc3a2ce4aa476273e12a6755cc859831e0b3a7102817189cd",
    ("shaped", "11025"): "355fcc2b790250bb5069f4763282f04db36f1fbd02a6a5cd6bd25aa3f9e4317d",
    ("emph2f", "8000"): "0f63f1bd7468984d1c0ddb80ebb1d3d067d28376827572d08bf6c48653a9b2f7",
}


def fixture(path):
    """1.5 s at 16000/s, 16 bits: two vowel-like sounds with a pause, over
    pink-ish noise 50 dB under their peak, with a DC offset."""
    rnd = random.Random(28)
    rate, n = 16000, 24000
    b = [0.0, 0.0, 0.0]
    out = []
    for i in range(n):
        t = i / rate
        w = rnd.random() * 2 - 1
        b[0] = 0.99765 * b[0] + w * 0.0990460
        b[1] = 0.96300 * b[1] + w * 0.2965164
        b[2] = 0.57000 * b[2] + w * 1.0526913
        v = 0.7 * 10 ** (-50 / 20) * (b[0] + b[1] + b[2] + w * 0.1848) / 4 + 0.02
        for start in (0.3, 0.9):
            if start <= t < start + 0.3:
                env = min(1.0, (t - start) / 0.02, (start + 0.3 - t) / 0.02)
                v += 0.7 * env * sum(math.sin(2 * math.pi * 130 * h * t) / h for h in range(1, 20)) / 2.5
        out.append(max(-32768, min(32767, round(v * 32768))))
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(struct.pack("<%dh" % n, *out))


def tool(*args):
    return subprocess.run([TOOL] + [str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True, text=True)


def bits(rec):
    with open(rec, "rb") as f:
        body = f.read()[100:-3]
    return [(byte >> k) & 1 for byte in body for k in range(8)]


class Gate(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.wav = os.path.join(self.dir.name, "in.wav")
        fixture(self.wav)

    def tearDown(self):
        self.dir.cleanup()

    def encode(self, *args):
        out = os.path.join(self.dir.name, "out.rec")
        p = tool("encode", self.wav, "-o", out, "-q", *args)
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out, "rb") as f:
            return f.read()

    def test_off_gives_the_records_of_before(self):
        for (method, rate), digest in BEFORE.items():
            with self.subTest(method=method, rate=rate):
                # Made with single moves, the default then at every rate.
                rec = self.encode("-r", rate, "-m", method, "--gate", "off", "--effort", "2")
                self.assertEqual(hashlib.sha256(rec).hexdigest(), digest)

    def test_on_is_the_default_and_holds_the_pause(self):
        on = self.encode("-r", "11025")
        self.assertEqual(on, self.encode("-r", "11025", "--gate", "on", "-j", "3"))
        self.assertNotEqual(on, self.encode("-r", "11025", "--gate", "off"))
        path = os.path.join(self.dir.name, "on.rec")
        with open(path, "wb") as f:
            f.write(on)
        b = bits(path)
        pause = b[int(0.7 * 11025):int(0.83 * 11025)]
        word = b[int(0.35 * 11025):int(0.55 * 11025)]
        self.assertEqual(len(set(pause)), 1)
        self.assertGreater(sum(x != y for x, y in zip(word, word[1:])), len(word) // 5)

    def test_a_wrong_value_is_a_usage_error(self):
        for value in ("maybe", "", "OFF"):
            with self.subTest(value=value):
                p = tool("encode", self.wav, "-o", os.path.join(self.dir.name, "x.rec"), "-r", "8000", "--gate", value)
                self.assertEqual(p.returncode, 2)
                self.assertIn("--gate must be on or off", p.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir.name, "x.rec")))
        self.assertIn("--gate on|off", tool("help", "encode").stdout)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
