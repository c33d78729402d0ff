#!/usr/bin/env python3
"""rezu-tool end to end: round trips, errors, and info against the run
module's own trace.

    tool_cli_test.py REZU-TOOL REZU.EXE VOICE_OFFSET
"""
import math
import os
import pty
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

TOOL = RUN_MODULE = None
OFFSET = 0


def missing(why):
    """What a test needs is not here: it skips, or fails where every part must
    run (REZU_REQUIRE_ALL=1, as scripts/test.sh sets)."""
    if os.environ.get("REZU_REQUIRE_ALL") == "1":
        raise AssertionError(why + " (REZU_REQUIRE_ALL=1: every part must run)")
    raise unittest.SkipTest(why)


def header(rate="  8000", reps=1, pause=0, menu="NM"):
    h = bytearray(b" " * 100)
    h[0:6] = rate.encode().rjust(6)
    h[40:42] = menu.encode()
    h[43:47] = str(reps).encode().rjust(4)
    h[48:53] = str(pause).encode().rjust(5)
    return bytes(h)


def tool(*args, ok=True):
    p = subprocess.run([TOOL] + [str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if ok and p.returncode != 0:
        raise AssertionError("rezu-tool %s failed: %s" % (" ".join(map(str, args)), p.stderr))
    return p


def info_fields(path, *extra):
    out = tool("info", path, *extra).stdout
    return {k: v.strip() for k, v in (line.split(":", 1) for line in out.splitlines() if ":" in line)}


def write_tone_wav(path, rate, freq, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)  # the encoder mixes the channels down
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(rate * seconds)):
            v = int(12000 * math.sin(2 * math.pi * freq * i / rate))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))


def write_speechlike_wav(path, rate, seconds, seed=1):
    """Voiced stretches (a pitch and two formants each), noise and pauses."""
    rnd = random.Random(seed)
    out, n = [], int(rate * seconds)
    while len(out) < n:
        length = int(rate * rnd.uniform(0.1, 0.4))
        kind = rnd.randrange(4)
        if kind < 2:
            f0 = rnd.uniform(90, 220)
            formants = (rnd.uniform(300, 900), rnd.uniform(900, 2500))
            period = [sum(math.sin(2 * math.pi * k * f0 * i / rate) / k * (1 + 2 * any(abs(k * f0 - f) < f0 for f in formants))
                          for k in range(1, 12)) for i in range(int(rate / f0))]
            v = (period * (length // len(period) + 1))[:length]
        elif kind == 2:
            v = [rnd.uniform(-1, 1) for _ in range(length)]
        else:
            v = [0.0] * length
        out += [int(4000 * x * math.sin(math.pi * i / length)) for i, x in enumerate(v)]
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % n, *out[:n]))


def open_in(pid, folder):
    """The files open in a process under folder ("#inode (deleted)" for an
    unnamed one); nothing once it has ended."""
    folder = os.path.realpath(folder) + "/"
    found = []
    try:
        for n in os.listdir("/proc/%d/fd" % pid):
            try:
                link = os.readlink("/proc/%d/fd/%s" % (pid, n))
            except OSError:  # closed meanwhile
                continue
            if link.startswith(folder):
                found.append(link[len(folder):])
    except OSError:
        pass
    return found


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="rezu-tool-cli-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()


