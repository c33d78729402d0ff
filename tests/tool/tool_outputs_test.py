#!/usr/bin/env python3
"""rezu-tool's outputs and standard streams: what stands at an output's path
afterwards, for every kind of thing that can stand there; pipes end to end;
Ctrl-C.

    tool_outputs_test.py REZU-TOOL
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import tool_cli_test as cli
from tool_cli_test import header


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


class Targets(cli.Base):
    """Each writer (a WAV, which its writer seeks over, and a record) into
    each kind of output target."""

    def setUp(self):
        super().setUp()
        os.umask(0o022)
        body = bytes((i * 37 + 11) & 0xFF for i in range(400))
        self.rec = self.write("in.rec", header("8000", 1, 0) + body + bytes(3))
        self.prog = self.path("in.prog")
        cli.tool("bundle", self.rec, "-o", self.prog, "--run-module", cli.RUN_MODULE)
        self.writers = {
            "render": (["render", self.rec], self.rec),
            "extract": (["extract", self.prog], self.prog),
        }
        # What a fresh output holds, made the plain way.
        self.want = {}
        for name, (args, _) in self.writers.items():
            cli.tool(*args, "-o", self.path("want-" + name))
            self.want[name] = self.read("want-" + name)
            os.unlink(self.path("want-" + name))

    def run_case(self, writer, prepare, check):
        args, source = self.writers[writer]
        out = prepare()
        # In the test's folder, so that a file named "-" would be seen there.
        p = subprocess.run([cli.TOOL] + args + ["-o", out], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=30, cwd=self.dir)
        check(p, out, self.want[writer], source)
        leftovers = [n for n in os.listdir(self.dir) if ".tmp-" in n]
        self.assertEqual(leftovers, [])

    def test_every_kind_of_target(self):
        def new_path():
            return self.path("new")

        def check_new(p, out, want, _):
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(slurp(out), want)
            self.assertEqual(stat.S_IMODE(os.lstat(out).st_mode), 0o644)

        def existing():
            path = self.write("old", b"old contents")
            os.chmod(path, 0o600)
            return path

        def check_existing(p, out, want, _):
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(slurp(out), want)
            self.assertEqual(stat.S_IMODE(os.lstat(out).st_mode), 0o600)

        def symlink():
            os.mkdir(self.path("sub"))
            target = self.write("sub/target", b"old")
            os.chmod(target, 0o640)
            os.symlink("sub/target", self.path("link"))
            return self.path("link")

        def check_symlink(p, out, want, _):
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(os.path.islink(out))
            self.assertEqual(os.readlink(out), "sub/target")
            self.assertEqual(self.read("sub/target"), want)
            self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o640)
            self.assertEqual([n for n in os.listdir(self.path("sub")) if ".tmp-" in n], [])

        readers = []

        def fifo():
            path = self.path("fifo")
            os.mkfifo(path)
            got = open(self.path("fifo-got"), "wb")
            readers.append(subprocess.Popen(["cat", path], stdout=got))
            got.close()
            return path

        def check_fifo(p, out, want, _):
            reader = readers.pop()
            try:
                reader.wait(timeout=10)
            except subprocess.TimeoutExpired:
                reader.kill()
                reader.wait()
                self.fail("the FIFO's reader got no end of file")
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertTrue(stat.S_ISFIFO(os.lstat(out).st_mode))
            self.assertEqual(self.read("fifo-got"), want)
            os.unlink(self.path("fifo-got"))

        def device():
            path = self.path("null")
            try:
                os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            except PermissionError:
                self.skipTest("mknod needs privileges")
            return path

        def check_device(p, out, want, _):
            self.assertEqual(p.returncode, 0, p.stderr)
            st = os.lstat(out)
            self.assertTrue(stat.S_ISCHR(st.st_mode))
            self.assertEqual(st.st_rdev, os.makedev(1, 3))

        def dash():
            return "-"

        def check_dash(p, out, want, _):
            self.assertEqual(p.returncode, 0, p.stderr)
            self.assertEqual(p.stdout, want)
            self.assertFalse(os.path.exists(self.path("-")))

        def same_as_input():
            return self.writers[self.writer][1]

        def check_same(p, out, want, source):
            self.assertEqual(p.returncode, 2)
            self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
            self.assertIn(b"give another output", p.stderr)
            self.assertEqual(slurp(source), self.originals[source])

        cases = [
            ("new path", new_path, check_new),
            ("existing file, mode 0600", existing, check_existing),
            ("symbolic link", symlink, check_symlink),
            ("FIFO with a reader", fifo, check_fifo),
            ("character device", device, check_device),
            ("-", dash, check_dash),
            ("the input itself", same_as_input, check_same),
        ]
        self.originals = {path: slurp(path) for path in (self.rec, self.prog)}
        for self.writer in self.writers:
            for name, prepare, check in cases:
                with self.subTest(writer=self.writer, target=name):
                    try:
                        self.run_case(self.writer, prepare, check)
                    finally:
                        for n in ("new", "old", "link", "fifo", "null"):
                            if os.path.lexists(self.path(n)):
                                os.unlink(self.path(n))
                        shutil.rmtree(self.path("sub"), ignore_errors=True)

    def test_nothing_but_a_regular_file_is_replaced_or_removed(self):
        # A directory, and a link through which a directory is reached, are refused.
        os.mkdir(self.path("d"))
        os.symlink("d", self.path("to-d"))
        for out in (self.path("d"), self.path("to-d")):
            with self.subTest(out=out):
                p = cli.tool("render", self.rec, "-o", out, ok=False)
                self.assertEqual(p.returncode, 1)
                self.assertTrue(os.path.isdir(out))
        # A device that refuses the bytes (one like /dev/full, made here, so
        # that a faulty tool harms none of the system's) gives one line and
        # stays as it was.
        full = self.path("full")
        try:
            os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        except PermissionError:
            self.skipTest("mknod needs privileges")
        p = cli.tool("extract", self.prog, "-o", full, ok=False)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(len(p.stderr.splitlines()), 1)
        self.assertIn("No space left", p.stderr)
        self.assertEqual(os.lstat(full).st_rdev, os.makedev(1, 7))

    def test_a_link_to_nothing_makes_its_target(self):
        os.symlink("made", self.path("dangling"))
        cli.tool("extract", self.prog, "-o", self.path("dangling"))
        self.assertTrue(os.path.islink(self.path("dangling")))
        self.assertEqual(self.read("made"), self.want["extract"])


class Streams(cli.Base):
    def test_standard_input_for_every_input(self):
        rec = self.write("in.rec", header("8000", 1, 0) + bytes(range(200)) + bytes(3))
        prog = self.path("prog")
        cli.tool("bundle", rec, "-o", prog, "--run-module", cli.RUN_MODULE)
        wav = self.path("t.wav")
        cli.write_tone_wav(wav, 8000, 300, 0.2)

        def run(args, stdin_path):
            with open(stdin_path, "rb") as f:
                return subprocess.run([cli.TOOL] + args, stdin=f, capture_output=True, timeout=60)

        for args, from_file, feed in (
            (["info", "-"], ["info", rec], rec),
            (["render", "-", "-o", "-"], ["render", rec, "-o", "-"], rec),
            (["encode", "-", "-o", "-", "-r", "8000"], ["encode", wav, "-o", "-", "-r", "8000"], wav),
            (["extract", "-", "-o", "-"], ["extract", prog, "-o", "-"], prog),
            (["bundle", "-", "-o", "-", "--run-module", cli.RUN_MODULE],
             ["bundle", rec, "-o", "-", "--run-module", cli.RUN_MODULE], rec),
        ):
            with self.subTest(args=args):
                a = run(args, feed)
                b = run(from_file, "/dev/null")
                self.assertEqual(a.returncode, 0, a.stderr)
                want = b.stdout.replace(rec.encode(), b"- (standard input)") if args[0] == "info" else b.stdout
                self.assertEqual(a.stdout, want)

        p = subprocess.run([cli.TOOL, "bundle", "-", "-o", "-", "--run-module", "-"], stdin=subprocess.DEVNULL,
                           capture_output=True)
        self.assertEqual(p.returncode, 2)

    def test_speech_from_a_pipe_to_a_pipe(self):
        for program in ("espeak-ng", "sox"):
            if not shutil.which(program):
                cli.missing(program + " is not installed")
        text = "Seven, one, four."
        speech = subprocess.run(["espeak-ng", "--stdout", text], capture_output=True, check=True).stdout
        line = ("espeak-ng --stdout '%s' | %s encode - -o - -r 11025 | %s render - -o - | sox -t wav - -n stat"
                % (text, cli.TOOL, cli.TOOL))
        p = subprocess.run(["bash", "-o", "pipefail", "-c", line], capture_output=True, text=True, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        stats = dict((k.strip(), v.strip()) for k, v in
                     (ln.split(":", 1) for ln in p.stderr.splitlines() if ":" in ln))
        # espeak-ng's WAV header gives no length; its samples are 16-bit.
        seconds = (len(speech) - 44) / 2 / 22050
        self.assertAlmostEqual(float(stats["Length (seconds)"]), seconds, delta=0.05)
        self.assertGreater(float(stats["RMS     amplitude"]), 0.02)


class Interrupted(cli.Base):
    def test_ctrl_c_leaves_no_file(self):
        # About 40 minutes of sound: seconds to render.
        rec = self.write("long.rec", header("8000", 2400, 0) + bytes((i * 7) & 0xFF for i in range(1000)) + bytes(3))
        out = self.path("out.wav")
        p = subprocess.Popen([cli.TOOL, "render", rec, "-o", out], stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # The output is an unnamed file in the folder until it is complete.
        deadline = time.monotonic() + 20
        while not any(n.startswith("#") for n in cli.open_in(p.pid, self.dir)):
            self.assertIsNone(p.poll(), "the render ended before it could be interrupted")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        time.sleep(0.2)
        p.send_signal(signal.SIGINT)
        p.wait(timeout=10)
        p.stderr.close()
        self.assertEqual(p.returncode, -signal.SIGINT)
        self.assertEqual(sorted(os.listdir(self.dir)), ["long.rec"])


if __name__ == "__main__":
    cli.TOOL, cli.RUN_MODULE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=1)
