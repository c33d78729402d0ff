#!/usr/bin/env python3
"""rezu-tool on endless, empty and wrong input, on output that is lost, and
when a signal ends it: a plain message and a failing status, no temporary
file left, and no more memory than the job needs.

    tool_faults_test.py REZU-TOOL REZU.EXE VOICE_OFFSET TOKEN
"""
import os
import resource
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest

import tool_cli_test as cli
from tool_cli_test import header

LIMIT = 256 << 20
TOKEN = None


def run(args, stdin=subprocess.DEVNULL, env=None, preexec_fn=None, stdout=subprocess.PIPE, timeout=120):
    return subprocess.run([cli.TOOL] + [str(a) for a in args], stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                          env=env, preexec_fn=preexec_fn, timeout=timeout)


def can_unshare():
    return shutil.which("unshare") and subprocess.run(
        ["unshare", "-m", "--propagation", "private", "true"], capture_output=True).returncode == 0


def in_private_mounts(script, *args, env=None):
    """Runs a shell script in a mount namespace of its own (root only)."""
    return subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-ec", script, "sh"] +
                          [str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True, env=env,
                          timeout=120)


def output_open_in(pid, folder):
    """Whether the process has its output open in folder: an unnamed file or
    a temporary name, not the input."""
    return any(n.startswith("#") or ".tmp-" in n for n in cli.open_in(pid, folder))


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def max_rss_kb(args, env):
    """Peak resident memory of a command, run alone in a fresh process."""
    probe = ("import resource, subprocess, sys\n"
             "subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,"
             " stderr=subprocess.DEVNULL)\n"
             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
    return int(subprocess.run([sys.executable, "-c", probe] + args, env=env, capture_output=True, text=True,
                              check=True, timeout=120).stdout)


class Refusals(cli.Base):
    def setUp(self):
        super().setUp()
        self.rec = self.write("r.rec", header("8000", 1, 0) + bytes(range(200)) + bytes(3))
        self.prog = self.path("prog")
        cli.tool("bundle", self.rec, "-o", self.prog, "--run-module", cli.RUN_MODULE)
        self.wav = self.path("t.wav")
        cli.write_tone_wav(self.wav, 8000, 300, 0.2)
        # A regular file one byte over the limit, refused by its size alone.
        self.huge = self.path("huge.rec")
        with open(self.huge, "wb") as f:
            f.write(header())
            f.truncate(LIMIT + 1)
        # A Windows-style program: an MZ stub before a newer header.
        stub = bytearray(cli.OFFSET + 500)
        stub[0:2] = b"MZ"
        stub[2:6] = struct.pack("<HH", 128, 1)
        stub[0x18:0x1a] = struct.pack("<H", 0x40)
        stub[0x3c:0x40] = struct.pack("<I", 0x80)
        stub[0x80:0x84] = b"PE\0\0"
        self.pe = self.write("pe.exe", bytes(stub))
        # An ELF program whose section table lies past the voice offset.
        elf = bytearray(cli.OFFSET + 1000)
        elf[0:6] = b"\x7fELF\x02\x01"
        elf[40:48] = struct.pack("<Q", cli.OFFSET + 100)  # e_shoff
        elf[52:54] = struct.pack("<H", 64)  # e_ehsize
        elf[58:62] = struct.pack("<HH", 64, 1)  # e_shentsize, e_shnum
        self.elf = self.write("elf", bytes(elf))
        self.nothing = self.write("nothing.rec", header("8000", -1, 500) + bytes(50))
        self.header_only = self.write("header.rec", header("8000", 1, 0))

    def test_what_is_no_record_or_too_large_is_refused_with_one_line(self):
        zero, out = "/dev/zero", self.path("out")
        env = dict(os.environ, REZU_SPEAKER="none")
        big = "larger than 256 MiB: not a voice record"
        cases = [
            (["info", zero], big),
            (["info", self.huge], big),
            (["render", zero, "-o", out], big),
            (["render", "-", "-o", out], "standard input is empty"),
            (["render", self.wav, "-o", out], "encode it first: rezu-tool encode %s -o t.rec" % self.wav),
            (["render", self.nothing, "-o", out], "plays nothing (repetitions -1)"),
            (["render", self.header_only, "-o", out], "plays nothing: no sample bytes and no pause"),
            (["render", self.elf, "-o", out], "a program, not a self-playing one"),
            (["render", self.pe, "-o", out], "a program, not a self-playing one"),
            (["play", self.elf], "a program, not a self-playing one"),
            (["extract", zero, "-o", out], "larger than 256 MiB: not a self-playing program"),
            (["extract", self.elf, "-o", out], "a program, not a self-playing one"),
            (["extract", self.rec, "-o", out], "is not a program"),
            (["bundle", zero, "-o", out, "--run-module", cli.RUN_MODULE], big),
            (["bundle", self.rec, "-o", out, "--run-module", zero],
             "larger than %s: not a run module" % ("%d MiB" % (cli.OFFSET >> 20) if cli.OFFSET % (1 << 20) == 0
                                                   else "%d bytes" % cli.OFFSET)),
            (["encode", zero, "-o", out, "-r", "8000"], "larger than 256 MiB: too long a sound to take from a stream"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                started = time.monotonic()
                p = run(args, env=env)
                self.assertEqual(p.returncode, 1, p.stderr)
                self.assertEqual(p.stdout, b"")
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertIn(text.encode(), p.stderr)
                self.assertNotIn(b"bad_alloc", p.stderr)
                self.assertLess(time.monotonic() - started, 60)
                self.assertFalse([n for n in os.listdir(self.dir) if n == "out" or ".tmp-" in n])

    def test_only_a_program_whose_code_ends_by_the_offset_is_self_playing(self):
        programs = [self.elf, self.pe]
        if os.path.getsize(cli.TOOL) > cli.OFFSET:
            programs.append(cli.TOOL)  # as any program of a Linux system
        for program in programs:
            with self.subTest(program=program):
                f = cli.info_fields(program)
                self.assertEqual(f["record offset"], "0")
                self.assertIn("a program, not a self-playing one", f["note"])
        self.assertEqual(cli.info_fields(self.prog)["record offset"], "%d (self-playing program)" % cli.OFFSET)
        # A record that plays only pauses still renders: its silence.
        pauses = self.write("pauses.rec", header("8000", 2, 250))
        p = cli.tool("render", pauses, "-o", self.path("p.wav"))
        self.assertIn("warning", p.stderr)
        self.assertAlmostEqual(os.path.getsize(self.path("p.wav")), 44 + 2 * 0.25 * 48000 * 2, delta=100)


class LostOutput(cli.Base):
    def test_every_write_error_is_a_message_and_a_failing_status(self):
        rec = self.write("r.rec", header("8000", 1, 0) + bytes(range(200)) + bytes(3))
        prog = self.path("prog")
        cli.tool("bundle", rec, "-o", prog, "--run-module", cli.RUN_MODULE)
        wav = self.path("t.wav")
        cli.write_tone_wav(wav, 8000, 300, 0.2)
        commands = [
            ["info", rec],
            ["--help"],
            ["--version"],
            ["help", "encode"],
            ["render", "--help"],
            ["render", rec, "-o", "-"],
            ["extract", prog, "-o", "-"],
            ["bundle", rec, "-o", "-", "--run-module", cli.RUN_MODULE],
            ["encode", wav, "-o", "-", "-r", "8000"],
        ]

        def close_stdout():
            os.close(1)

        for args in commands:
            for lost, fault in (("/dev/full", b"No space left on device"), ("closed", b"standard output: it is closed")):
                with self.subTest(args=args, stdout=lost):
                    if lost == "closed":
                        p = run(args, preexec_fn=close_stdout, stdout=None)
                    else:
                        with open(lost, "wb") as full:
                            p = run(args, stdout=full)
                    self.assertEqual(p.returncode, 1, p.stderr)
                    self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                    self.assertIn(fault, p.stderr)
                    self.assertNotIn(b"System error", p.stderr)  # the library's wording

    def test_a_file_size_limit_is_a_message_and_leaves_no_file(self):
        # 2 s at 8000/s: a WAV of 192 kB.
        rec = self.write("r.rec", header("8000", 1, 0) + bytes((i * 7) & 0xFF for i in range(2000)) + bytes(3))

        def small_files():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100 * 1024, resource.RLIM_INFINITY))

        p = run(["render", rec, "-o", self.path("b.wav")], preexec_fn=small_files)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stderr, b"rezu-tool: render: cannot write '%s': File too large\n" % self.path("b.wav").encode())
        self.assertEqual(os.listdir(self.dir), ["r.rec"])