class RoundTrip(Base):
    def test_encode_bundle_extract_gives_back_the_record(self):
        src = self.path("tone.wav")
        write_tone_wav(src, 16000, 440, 0.5)
        tool("encode", src, "-o", self.path("a.rec"), "--rate", "9973.6", "--reps", "3", "--pause", "250")
        rec = self.read("a.rec")
        self.assertEqual(rec[:6], b"9973.6")
        self.assertEqual(rec[40:53], b"NM    3   250")
        self.assertEqual(rec[-3:], b"\0\0\0")
        self.assertAlmostEqual(len(rec) - 103, 0.5 * 9973 / 8, delta=3)

        tool("bundle", self.path("a.rec"), "-o", self.path("prog"), "--run-module", RUN_MODULE)
        prog = self.read("prog")
        with open(RUN_MODULE, "rb") as f:
            self.assertEqual(prog[:OFFSET], f.read())
        self.assertEqual(os.stat(self.path("prog")).st_mode & 0o111, 0o111)
        tool("extract", self.path("prog"), "-o", self.path("b.rec"))
        self.assertEqual(self.read("b.rec"), rec)

        # info reads the program at the voice offset on its own.
        self.assertEqual(info_fields(self.path("prog")), {**info_fields(self.path("a.rec")),
                                                         "file": self.path("prog"),
                                                         "record offset": "%d (self-playing program)" % OFFSET})

    def test_every_method_makes_a_record_that_renders_and_the_default_is_mellift(self):
        src = self.path("tone.wav")
        write_tone_wav(src, 16000, 440, 0.3)
        help_text = tool("encode", "--help").stdout
        listed = help_text[help_text.index("\nmethods"):].splitlines()[2:]
        methods = [line.split()[0] for line in listed if line.startswith("  ") and line[2] != " "]
        self.assertEqual(methods, ["mellift", "shaped", "emph2f"])
        for m in methods:
            with self.subTest(method=m):
                tool("encode", src, "-o", self.path(m + ".rec"), "--rate", "11025", "--method", m)
                rec = self.read(m + ".rec")
                self.assertEqual(rec[:6], b" 11025")
                self.assertAlmostEqual(len(rec) - 103, 0.3 * 11025 / 8, delta=3)
                self.assertNotEqual(set(rec[100:-3]), {0})
                tool("render", self.path(m + ".rec"), "-o", self.path(m + ".wav"), "--once")
                with wave.open(self.path(m + ".wav")) as w:
                    self.assertGreater(w.getnframes(), 0.29 * w.getframerate())
        tool("encode", src, "-o", self.path("default.rec"), "--rate", "11025")
        self.assertEqual(self.read("default.rec"), self.read("mellift.rec"))
        self.assertNotEqual(self.read("default.rec"), self.read("shaped.rec"))

    def test_the_default_run_module_lies_beside_the_tool(self):
        self.write("r.rec", header() + bytes(10))
        tool("bundle", self.path("r.rec"), "-o", self.path("p"))
        self.assertEqual(os.path.getsize(self.path("p")), OFFSET + 110)

    def test_an_installed_tool_finds_the_run_module_from_its_real_location(self):
        rec = self.write("r.rec", header() + bytes(10))
        prefix = self.path("moved/prefix")
        os.makedirs(prefix + "/bin")
        os.makedirs(prefix + "/lib/rezu")
        shutil.copy(TOOL, prefix + "/bin/rezu-tool")
        os.makedirs(self.path("elsewhere"))
        os.symlink(prefix + "/bin/rezu-tool", self.path("elsewhere/rezu-tool"))

        def bundle(program):
            return subprocess.run([program, "bundle", rec, "-o", self.path("p")], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True)

        # Alone, it names where it looked and how to say where the run module is.
        p = bundle(prefix + "/bin/rezu-tool")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, "rezu-tool: bundle: no run module at '%s/bin/REZU.EXE' or '%s/lib/rezu/REZU.EXE'; "
                         "give --run-module PATH\n" % (prefix, prefix))
        self.assertFalse(os.path.exists(self.path("p")))

        shutil.copy(RUN_MODULE, prefix + "/lib/rezu/REZU.EXE")
        for program in (prefix + "/bin/rezu-tool", self.path("elsewhere/rezu-tool")):
            with self.subTest(program):
                p = bundle(program)
                self.assertEqual(p.returncode, 0, p.stderr)
                with open(RUN_MODULE, "rb") as f:
                    module = f.read()
                self.assertEqual(self.read("p"), module + self.read("r.rec"))


