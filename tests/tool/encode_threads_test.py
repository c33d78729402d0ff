#!/usr/bin/env python3
"""rezu-tool encode under a process limit: it takes the threads the system
gives and makes the record it makes on any number; where not one can be
started, it says so, naming the limit, and still makes it.

    encode_threads_test.py REZU-TOOL

The limit binds only a user other than root: the tool runs as a user id of
its own, with no process but its own, so other jobs do not count against
it. Skipped when not run as root.
"""
import math
import os
import pty
import random
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

TOOL = None


def fixture(path):
    """0.8 s at 16000/s: a word of a buzz between pauses of faint noise."""
    rnd = random.Random(5)
    rate, n = 16000, 12800
    out = []
    for i in range(n):
        t = i / rate
        v = 0.002 * (rnd.random() * 2 - 1)
        if 0.25 <= t < 0.55:
            v += 0.4 * math.sin(2 * math.pi * 130 * t) * (1 + math.sin(2 * math.pi * 800 * t))
        out.append(max(-32768, min(32767, round(v * 32767))))
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(struct.pack("<%dh" % n, *out))


def unused_uid():
    """A user id that no process has."""
    taken = set()
    for pid in os.listdir("/proc"):
        try:
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("Uid:"):
                        taken.update(int(u) for u in line.split()[1:])
        except (OSError, ValueError):
            pass
    uid = 61000 + os.getpid() % 3000
    while uid in taken:
        uid += 1
    return uid


class UnderAProcessLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("needs root, to run the tool as a user of its own under a process limit")
        cls.dir = tempfile.mkdtemp()
        os.chmod(cls.dir, 0o777)
        # A copy the other user may run, wherever the build lies.
        cls.tool = os.path.join(cls.dir, "rezu-tool")
        shutil.copy(TOOL, cls.tool)
        os.chmod(cls.tool, 0o755)
        cls.wav = os.path.join(cls.dir, "in.wav")
        fixture(cls.wav)
        os.chmod(cls.wav, 0o644)
        cls.uid = unused_uid()
        # What the limit of one process gives: no other task, thread or
        # process. Where it does not hold there is nothing to test.
        probe = cls.limited(1, ["/bin/sh", "-c", "/bin/true & wait $!"])
        if probe.returncode == 0:
            raise unittest.SkipTest("a process limit does not stop threads here")
        cls.alone = cls.encode_as_root("-j", "1")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def limited(cls, limit, argv, stderr=subprocess.PIPE):
        def drop():
            resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
            os.setgroups([])
            os.setgid(cls.uid)
            os.setuid(cls.uid)
        # In a sanitizer build, the leak check at exit would need a thread of its own.
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
        return subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr,
                              preexec_fn=drop, env=env, timeout=120)

    @classmethod
    def encode_as_root(cls, *args):
        out = os.path.join(cls.dir, "alone.rec")
        subprocess.run([cls.tool, "encode", cls.wav, "-o", out, "-r", "8000", "-q", *args], check=True)
        with open(out, "rb") as f:
            return f.read()

    def encode(self, limit, *args, stderr=subprocess.PIPE):
        out = os.path.join(self.dir, "limited.rec")
        if os.path.exists(out):
            os.unlink(out)
        p = self.limited(limit, [self.tool, "encode", self.wav, "-o", out, "-r", "8000", *args], stderr)
        rec = None
        if p.returncode == 0:
            with open(out, "rb") as f:
                rec = f.read()
        return p, rec

    def test_fewer_threads_than_asked_for_make_the_same_record_and_say_nothing(self):
        for limit in (2, 3, 5):
            with self.subTest(limit=limit):
                p, rec = self.encode(limit, "-j", "8", "-q")
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stderr, b"")
                self.assertEqual(rec, self.alone)

    def test_no_thread_at_all_is_said_with_its_cause_and_the_record_made(self):
        p, rec = self.encode(1, "-j", "8", "-q")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(p.stderr.decode(),
                         "rezu-tool: encode: warning: threads could not be started: this user's limit of processes "
                         "and threads is reached (ulimit -u: 1); the record was made on one thread\n")
        self.assertEqual(rec, self.alone)
        # On one thread nothing is asked of the system, and nothing said.
        p, rec = self.encode(1, "-j", "1", "-q")
        self.assertEqual((p.returncode, p.stderr, rec), (0, b"", self.alone))

    def test_at_a_terminal_the_progress_line_needs_no_thread_either(self):
        # Standard error a terminal, and no -q: the progress line would have a
        # thread of its own.
        master, slave = pty.openpty()
        try:
            p, rec = self.encode(1, "-j", "8", stderr=slave)
        finally:
            os.close(slave)
        said = b""
        try:
            while chunk := os.read(master, 4096):
                said += chunk
        except OSError:  # the terminal's other end is closed
            pass
        os.close(master)
        self.assertEqual(p.returncode, 0, said)
        self.assertIn(b"threads could not be started", said)
        self.assertNotIn(b"Resource temporarily unavailable", said)
        self.assertEqual(rec, self.alone)


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main()
