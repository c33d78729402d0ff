#!/usr/bin/env python3
"""What rezu-tool and the run module say when something is wrong: command
lines against the message and the status they give.

    tool_messages_test.py REZU-TOOL REZU TOKEN SANITIZED(0|1)
"""
import os
import resource
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "blackbox"))
import rezu_harness as h  # noqa: E402
import tool_cli_test as cli  # noqa: E402
from tool_cli_test import header  # noqa: E402

TOOL = RUN_MODULE = TOKEN = None
SANITIZED = False


def run(args, program=None, env=None, limit=None, stdin=subprocess.DEVNULL):
    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return subprocess.run([program or TOOL] + [str(a) for a in args], stdin=stdin, capture_output=True,
                          env=env, preexec_fn=limited if limit else None, timeout=60)


class Messages(cli.Base):
    def check(self, cases, **kw):
        """Each case: args, status, what the one line of standard error holds
        and what it must not."""
        for args, status, wanted, unwanted in cases:
            with self.subTest(args=args):
                p = run(args, **kw)
                err = p.stderr.decode(errors="replace")
                self.assertEqual(p.returncode, status, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                for text in wanted:
                    self.assertIn(text, err)
                for text in unwanted:
                    self.assertNotIn(text, err)

    def test_names_are_quoted_as_a_shell_reads_them(self):
        os.chdir(self.dir)
        self.addCleanup(os.chdir, "/")
        cli.write_tone_wav(self.path("s\n.wav"), 8000, 300, 0.05)
        self.check([
            (["render", "a\nb.rec", "-o", "x.wav"], 1, ["cannot open 'a'$'\\n''b.rec': "], []),
            (["info", "\x1b[31mred"], 1, ["'$'\\033''[31mred'"], ["\x1b"]),
            (["info", "it's\tx"], 1, ["'it'\\''s'$'\\t''x'"], []),
            (["info", "caf\xe9 \udcff.rec"], 1, ["'caf\xe9 '$'\\377''.rec'"], []),
            # The command to type, in a message: pasted back, it names the file.
            (["render", "s\n.wav", "-o", "x.wav"], 1, ["rezu-tool encode 's'$'\\n''.wav' -o 's'$'\\n''.rec'"], []),
            (["\x1bx"], 2, ["unknown command ''$'\\033''x'"], ["\x1b"]),
        ])
        # info shows such a name quoted; a plain one as it is.
        for name in ("e\x1b[31m.rec", "plain one.rec"):
            self.write(name, header() + bytes(10))
        p = run(["info", "e\x1b[31m.rec", "plain one.rec"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn(b"file:          'e'$'\\033''[31m.rec'\n", p.stdout)
        self.assertIn(b"file:          plain one.rec\n", p.stdout)
        self.assertNotIn(b"\x1b", p.stdout)

    def test_the_run_module_quotes_the_names_it_prints(self):
        rec = self.write("r.rec", header("  8000") + bytes(20))
        missing = self.path("no\ndir")
        cases = [
            ("wav:%s/a.wav" % missing, "rezu: wav: cannot write '%s'$'\\n''dir/a.wav' (" % self.path("no")),
            ("trace:%s/t" % missing, "rezu: trace: cannot open '%s'$'\\n''dir/t' (" % self.path("no")),
            ("none,\x1b[2J", "unknown output ''$'\\033''[2J'"),
        ]
        for speaker, text in cases:
            with self.subTest(speaker=speaker):
                p = run([rec, 1, 1, 0, TOKEN], program=RUN_MODULE, env=dict(os.environ, REZU_SPEAKER=speaker + ",none"))
                err = p.stderr.decode(errors="replace")
                self.assertIn(text, err)
                self.assertNotIn("\x1b", err)
                self.assertEqual(len(err.splitlines()), 1, err)
        p = run([rec, 1, 1, 0, TOKEN], program=RUN_MODULE,
                env=dict(os.environ, REZU_SPEAKER="none", REZU_MEMORY="1\n2"))
        self.assertIn(b"REZU_MEMORY='1'$'\\n''2' is not a number", p.stderr)

    def test_play_says_where_the_run_module_is_looked_for(self):
        alone = self.path("bin/rezu-tool")
        os.makedirs(os.path.dirname(alone))
        shutil.copy(TOOL, alone)
        rec = self.write("r.rec", header() + bytes(10))
        self.check([
            (["play", rec], 1, ["no run module at '%s/bin/REZU.EXE' or '%s/lib/rezu/REZU.EXE'" % (self.dir, self.dir),
                                "install rezu"], ["--run-module"]),
            (["bundle", rec, "-o", self.path("p")], 1, ["; give --run-module PATH"], []),
        ], program=alone)

    def test_render_suggests_once_only_where_it_helps(self):
        # 30 minutes at 8000/s, 30 times: 15 h, over the 12.4 h a WAV file
        # holds; once fits. 12.5 h at the slowest rate does not, even once.
        half_hour = self.write("h.rec", header("  8000", 30) + bytes(8000 * 1800 // 8))
        long_once = self.write("l.rec", header("     0", 1) + bytes(1220 * 12 * 3600 // 8 + 1220 * 1900 // 8))
        self.check([
            (["render", half_hour, "-o", self.path("x.wav")], 1,
             ["try --once: one repetition, without its pause, lasts 0:30:00.0"], []),
            (["render", long_once, "-o", self.path("x.wav")], 1, ["rezu-tool play " + long_once], ["--once"]),
            (["render", long_once, "-o", self.path("x.wav"), "--once"], 1, ["rezu-tool play"], ["try --once"]),
        ])
        self.assertFalse(os.path.exists(self.path("x.wav")))

    def test_out_of_memory_is_a_plain_line(self):
        if SANITIZED:
            self.skipTest("a sanitizer's shadow memory does not fit under ulimit -v")
        big = self.path("big.rec")
        with open(big, "wb") as f:
            f.truncate(200 << 20)  # read whole, it needs more than the limit
        limit = 100 << 20
        self.check([
            (["info", big], 1, ["rezu-tool: info: out of memory reading '%s' (ulimit -v %d)" % (big, limit >> 10)],
             ["std::", "bad_alloc"]),
            (["render", big, "-o", self.path("x.wav")], 1, ["rezu-tool: render: out of memory rendering '%s'" % big],
             ["std::"]),
        ], limit=limit)

    def test_double_dash_is_no_value(self):
        rec = self.write("r.rec", header() + bytes(10))
        prog = self.path("prog")
        cli.tool("bundle", rec, "-o", prog, "--run-module", RUN_MODULE)
        # An option's value is the next word, as getopt reads it; "--" there
        # is a forgotten value, not a file.
        self.check([
            ([cmd, path, opt, "--", "x"], 2, ["option %s needs a value, not --" % opt], [])
            for cmd, path, opt in (("render", rec, "-o"), ("extract", prog, "-o"), ("bundle", rec, "-o"),
                                   ("encode", rec, "-r"), ("info", rec, "--offset"), ("play", rec, "--ratio"))
        ])
        self.assertEqual(sorted(os.listdir(self.dir)), ["prog", "r.rec"])
        # --help is help wherever it is an option, even after a mistake.
        for args in (["render", "-o", "--", "--help"], ["render", "--bogus", "-h"]):
            with self.subTest(args=args):
                p = run(args)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertTrue(p.stdout.startswith(b"usage: rezu-tool render"), p.stdout)
        # After "--" it is a file; attached, "--" is a value as written.
        self.check([(["render", "-o", "x.wav", "--", "--help"], 1, ["cannot open '--help'"], [])])
        os.chdir(self.dir)
        self.addCleanup(os.chdir, "/")
        self.assertEqual(run(["render", rec, "--output=--"]).returncode, 0)
        self.assertTrue(os.path.exists(self.path("--")))

    def test_what_is_no_record_is_refused(self):
        nul_header = self.write("n.rec", bytes(100) + b"\x0f" * 50)
        for name, data in (("empty", b""), ("zeros", bytes(200))):
            with self.subTest(name):
                reason = ("is empty: it holds no voice record" if not data
                          else "is not a voice record: its header holds no sample rate")
                for cmd in (["info", "-"], ["render", "-", "-o", self.path("x.wav")]):
                    p = subprocess.run([TOOL] + cmd, input=data, capture_output=True, timeout=60)
                    self.assertEqual((p.returncode, p.stdout), (1, b""))
                    self.assertEqual(p.stderr.decode(), "rezu-tool: %s: standard input %s\n" % (cmd[0], reason))
        self.check([(["info", nul_header], 1, ["is not a voice record: its header holds no sample rate"], [])])

    def test_standard_input_from_a_terminal_is_refused(self):
        rec = self.write("r.rec", header() + bytes(10))
        for args in (["info", rec, "-"], ["render", "-", "-o", self.path("x.wav")],
                     ["encode", "-", "-o", self.path("x.rec"), "-r", "8000"], ["play", "-"]):
            with self.subTest(args=args):
                pty = h.Pty()
                try:
                    proc = pty.spawn([TOOL] + args, dict(os.environ), self.dir)
                    try:
                        status = pty.wait(proc, 10)
                    except TimeoutError:
                        self.fail("it waited for the terminal")
                    out = pty.output.decode(errors="replace")
                    self.assertEqual(status, 2, out)
                    self.assertIn("standard input is a terminal", out)
                finally:
                    pty.close()
        self.assertEqual(os.listdir(self.dir), ["r.rec"])


if __name__ == "__main__":
    TOOL, RUN_MODULE, TOKEN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    SANITIZED = sys.argv[4] not in ("", "0")
    cli.TOOL, cli.RUN_MODULE = TOOL, RUN_MODULE
    unittest.main(argv=sys.argv[:1], verbosity=1)