class EncodeThreads(Base):
    def test_a_superseded_method_is_refused_by_name_and_nothing_is_written(self):
        src = self.path("tone.wav")
        write_tone_wav(src, 16000, 440, 0.1)
        for m in ("mel", "melmean", "emph2", "diff2", "diff1", "clip", "sd1", "sd2"):
            with self.subTest(method=m):
                out = self.path(m + ".rec")
                p = tool("encode", src, "-o", out, "--rate", "11025", "--method", m, ok=False)
                self.assertEqual((p.returncode, p.stdout), (2, ""))
                self.assertEqual(p.stderr, "rezu-tool: encode: --method '%s' is no longer offered: the default, "
                                 "mellift, keeps more words; shaped and emph2f are faster (see rezu-tool help "
                                 "encode)\n" % m)
                self.assertFalse(os.path.exists(out))
        p = tool("encode", src, "-o", self.path("x.rec"), "--rate", "11025", "--method", "mell", ok=False)
        self.assertEqual(p.returncode, 2)
        self.assertIn("unknown --method 'mell'", p.stderr)

    def test_the_record_is_the_same_on_one_thread_and_on_several(self):
        # At 2000/s the 30 s span more than one of mel's blocks.
        long, short = self.path("long.wav"), self.path("short.wav")
        write_speechlike_wav(long, 8000, 30)
        write_speechlike_wav(short, 16000, 1.5, seed=3)
        # The long sound with single moves, for time: every effort's threads
        # are held to this in the parts' tests.
        for src, method, rate, effort in ((long, "mellift", "2000", ["-e", "2"]), (short, "mellift", "11025", []),
                                          (short, "shaped", "22050", [])):
            with self.subTest(method=method, rate=rate):
                recs = []
                for jobs in (["-j", "1"], ["--jobs", "4"], []):
                    out = self.path("%s-%s-%d.rec" % (method, rate, len(recs)))
                    p = tool("encode", src, "-o", out, "--rate", rate, "--method", method, *effort, *jobs)
                    self.assertEqual(p.stderr, "")  # no progress line into a pipe
                    with open(out, "rb") as f:
                        recs.append(f.read())
                self.assertEqual(recs[0], recs[1])
                self.assertEqual(recs[0], recs[2])

    def test_bad_job_counts_are_refused(self):
        src = self.path("s.wav")
        write_tone_wav(src, 8000, 300, 0.1)
        for jobs in ("0", "-1", "two", "1.5"):
            with self.subTest(jobs=jobs):
                p = tool("encode", src, "-o", self.path("x.rec"), "--rate", "8000", "--jobs", jobs, ok=False)
                self.assertEqual(p.returncode, 2)
                self.assertIn("--jobs", p.stderr)
                self.assertFalse(os.path.exists(self.path("x.rec")))

    def test_the_default_effort_is_the_rates_and_others_outside_1_to_3_are_refused(self):
        src = self.path("s.wav")
        write_speechlike_wav(src, 44100, 0.5, seed=5)
        recs = {}
        for rate in ("8000", "11025", "22050"):
            for effort in ([], ["--effort", "2"], ["-e", "3"]):
                out = self.path("e%d.rec" % len(recs))
                tool("encode", src, "-o", out, "--rate", rate, *effort)
                with open(out, "rb") as f:
                    recs[rate + " " + " ".join(effort)] = f.read()
        # Runs from 9000 to under 16000/s, single moves elsewhere.
        for rate, effort, other in (("8000", "--effort 2", "-e 3"), ("11025", "-e 3", "--effort 2"),
                                    ("22050", "--effort 2", "-e 3")):
            with self.subTest(rate=rate):
                self.assertEqual(recs[rate + " "], recs[rate + " " + effort])
                self.assertNotEqual(recs[rate + " "], recs[rate + " " + other])
        for effort in ("0", "4", "high"):
            with self.subTest(effort=effort):
                p = tool("encode", src, "-o", self.path("x.rec"), "--rate", "8000", "--effort", effort, ok=False)
                self.assertEqual(p.returncode, 2)
                self.assertIn("--effort", p.stderr)
                self.assertFalse(os.path.exists(self.path("x.rec")))

    def run_on_terminal(self, args, interrupt=False):
        """Runs the tool with standard error on a terminal, its progress line
        shown at once; what it wrote there. interrupt: Ctrl-C once the output
        is open, the process held meanwhile so that it cannot end first."""
        master, slave = pty.openpty()
        p = subprocess.Popen([TOOL] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave,
                             env=dict(os.environ, REZU_PROGRESS_DELAY="0"))
        os.close(slave)
        if interrupt:
            deadline = time.monotonic() + 60
            while not any(n.startswith("#") for n in open_in(p.pid, self.dir)):
                self.assertIsNone(p.poll())
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.001)
            p.send_signal(signal.SIGSTOP)
            p.send_signal(signal.SIGINT)
            p.send_signal(signal.SIGCONT)
        seen = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the other end closed
                break
            if not chunk:
                break
            seen += chunk
        os.close(master)
        return p.wait(), seen.decode(errors="replace")

    def test_progress_on_a_terminal_unless_quiet_and_ctrl_c_leaves_nothing(self):
        # The line's text, the time left with it, is Progress.ShowsTheShareDoneAndTheTimeLeft's.
        src, brief = self.path("speech.wav"), self.path("brief.wav")
        write_speechlike_wav(src, 16000, 4, seed=2)
        write_speechlike_wav(brief, 16000, 1, seed=2)
        args = ["-o", self.path("p.rec"), "--rate", "11025", "-j", "1"]
        status, seen = self.run_on_terminal(["encode", brief] + args)
        self.assertEqual(status, 0)
        self.assertRegex(seen, r"^\rencode +[0-9]+% \[=* *\]")
        self.assertTrue(seen.endswith("\r\033[K"), repr(seen[-40:]))  # the line wiped at the end
        status, seen = self.run_on_terminal(["encode", brief, "-q"] + args)
        self.assertEqual((status, seen), (0, ""))
        os.remove(self.path("p.rec"))
        status, _ = self.run_on_terminal(["encode", src] + args, interrupt=True)
        self.assertEqual(status, -signal.SIGINT)
        self.assertEqual(sorted(os.listdir(self.dir)), ["brief.wav", "speech.wav"])