class Signals(cli.Base):
    def long_render(self, out):
        # About 40 minutes of sound: seconds to render.
        rec = self.write("long.rec", header("8000", 2400, 0) + bytes((i * 7) & 0xFF for i in range(1000)) + bytes(3))
        return subprocess.Popen([cli.TOOL, "render", rec, "-o", out], stdin=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=no_core)

    def interrupt_once_writing(self, p, sig):
        """Sends sig once the output is open in the test's folder."""
        deadline = time.monotonic() + 20
        while not output_open_in(p.pid, self.dir):
            self.assertIsNone(p.poll(), "the render ended before it could be interrupted")
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.001)
        p.send_signal(sig)
        p.wait(timeout=20)

    def test_no_signal_that_ends_the_tool_leaves_a_file(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGALRM, signal.SIGUSR1,
                    signal.SIGUSR2, signal.SIGQUIT, signal.SIGXCPU, signal.SIGKILL):
            with self.subTest(signal=sig.name):
                p = self.long_render(self.path("out.wav"))
                self.interrupt_once_writing(p, sig)
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(sorted(os.listdir(self.dir)), ["long.rec"])

    def test_without_unnamed_files_every_ending_signal_removes_the_temporary_name(self):
        # With its /proc/PID/fd hidden, an unnamed file could not be named at
        # the end: the tool writes under a temporary name instead.
        if os.geteuid() != 0 or not can_unshare():
            self.skipTest("needs root and unshare")
        rec = self.write("long.rec", header("8000", 2400, 0) + bytes((i * 7) & 0xFF for i in range(1000)) + bytes(3))
        hidden = 'mount -t tmpfs none /proc/$$/fd && exec "$0" "$@"'
        script = ('ulimit -c 0; sh -c \'%s\' "$1" render "$2" -o "$3" 2>/dev/null & pid=$!; '
                  'n=0; while ! ls -a "$4" | grep -q tmp- && [ $n -lt 2000 ]; do sleep 0.01; n=$((n+1)); done; '
                  'sleep 0.05; kill -s "$5" $pid; wait $pid || echo "status $?"' % hidden)
        # (A shell's background job ignores SIGINT: that one is left out.)
        for sig in ("TERM", "HUP", "PIPE", "ALRM", "USR1", "XCPU"):
            with self.subTest(signal=sig):
                p = in_private_mounts(script, cli.TOOL, rec, self.path("out.wav"), self.dir, sig)
                want = 128 + getattr(signal, "SIG" + sig)
                self.assertEqual(p.stdout.decode().strip(), "status %d" % want, p.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["long.rec"])
        p = in_private_mounts('sh -c \'%s\' "$1" render "$2" --once -o "$3"' % hidden, cli.TOOL, rec,
                              self.path("once.wav"))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["long.rec", "once.wav"])
        cli.tool("render", rec, "--once", "-o", self.path("want.wav"))
        self.assertEqual(self.read("once.wav"), self.read("want.wav"))


