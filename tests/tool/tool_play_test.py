#!/usr/bin/env python3
"""rezu-tool play: what it plays is what the run module plays (their traces
are the same, byte for byte), for a record, our self-playing program and one
made on DOS; and the mistakes a user makes.

    tool_play_test.py REZU-TOOL REZU.EXE DOS-REZU.EXE TOKEN
"""
import os
import select
import subprocess
import sys
import time
import unittest

import tool_cli_test as cli
from tool_cli_test import header

DOS_EXE = TOKEN = None


def trace(args, trace_path, stdin=subprocess.DEVNULL):
    """The run's result and its trace; None when the run module never ran."""
    if os.path.exists(trace_path):
        os.unlink(trace_path)
    env = dict(os.environ, REZU_SPEAKER="trace:" + trace_path)
    p = subprocess.run(args, env=env, stdin=stdin, capture_output=True, timeout=60)
    if not os.path.exists(trace_path):
        return p, None
    with open(trace_path, "rb") as f:
        return p, f.read()


def playing(trace_path):
    """True once the speaker has been switched on."""
    try:
        with open(trace_path, "rb") as f:
            return b" W 32" in f.read()
    except FileNotFoundError:
        return False


class Play(cli.Base):
    def setUp(self):
        super().setUp()
        # 0.2 s of a pattern at 8000/s, twice, with a 150 ms pause.
        body = bytes((i * 37 + 11) & 0xFF for i in range(200))
        self.rec = self.write("r.rec", header("8000", 2, 150) + body + bytes(3))
        self.prog = self.path("prog")
        cli.tool("bundle", self.rec, "-o", self.prog, "--run-module", cli.RUN_MODULE)
        # The run module's own playing of it, with the header's settings.
        p, self.own = trace([self.prog], self.path("own.trace"))
        self.assertEqual(p.returncode, 0)
        self.assertGreater(self.own.count(b" W "), 2 * 200 * 8)

    def play(self, *args, stdin=subprocess.DEVNULL):
        return trace([cli.TOOL, "play"] + [str(a) for a in args], self.path("play.trace"), stdin)

    def test_what_plays_is_what_the_run_module_plays(self):
        cases = [("a record", self.rec), ("our self-playing program", self.prog)]
        if os.path.exists(DOS_EXE):
            dos = self.path("HELLO.EXE")
            with open(dos, "wb") as f, open(DOS_EXE, "rb") as m, open(self.rec, "rb") as r:
                f.write(m.read() + r.read())
            cases.append(("a self-playing program made on DOS", dos))
        for name, path in cases:
            with self.subTest(name):
                p, t = self.play(path)
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
                self.assertEqual(t, self.own)
        if not os.path.exists(DOS_EXE):
            cli.missing("no DOS build at " + DOS_EXE)

    def test_a_record_on_standard_input(self):
        with open(self.rec, "rb") as f:
            p, t = self.play("-", stdin=f)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(t, self.own)

    def test_settings_given_take_the_header_s_place(self):
        p, hosted = trace([cli.RUN_MODULE, self.rec, "1.5", "1", "40", TOKEN], self.path("hosted.trace"))
        self.assertEqual(p.returncode, 0)
        p, t = self.play(self.rec, "--ratio", "1.5", "--reps", "1", "--pause", "40")
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(t, hosted)
        self.assertNotEqual(t, self.own)

    def test_keys_and_ctrl_c_on_the_terminal_as_in_the_run_module(self):
        # 2 s of sound; a key stops it at the next check (every 0.8 s), Ctrl-C
        # too: on a terminal it is a key, as in the run module.
        rec = self.write("long.rec", header("8000", 1, 0) + b"\x0f" * 2000 + bytes(3))
        for key, stops in ((b"x", True), (b"\x03", True)):
            with self.subTest(key=key):
                master, slave = os.openpty()
                tp = self.path("pty.trace")
                env = dict(os.environ, REZU_SPEAKER="trace:" + tp)
                try:
                    proc = subprocess.Popen(["setsid", "--ctty", cli.TOOL, "play", rec], stdin=slave, stdout=slave,
                                            stderr=slave, env=env)
                    deadline = time.monotonic() + 20
                    while not playing(tp):
                        self.assertLess(time.monotonic(), deadline, "playback did not start")
                        time.sleep(0.01)
                    started = time.monotonic()
                    time.sleep(0.1)
                    os.write(master, key)
                    while proc.poll() is None:
                        self.assertLess(time.monotonic(), deadline)
                        if select.select([master], [], [], 0.01)[0]:
                            os.read(master, 4096)
                    played = time.monotonic() - started
                finally:
                    os.close(master)
                    os.close(slave)
                self.assertEqual(proc.returncode, 0)
                if stops:
                    self.assertLess(played, 1.5)
                else:
                    self.assertGreater(played, 1.9)

    def test_mistakes_give_one_line_and_a_failing_status(self):
        wav = self.path("speech.wav")
        cli.write_tone_wav(wav, 8000, 300, 0.1)
        with open(cli.RUN_MODULE, "rb") as f:
            self.write("empty-module", f.read())
        unreadable = self.write("locked.rec", b"x")
        os.chmod(unreadable, 0)
        cases = [
            ([], 2, "missing the record"),
            ([self.path("missing.rec")], 1, "No such file"),
            ([self.dir], 1, "Is a directory"),
            ([wav], 1, "rezu-tool encode %s -o speech.rec" % wav),
            ([self.path("empty-module")], 1, "no voice record"),
            ([self.rec, "--ratio", "30"], 2, "--ratio"),
            ([self.rec, "--ratio", "fast"], 2, "--ratio"),
            ([self.rec, "--reps", "10000"], 2, "--reps"),
            ([self.rec, self.rec], 2, "give one"),
        ]
        if os.geteuid() != 0:  # root reads it anyway
            cases.append(([unreadable], 1, "Permission denied"))
        for args, status, text in cases:
            with self.subTest(args=args):
                p, t = self.play(*args)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(p.stdout, b"")
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertIn(text.encode(), p.stderr)
                self.assertIsNone(t, "the run module ran")


if __name__ == "__main__":
    cli.TOOL, cli.RUN_MODULE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    DOS_EXE, TOKEN = os.path.abspath(sys.argv[3]), sys.argv[4]
    unittest.main(argv=sys.argv[:1], verbosity=1)