class Info(Base):
    def test_fields_and_playing_time(self):
        # 1000 played bytes at 8000/s: 1 s, then 4464 ms of the pause 70000.
        f = info_fields(self.write("r.rec", header("8000.9", 2, 70000) + bytes(1003)))
        self.assertIn("8000 per second", f["sample rate"])
        self.assertIn("2 (", f["repetitions"])
        self.assertIn("4464 ms", f["pause"])
        self.assertIn("1000 (8000 one-bit samples)", f["played bytes"])
        self.assertIn("5.464 s per repetition, 10.928 s in all", f["playing time"])

    def test_special_counts_and_short_records(self):
        self.assertIn("until a key", info_fields(self.write("a", header(reps=0) + bytes(50)))["repetitions"])
        self.assertIn("nothing plays", info_fields(self.write("b", header(reps=-5) + bytes(50)))["playing time"])
        self.assertIn("65535 ms", info_fields(self.write("c", header(pause=-1)))["pause"])
        f = info_fields(self.write("d", b"  9973"))
        self.assertIn("9973 per second", f["sample rate"])
        self.assertIn("0 (0 one-bit", f["played bytes"])
        f = info_fields(self.write("e", b"xyz"))
        self.assertIn("0: no rate", f["sample rate"])
        self.assertIn("1220.7 per second", f["plays at"])
        # An empty file is no record: refused as render refuses it.
        p = tool("info", self.write("z", b""), ok=False)
        self.assertEqual((p.returncode, p.stdout), (1, ""))
        self.assertIn("is empty: it holds no voice record", p.stderr)

    def test_offset(self):
        data = b"junk" * 10 + header("11025") + bytes(203)
        f = info_fields(self.write("big", data), "--offset", "40")
        self.assertIn("11025 per second", f["sample rate"])
        self.assertIn("200 (", f["played bytes"])
        p = tool("info", self.path("big"), "--offset", "99999", ok=False)
        self.assertEqual(p.returncode, 1)
        self.assertIn("past the end", p.stderr)


