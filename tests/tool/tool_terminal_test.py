#!/usr/bin/env python3
"""rezu-tool's progress line on a real pseudo-terminal: a narrow window, a
dumb terminal, a job in the background and one moved with Ctrl-Z, bg and fg.

    tool_terminal_test.py REZU-TOOL
"""
import fcntl
import itertools
import os
import re
import shutil
import struct
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import rezu_harness as h  # noqa: E402
import tool_cli_test as cli  # noqa: E402

TOOL = None
LINE = re.compile(rb"(encode|render) +\d+%")


def set_columns(fd, columns):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))


class Terminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="rezu-terminal-")
        cls.wav = os.path.join(cls.dir, "tone.wav")
        cli.write_tone_wav(cls.wav, 8000, 300, 0.5)
        cls.rec = os.path.join(cls.dir, "r.rec")
        with open(cls.rec, "wb") as f:
            f.write(cli.header("  8000") + bytes(range(256)) * 16)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def jobs(self):
        return {"encode": ["encode", self.wav, "-o", os.path.join(self.dir, "x.rec"), "-r", "8000", "-j", "1"],
                "render": ["render", self.rec, "-o", os.path.join(self.dir, "x.wav")]}

    def run_on_pty(self, args, columns=80, term="xterm", background=False):
        """What the tool wrote on its terminal, shown at once; in the
        background: a job of a shell with job control, which keeps the
        terminal's foreground."""
        pty = h.Pty()
        try:
            set_columns(pty.slave, columns)
            env = dict(os.environ, REZU_PROGRESS_DELAY="0")
            env.pop("TERM", None)
            if term is not None:
                env["TERM"] = term
            argv = [TOOL] + args
            if background:
                argv = ["bash", "-c", 'set -m; "$@" & wait $!', "bash"] + argv
            proc = pty.spawn(argv, env, self.dir)
            self.assertEqual(pty.wait(proc, 60), 0, pty.output)
            return pty.output
        finally:
            pty.close()

    def test_the_line_fits_the_window(self):
        # A line wider than the window wraps, and each redraw leaves a stale row.
        for name, args in self.jobs().items():
            for columns in (80, 30, 12):
                with self.subTest(name, columns=columns):
                    out = self.run_on_pty(args, columns)
                    self.assertRegex(out, LINE)
                    drawn = out.replace(b"\x1b[K", b"").replace(b"\n", b"\r").split(b"\r")
                    self.assertEqual([d for d in drawn if len(d) >= columns], [], out)

    def test_a_dumb_terminal_gets_no_escape_codes(self):
        for (name, args), term in itertools.product(self.jobs().items(), ("dumb", None)):
            with self.subTest(name, term=term):
                out = self.run_on_pty(args, 80, term)
                self.assertRegex(out, LINE)
                self.assertNotIn(b"\x1b", out)
                # Blanks wipe the line, and the cursor goes back to its start.
                self.assertRegex(out, rb"\r {20,}\r$")

    def test_a_background_job_draws_nothing(self):
        for name, args in self.jobs().items():
            with self.subTest(name):
                out = self.run_on_pty(args, background=True)
                self.assertNotRegex(out, LINE)
                self.assertNotIn(b"\r\x1b[K", out)

    def test_the_line_follows_the_job_into_and_out_of_the_foreground(self):
        wav = os.path.join(self.dir, "long.wav")
        cli.write_speechlike_wav(wav, 22050, 30)  # some seconds of work on one core
        env = dict(os.environ, REZU_PROGRESS_DELAY="0")
        sh = h.Shell(type("work", (), {"path": self.dir}), env)
        try:
            def drawn_within(seconds):
                return h.wait_for(lambda: (sh.drain(), LINE.search(sh.pty.output))[1], seconds)

            sh.say("%s encode %s -o x.rec -r 11025 -j 1 &" % (TOOL, wav))
            sh.expect(b"$ ")
            self.assertIsNone(drawn_within(1.5), "a job started with & drew over the prompt")
            sh.say("fg")
            self.assertTrue(drawn_within(5), "fg did not bring the line back: %r" % sh.pty.output)
            sh.pty.type(b"\x1a")  # Ctrl-Z
            sh.expect(b"Stopped")
            sh.say("bg")
            sh.expect(b"$ ")
            sh.pty.output = b""
            self.assertIsNone(drawn_within(1.5), "a job sent on with bg drew over the prompt")
            sh.say("fg")
            self.assertTrue(drawn_within(5), "fg did not bring the line back: %r" % sh.pty.output)
            sh.pty.type(b"\x03")  # Ctrl-C
            self.assertNotEqual(sh.status(), 0)
        finally:
            sh.close()


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    cli.TOOL = TOOL
    unittest.main()