class SpoolFiles(cli.Base):
    def setUp(self):
        super().setUp()
        self.rec = self.write("r.rec", header("8000", 1, 0) + bytes((i * 7) & 0xFF for i in range(2000)) + bytes(3))
        cli.tool("render", self.rec, "-o", self.path("want.wav"))

    def test_a_missing_tmpdir_falls_back_to_tmp(self):
        for tmpdir in ("/nonexistent", self.rec, ""):
            with self.subTest(TMPDIR=tmpdir):
                p = run(["render", self.rec, "-o", "-"], env=dict(os.environ, TMPDIR=tmpdir))
                self.assertEqual((p.returncode, p.stderr), (0, b""))
                self.assertEqual(p.stdout, self.read("want.wav"))

    def test_a_full_spool_folder_is_blamed_not_the_stream(self):
        if os.geteuid() != 0 or not can_unshare():
            self.skipTest("needs root and unshare")
        full = self.path("full")
        os.mkdir(full)
        p = in_private_mounts('mount -t tmpfs -o size=64k none "$1"; TMPDIR="$1" "$2" render "$3" -o - | cat >/dev/null',
                              full, cli.TOOL, self.rec)
        self.assertEqual(p.stderr.decode(), "rezu-tool: render: cannot write the spool file of standard output in "
                         "'%s': No space left on device\n" % full)


class PlayHandsOver(cli.Base):
    def test_play_reads_no_more_than_the_run_module_loads(self):
        # 200 MB of which nothing plays: the run module loads its 16 MiB and ends.
        big = self.path("big.rec")
        with open(big, "wb") as f:
            f.write(header("8000", -1, 0))
            f.truncate(200 << 20)
        env = dict(os.environ, REZU_SPEAKER="none")
        self.assertLess(max_rss_kb([cli.TOOL, "play", big], env), 100 << 10)

    def test_a_stream_gets_to_the_run_module_as_far_as_it_loads(self):
        # 90 000 sample bytes; with 62 000 bytes of memory the run module
        # loads two chunks of 30 000.
        body = bytes((i * 37 + 11) & 0xFF for i in range(90000))
        rec = self.write("r.rec", header("999999", 1, 0) + body)
        env = dict(os.environ, REZU_MEMORY="62000")
        traces = []
        for name, args, stdin in (("own", [cli.RUN_MODULE, rec, "1", "1", "0", TOKEN], subprocess.DEVNULL),
                                  ("file", [cli.TOOL, "play", rec], subprocess.DEVNULL),
                                  ("pipe", [cli.TOOL, "play", "-"], subprocess.PIPE)):
            trace = self.path(name + ".trace")
            p = subprocess.Popen(args, stdin=stdin, env=dict(env, REZU_SPEAKER="trace:" + trace),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            _, err = p.communicate(self.read("r.rec") if stdin == subprocess.PIPE else None, timeout=60)
            self.assertEqual(p.returncode, 0, err)
            with open(trace, "rb") as f:
                traces.append(f.read())
        # The player reads the port once, writes every bit, and nosound reads it again.
        events = [line.split()[1] for line in traces[0].splitlines()]
        reads = [i for i, e in enumerate(events) if e == b"R"]
        self.assertEqual(events[reads[-2]:reads[-1]].count(b"W"), (60000 - 103) * 8)
        self.assertEqual(traces[1], traces[0])
        self.assertEqual(traces[2], traces[0])


if __name__ == "__main__":
    cli.TOOL, cli.RUN_MODULE, cli.OFFSET = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    TOKEN = sys.argv[4]
    unittest.main(argv=sys.argv[:1], verbosity=1)