class Errors(Base):
    def test_bad_input_gives_one_line_and_a_failing_status(self):
        wav = self.path("t.wav")
        write_tone_wav(wav, 8000, 300, 0.1)
        self.write("not-sound", b"\x01\x02 this is no sound file")
        self.write("small", b"MZ" + bytes(100))
        self.write("odd-module", bytes(OFFSET - 1))
        self.write("r.rec", header() + bytes(20))
        # 32-bit float samples, one of them NaN.
        samples = struct.pack("<%df" % 800, *[math.nan if i == 400 else 0.1 for i in range(800)])
        self.write("nan.wav", b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
                   struct.pack("<IHHIIHH", 16, 3, 1, 8000, 32000, 4, 32) + b"data" +
                   struct.pack("<I", len(samples)) + samples)
        cases = [
            ([], 2),
            (["frobnicate"], 2),
            (["info"], 2),
            (["info", self.path("missing")], 1),
            (["info", self.dir], 1),
            (["info", self.path("r.rec"), "--offset", "-1"], 2),
            (["info", self.path("r.rec"), "--bogus"], 2),
            (["render", self.path("r.rec")], 2),
            (["encode", wav, "-o", self.path("x.rec")], 2),
            (["encode", wav, "-o", self.path("x.rec"), "--rate", "0"], 2),
            (["encode", wav, "-o", self.path("x.rec"), "--rate", "1234567"], 2),
            (["encode", wav, "-o", self.path("x.rec"), "--rate", "8k"], 2),
            (["encode", wav, "-o", self.path("x.rec"), "--rate", "8000", "--reps", "10000"], 2),
            (["encode", wav, "-o", self.path("x.rec"), "--rate", "8000", "--pause", "1.5"], 2),
            (["encode", wav, "-o", self.path("x.rec"), "--rate", "8000", "--method", "magic"], 2),
            (["encode", self.path("not-sound"), "-o", self.path("x.rec"), "--rate", "8000"], 1),
            (["encode", self.path("nan.wav"), "-o", self.path("x.rec"), "--rate", "8000"], 1),
            (["encode", wav, "-o", self.path("no/such/dir.rec"), "--rate", "8000"], 1),
            (["bundle", self.path("r.rec"), "-o", self.path("x"), "--run-module", self.path("odd-module")], 1),
            (["bundle", self.path("missing"), "-o", self.path("x"), "--run-module", RUN_MODULE], 1),
            (["extract", self.path("small"), "-o", self.path("x")], 1),
            (["extract", self.path("r.rec")], 2),
        ]
        for args, status in cases:
            with self.subTest(args=args):
                p = tool(*args, ok=False)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertEqual(p.stdout, "")
                self.assertEqual(len(p.stderr.splitlines()), 1 if args else len(p.stderr.splitlines()), p.stderr)
                self.assertNotIn("x.rec", os.listdir(self.dir))
                self.assertFalse([n for n in os.listdir(self.dir) if ".tmp-" in n or n in ("x", "x.wav")])

    def test_refused_bundle_leaves_an_existing_output_alone(self):
        self.write("r.rec", header() + bytes(20))
        self.write("out", b"keep me")
        tool("bundle", self.path("r.rec"), "-o", self.path("out"), "--run-module", self.write("m", b"short"), ok=False)
        self.assertEqual(self.read("out"), b"keep me")

    def test_help_and_version(self):
        overview = tool("--help").stdout
        self.assertIn("commands:", overview)
        self.assertEqual(tool("help").stdout, overview)
        self.assertIn(str(OFFSET), tool("--version").stdout)
        for c in ("info", "render", "play", "encode", "bundle", "extract", "help"):
            with self.subTest(c=c):
                text = tool(c, "--help").stdout
                self.assertTrue(text.startswith("usage: rezu-tool " + c), text)
                self.assertEqual(tool("help", c).stdout, text)
                self.assertEqual(tool(c, "-h").stdout, text)
                too_long = [line for line in (text + overview).splitlines() if len(line) > 80]
                self.assertEqual(too_long, [])
                # The usage line, however it is wrapped, names every option of the list.
                usage = " ".join(text[:text.index("\n\n")].split())
                usage_words = usage.replace("[", " ").replace("]", " ").split()
                options = text[text.index("options:"):].split("\n\n")[0]
                for line in options.splitlines()[1:]:
                    names = [w.rstrip(",") for w in line.split()[:2] if w.startswith("-")]
                    if names and names[-1] != "--help":
                        self.assertTrue(set(names) & set(usage_words), (names, usage))
        self.assertIn("--menu", tool("encode", "--help").stdout.split("\n\n")[0])
        self.assertIn("emph2", tool("encode", "--help").stdout)
        p = tool("help", "encod", ok=False)
        self.assertEqual((p.returncode, p.stdout), (2, ""))
        self.assertIn("did you mean encode?", p.stderr)


