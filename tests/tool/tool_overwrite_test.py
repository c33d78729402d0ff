#!/usr/bin/env python3
"""No output destroys a file it should not: rezu-tool's -o and the run
module's REZU_SPEAKER outputs against the voice file, a link to it, the
program itself, a write-protected file and standard output appended to the
input.

    tool_overwrite_test.py REZU-TOOL REZU.EXE TOKEN
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import tool_cli_test as cli
from tool_cli_test import header

TOKEN = None
AS_USER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def ordinary_user():
    """The prefix that runs a command as an ordinary user, or None (with the
    reason in SKIP_WHY) when none can be had."""
    global SKIP_WHY
    if os.geteuid() != 0:
        return []
    if not shutil.which("setpriv"):
        SKIP_WHY = "running as root without setpriv: no ordinary user to be"
        return None
    p = subprocess.run(AS_USER + ["true"], capture_output=True)
    if p.returncode != 0:
        SKIP_WHY = "setpriv cannot drop to nobody here: " + p.stderr.decode(errors="replace").strip()
        return None
    return AS_USER


SKIP_WHY = ""


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rezu-overwrite-")
        os.chmod(self.dir, 0o777)  # an ordinary user may make files here
        body = bytes((i * 37 + 11) & 0xFF for i in range(1000))
        self.rec_bytes = header("8000", 1, 0) + body + bytes(3)
        self.rec = self.put("voice.rec", self.rec_bytes)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def put(self, name, data, mode=0o644):
        p = self.path(name)
        with open(p, "wb") as f:
            f.write(data)
        os.chmod(p, mode)
        return p

    def slurp(self, path):
        with open(path, "rb") as f:
            return f.read()

    def run_in_dir(self, argv, env=None, stdout=subprocess.PIPE, prefix=()):
        full_env = dict(os.environ, **(env or {}))
        # Each run takes well under a second; a destroyed record may repeat
        # until a key, and that is a failure, not a wait.
        try:
            return subprocess.run(list(prefix) + argv, cwd=self.dir, env=full_env, stdin=subprocess.DEVNULL,
                                  stdout=stdout, stderr=subprocess.PIPE, timeout=20)
        except subprocess.TimeoutExpired:
            self.fail("%s did not end within 20 s" % " ".join(argv))


class ToolOutputs(Base):
    """Every command that writes -o, against what it must not replace."""

    def setUp(self):
        super().setUp()
        self.prog = self.path("prog")
        cli.tool("bundle", self.rec, "-o", self.prog, "--run-module", cli.RUN_MODULE)
        self.wav = self.path("sound.wav")
        cli.write_tone_wav(self.wav, 8000, 440, 0.2)
        # command: (arguments before -o, the input a -o may not be)
        self.commands = {
            "encode": (["encode", self.wav, "-r", "8000", "--quiet"], self.wav),
            "render": (["render", self.rec], self.rec),
            "bundle": (["bundle", self.rec, "--run-module", cli.RUN_MODULE], self.rec),
            "extract": (["extract", self.prog], self.prog),
        }

    def refused(self, p, who, rc, *words):
        err = p.stderr.decode(errors="replace")
        self.assertEqual(p.returncode, rc, who + ": " + err)
        self.assertEqual(len(err.splitlines()), 1, who + ": " + err)
        for w in words:
            self.assertIn(w, err, who)

    def test_the_input_as_output_by_name_link_or_standard_output(self):
        for name, (args, source) in self.commands.items():
            before = self.slurp(source)
            link = self.path("link-" + name)
            os.symlink(os.path.basename(source), link)
            for how in ("name", "link", "stdout appended", "stdout truncated"):
                who = "%s, the input as output by %s" % (name, how)
                with self.subTest(who):
                    if how.startswith("stdout"):
                        with open(source, "ab" if how == "stdout appended" else "r+b") as f:
                            p = self.run_in_dir([cli.TOOL] + args + ["-o", "-"], stdout=f)
                        self.refused(p, who, 2, "standard output", "is the input", os.path.basename(source))
                    else:
                        p = self.run_in_dir([cli.TOOL] + args + ["-o", source if how == "name" else link])
                        self.refused(p, who, 2, "is the input")
                    self.assertEqual(self.slurp(source), before, who)

    def test_the_run_module_on_standard_output_of_bundle(self):
        module = self.put("module", self.slurp(cli.RUN_MODULE), 0o755)
        with open(module, "ab") as f:
            p = self.run_in_dir([cli.TOOL, "bundle", self.rec, "--run-module", module, "-o", "-"], stdout=f)
        self.refused(p, "bundle >> its run module", 2, "standard output", "is the input", "module")
        self.assertEqual(self.slurp(module), self.slurp(cli.RUN_MODULE))

    def test_standard_output_that_is_another_file_is_written(self):
        # The refusal is of the input's file only: another file, fresh or
        # appended to, takes the output as before.
        with open(self.path("other.wav"), "wb") as f:
            p = self.run_in_dir([cli.TOOL, "render", self.rec, "-o", "-"], stdout=f)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.slurp(self.path("other.wav"))[:4], b"RIFF")

    def test_write_protected_output_as_an_ordinary_user(self):
        prefix = ordinary_user()
        if prefix is None:
            self.skipTest(SKIP_WHY)
        for name, (args, _) in self.commands.items():
            for mode in (0o444, 0o555, 0o400):
                who = "%s -o a file of mode %04o" % (name, mode)
                with self.subTest(who):
                    keep = self.put("keep-" + name, b"keep me", mode)
                    if prefix:  # as nobody: the file is theirs, as a user's own file is
                        os.chown(keep, 65534, 65534)
                    p = self.run_in_dir([cli.TOOL] + args + ["-o", keep], prefix=prefix)
                    self.refused(p, who, 1, "cannot write", "'%s'" % keep, "Permission denied")
                    self.assertEqual(self.slurp(keep), b"keep me", who)
                    self.assertEqual(os.stat(keep).st_mode & 0o7777, mode, who)
                    self.assertEqual([n for n in os.listdir(self.dir) if ".tmp-" in n], [], who)
            with self.subTest(name + " through a link"):  # the target is what counts
                keep = self.put("kept-" + name, b"keep me", 0o444)
                link = self.path("to-kept-" + name)
                os.symlink(keep, link)
                p = self.run_in_dir([cli.TOOL] + args + ["-o", link], prefix=prefix)
                self.refused(p, name + " -o a link to a write-protected file", 1, "Permission denied")
                self.assertEqual(self.slurp(keep), b"keep me")

    def test_write_protected_output_as_root_is_replaced(self):
        # As the shell's > does for root: the permission bits do not stop it.
        if os.geteuid() != 0:
            self.skipTest("not root")
        keep = self.put("keep.wav", b"old", 0o444)
        p = self.run_in_dir([cli.TOOL, "render", self.rec, "-o", keep])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(self.slurp(keep)[:4], b"RIFF")
        self.assertEqual(os.stat(keep).st_mode & 0o7777, 0o444)


class SpeakerOutputs(Base):
    """The run module, alone, under the tool and as a self-playing program,
    with wav: and trace: outputs on files it must not write over."""

    def setUp(self):
        super().setUp()
        self.prog = self.path("hello")
        cli.tool("bundle", self.rec, "-o", self.prog, "--run-module", cli.RUN_MODULE)
        self.module = self.put("REZU.EXE", self.slurp(cli.RUN_MODULE), 0o755)

    def play(self, how, outputs, prefix=()):
        """Plays the record, 25 times as fast, with REZU_SPEAKER=outputs plus a trace that shows
        it played; returns (process, trace lines)."""
        env = {"REZU_SPEAKER": outputs + ",trace:proof.trace", "SDL_AUDIODRIVER": "dummy"}
        argv = {
            "hosted": [self.module, "voice.rec", "25", "1", "0", TOKEN],
            "tool play": [cli.TOOL, "play", "--ratio", "25", "voice.rec"],
            "tool play program": [cli.TOOL, "play", "--ratio", "25", "hello"],
            "self-playing": ["./hello", "25"],
        }[how]
        p = self.run_in_dir(argv, env=env, prefix=prefix)
        proof = self.path("proof.trace")
        lines = self.slurp(proof).splitlines() if os.path.exists(proof) else []
        if os.path.exists(proof):
            os.unlink(proof)
        return p, lines

    def assert_left_out(self, p, lines, entry, why, who):
        err = p.stderr.decode(errors="replace")
        self.assertEqual(p.returncode, 0, who + ": " + err)
        self.assertIn("rezu: REZU_SPEAKER: '%s' %s; left out\n" % (entry, why), err, who)
        self.assertEqual(len(err.splitlines()), 1, who + ": " + err)
        self.assertGreater(len(lines), 1000, who + ": the record did not play")

    def test_the_voice_file_and_the_program_are_left_out(self):
        os.symlink("voice.rec", self.path("voice-link"))
        os.link(self.rec, self.path("voice-hard"))
        os.symlink("hello", self.path("hello-link"))
        # how it plays, the path an output names, what it is
        table = [
            ("hosted", "voice.rec", "is the voice file"),
            ("hosted", "voice-link", "is the voice file"),
            ("hosted", "voice-hard", "is the voice file"),
            ("hosted", "./REZU.EXE", "is this program's own file"),
            ("tool play", "voice.rec", "is the voice file"),
            ("tool play", "voice-link", "is the voice file"),
            # The tool hands over a copy of a program's record: the file it
            # read stays open, and that is what is kept.
            ("tool play program", "hello", "is a file this run reads"),
            ("tool play program", "hello-link", "is a file this run reads"),
            ("self-playing", "hello", "is the voice file"),
            ("self-playing", "hello-link", "is the voice file"),
        ]
        before = {n: self.slurp(self.path(n)) for n in ("voice.rec", "hello", "REZU.EXE")}
        for how, target, why in table:
            for kind in ("wav", "trace"):
                entry = "%s:%s" % (kind, target)
                who = "%s with %s" % (how, entry)
                with self.subTest(who):
                    for n, data in before.items():  # as they were, whatever the case before did
                        self.put(n, data, os.stat(self.path(n)).st_mode & 0o777)
                    p, lines = self.play(how, entry)
                    self.assert_left_out(p, lines, entry, why, who)
                    for n, data in before.items():
                        self.assertEqual(self.slurp(self.path(n)), data, who + ": " + n + " changed")

    def test_standard_input_is_left_out_and_standard_output_is_not(self):
        keys = self.put("keys", b"")
        with open(keys, "rb") as f:
            p = subprocess.run([self.module, "voice.rec", "25", "1", "0", TOKEN], cwd=self.dir, stdin=f,
                               env=dict(os.environ, REZU_SPEAKER="trace:keys,trace:proof.trace"),
                               capture_output=True, timeout=60)
        self.assert_left_out(p, self.slurp(self.path("proof.trace")).splitlines(), "trace:keys",
                             "is a file this run reads", "trace over standard input")
        self.assertEqual(self.slurp(keys), b"")
        # A file written to is no input: the trace may go to standard output.
        with open(self.path("out"), "wb") as f:
            p = subprocess.run([self.module, "voice.rec", "25", "1", "0", TOKEN], cwd=self.dir,
                               stdin=subprocess.DEVNULL, stdout=f, stderr=subprocess.PIPE,
                               env=dict(os.environ, REZU_SPEAKER="trace:/dev/stdout"), timeout=60)
        self.assertEqual(p.stderr, b"")
        self.assertGreater(len(self.slurp(self.path("out")).splitlines()), 1000)

    def test_a_path_that_does_not_exist_yet_is_written(self):
        os.symlink("made-through-link.wav", self.path("dangling"))
        p, lines = self.play("hosted", "wav:new.wav,wav:dangling")
        self.assertEqual(p.stderr, b"")
        self.assertGreater(len(lines), 1000)
        for n in ("new.wav", "made-through-link.wav"):
            self.assertEqual(self.slurp(self.path(n))[:4], b"RIFF", n)

    def test_write_protected_output_as_an_ordinary_user(self):
        prefix = ordinary_user()
        if prefix is None:
            self.skipTest(SKIP_WHY)
        for kind, what in (("wav", "cannot write"), ("trace", "cannot open")):
            with self.subTest(kind):
                keep = self.put("keep." + kind, b"keep me", 0o444)
                if prefix:
                    os.chown(keep, 65534, 65534)
                env = {"REZU_SPEAKER": "%s:keep.%s,trace:proof.trace" % (kind, kind)}
                p = self.run_in_dir([self.module, "voice.rec", "25", "1", "0", TOKEN], env=env, prefix=prefix)
                err = p.stderr.decode(errors="replace")
                self.assertEqual(p.returncode, 0, err)
                self.assertEqual(err, "rezu: %s: %s 'keep.%s' (Permission denied); %s\n"
                                 % (kind, what, kind, "no recording is made" if kind == "wav" else
                                    "no trace is written"))
                self.assertEqual(self.slurp(keep), b"keep me")
                self.assertGreater(len(self.slurp(self.path("proof.trace")).splitlines()), 1000)


class SpeakerMessages(Base):
    def run_module(self, setting):
        p = self.run_in_dir([cli.RUN_MODULE, "voice.rec", "25", "1", "0", TOKEN], env={"REZU_SPEAKER": setting})
        self.assertEqual(p.returncode, 0)
        return p.stderr.decode(errors="replace")

    def test_a_failed_trace_write_names_the_file(self):
        self.assertEqual(self.run_module("trace:/dev/full"),
                         "rezu: trace: writing '/dev/full' failed (No space left on device); the trace stops here\n")

    def test_a_comma_in_a_file_name_is_explained(self):
        err = self.run_module("wav:a,b.wav,none")
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertIn("unknown output 'b.wav'", err)
        self.assertIn("entries are separated by commas, so a file name cannot hold one", err)
        # An unknown name that follows no path gets no word about commas.
        self.assertNotIn("commas", self.run_module("none,bogus"))


if __name__ == "__main__":
    cli.TOOL, cli.RUN_MODULE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    TOKEN = sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=1)