class CommandLine(Base):
    def test_a_wrong_command_line_suggests_the_likely_fix(self):
        rec = self.write("r.rec", header() + bytes(20))
        cases = [
            (["render", rec, "out.wav"], "rezu-tool render %s -o out.wav" % rec),
            (["render", rec], "missing the output: -o OUT.wav"),
            (["encode", rec, "-o", "x.rec"], "missing the rate: -r R"),
            (["extract", rec, "out.rec"], "-o out.rec"),
            (["encod", rec], "did you mean encode?"),
            ([rec], "rezu-tool play %s" % rec),
            (["render", rec, "-o", "x.wav", "--onse"], "did you mean --once?"),
            (["render", rec, "-o", "x.wav", "--rate", "8000"], "--rate is an option of encode"),
            (["encode", rec, "-o", "x.rec", "--r", "5"], "ambiguous option '--r': --rate or --reps?"),
            (["render", rec, "-o", "x.wav", "--once=yes"], "--once takes no value"),
            (["render", rec, "-o"], "-o needs a value"),
            (["play", rec, "1.5"], "rezu-tool play %s --ratio 1.5" % rec),
        ]
        for args, hint in cases:
            with self.subTest(args=args):
                p = tool(*args, ok=False)
                self.assertEqual((p.returncode, p.stdout), (2, ""))
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertIn(hint, p.stderr)
        self.assertEqual(os.listdir(self.dir), ["r.rec"])

    def test_double_dash_short_options_and_several_infos(self):
        odd = self.write("-odd.rec", header("11025") + bytes(13))
        os.chdir(self.dir)
        try:
            f = info_fields("--", "-odd.rec")
        finally:
            os.chdir("/")
        self.assertIn("11025 per second", f["sample rate"])
        tool("bundle", odd, "-o" + self.path("prog"), "--run-module=" + RUN_MODULE)
        tool("extract", self.path("prog"), "-o", self.path("back.rec"))
        self.assertEqual(self.read("back.rec"), self.read("-odd.rec"))

        p = tool("info", odd, self.path("missing"), self.path("prog"), ok=False)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(len(p.stderr.splitlines()), 1)
        blocks = p.stdout.split("\n\n")
        self.assertEqual(len(blocks), 2)
        self.assertIn("file:          " + odd, blocks[0])
        self.assertIn("(self-playing program)", blocks[1])

    def test_long_playing_times_read_as_hours_minutes_and_seconds(self):
        # 1 s at 8000/s and a pause of 4 s, 9999 times: 13:53:10.0 (49995 s).
        f = info_fields(self.write("r.rec", header("8000", 9999, 4000) + bytes(1003)))
        self.assertEqual(f["playing time"], "5.000 s per repetition, 13:53:15.0 in all")

    def test_an_empty_or_silent_sound_gives_a_warning(self):
        for name, frames in (("empty", b""), ("silent", bytes(1600))):
            with self.subTest(name=name):
                with wave.open(self.path(name + ".wav"), "wb") as w:
                    w.setnchannels(1)
                    w.setsampwidth(2)
                    w.setframerate(8000)
                    w.writeframes(frames)
                p = tool("encode", self.path(name + ".wav"), "-o", self.path(name + ".rec"), "-r", "8000")
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertIn("warning", p.stderr)
                self.assertIn(name, p.stderr)
                self.assertTrue(os.path.exists(self.path(name + ".rec")))
        write_tone_wav(self.path("t.wav"), 8000, 300, 0.1)
        self.assertEqual(tool("encode", self.path("t.wav"), "-o", self.path("t.rec"), "-r", "8000").stderr, "")


class Timing(Base):
    def test_rates_the_run_module_cannot_play(self):
        wav = self.path("t.wav")
        write_tone_wav(wav, 8000, 100, 0.5)
        p = tool("encode", wav, "-o", self.path("slow.rec"), "-r", "500")
        self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
        self.assertIn("1220.7 a second, 2.44 times as fast", p.stderr)
        self.assertEqual(tool("encode", wav, "-o", self.path("ok.rec"), "-r", "1221").stderr, "")
        for rate in ("0", "-5", "0.5"):
            with self.subTest(rate=rate):
                self.assertEqual(tool("encode", wav, "-o", self.path("x.rec"), "-r", rate, ok=False).returncode, 2)

        # 250 bytes: 2000 bits of 819175 ns each.
        for rate in ("   500", "     0", " -8000"):
            with self.subTest(rate=rate):
                rec = self.write("r.rec", header(rate) + bytes(253))
                f = info_fields(rec)
                self.assertIn("1220.7 per second", f["plays at"])
                self.assertEqual(f["playing time"], "1.638 s per repetition, 1.638 s in all")
                tool("render", rec, "-o", self.path("r.wav"))
                with wave.open(self.path("r.wav")) as w:
                    self.assertAlmostEqual(w.getnframes() / 48000, 1.638, delta=0.02)


def rising_frequency(samples, rate):
    first = last = None
    count = 0
    low = True
    for i in range(1, len(samples)):
        if low and samples[i] > 600:
            low = False
            j = i
            while samples[j - 1] > 0:
                j -= 1
            t = (j - 1) + samples[j - 1] / (samples[j - 1] - samples[j])
            first = t if first is None else first
            last = t
            count += 1
        elif not low and samples[i] < -600:
            low = True
    return (count - 1) / ((last - first) / rate)


class Render(Base):
    def test_a_tone_record_renders_its_frequency(self):
        # Bytes 0x0F at 9973/s: a square wave of 9973/8 Hz.
        self.write("t.rec", header("9973") + b"\x0f" * 2500 + bytes(3))
        tool("render", self.path("t.rec"), "-o", self.path("t.wav"))
        with wave.open(self.path("t.wav")) as w:
            self.assertEqual((w.getframerate(), w.getnchannels(), w.getsampwidth()), (48000, 1, 2))
            raw = w.readframes(w.getnframes())
        s = struct.unpack("<%dh" % (len(raw) // 2), raw)
        self.assertAlmostEqual(len(s) / 48000, 2500 * 8 / 9973, delta=0.05)
        f = rising_frequency(s[4800:-4800], 48000)
        self.assertAlmostEqual(f / (9973 / 8), 1.0, delta=1e-4)
        # The same record renders to the same bytes.
        tool("render", self.path("t.rec"), "-o", self.path("u.wav"))
        self.assertEqual(self.read("t.wav"), self.read("u.wav"))

    def test_repetitions_and_once(self):
        self.write("r.rec", header("8000", 3, 100) + b"\x0f" * 400 + bytes(3))
        for args, seconds in (([], 3 * 0.5), (["--once"], 0.4)):
            tool("render", self.path("r.rec"), "-o", self.path("r.wav"), *args)
            with wave.open(self.path("r.wav")) as w:
                self.assertAlmostEqual(w.getnframes() / 48000, seconds, delta=0.03)


def trace_of(program, trace_path):
    env = dict(os.environ, REZU_SPEAKER="trace:" + trace_path)
    subprocess.run([program], env=env, stdin=subprocess.DEVNULL, check=True, timeout=60,
                   stdout=subprocess.DEVNULL)
    lines = []
    with open(trace_path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[1] in ("R", "W"):
                lines.append((int(parts[0]), parts[1], int(parts[2], 16)))
    return lines


class AgreesWithTheRunModule(Base):
    def test_info_matches_what_the_program_plays(self):
        # 0.3 s of a pattern, twice, with a 100 ms pause; then rates below
        # the slowest hold, which play at it.
        for rate, length in (("10000", 375), ("   500", 40), ("     0", 40)):
            with self.subTest(rate=rate):
                self.check_rate(rate, length)

    def check_rate(self, rate, length):
        body = bytes((i * 37 + 11) & 0xFF for i in range(length))
        self.write("r.rec", header(rate, 2, 100) + body + b"\xff\xff\xff")
        f = info_fields(self.path("r.rec"))
        played = int(f["played bytes"].split()[0])
        total = float(f["playing time"].split(",")[1].split()[0])
        tool("bundle", self.path("r.rec"), "-o", self.path("prog"), "--run-module", RUN_MODULE)
        t = trace_of(self.path("prog"), self.path("trace"))

        # The player reads the port once, writes every bit, and nosound reads it again.
        reads = [i for i, e in enumerate(t) if e[1] == "R"]
        start, end = reads[-2], reads[-1]
        port = t[start][2]
        writes = [e for e in t[start + 1:end] if e[1] == "W"]
        self.assertEqual(len(writes), 2 * played * 8)
        want = [(port | 2) if (body[k // 8] >> (k % 8)) & 1 else (port & 0xFC) for k in range(played * 8)] * 2
        self.assertEqual([e[2] for e in writes], want)
        # From the first bit to the speaker's switch-off: the playing time.
        seconds = (t[end][0] - writes[0][0]) / 1e9
        self.assertAlmostEqual(seconds / total, 1.0, delta=0.01)


if __name__ == "__main__":
    TOOL, RUN_MODULE, OFFSET = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=1)
