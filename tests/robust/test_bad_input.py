"""The bad-input matrix: hostile records, voice sources, command lines and
settings, each in the modes where it can reach the program. Every run must end
by itself within its bound with status 0, leave the terminal as it was, write
no file but the ones its settings name (and those only once it plays: a run
that ends before it touches the speaker makes none), raise no sanitizer
report, and give
what the README states: the banner, the memory message or nothing on
standard output, and exactly the sample bits of the played range on the
speaker. Run: test_bad_input.py PATH/REZU.EXE VOICE_OFFSET [Class...]"""
import os
import signal
import sys
import unittest
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import robust_run as rr  # noqa: E402

EXE, OFFSET = rr.program_from_argv()
TOKEN = "RZU"
BANNER = None


def banner():
    global BANNER
    if BANNER is None:
        r = rr.run([EXE] + ["x"] * 6)
        rr.clean(r)
        assert r.rc == 0 and r.stdout.startswith(rr.BANNER_START), (r.rc, r.stdout)
        BANNER = r.stdout
    return BANNER


class Case:
    """One run and what it must give.
    stdout: "" (nothing), "banner" or "memory".
    on_writes: speaker-on writes in the trace; None when a key ends the run at
    an unknown point; "some" for at least one.
    stderr_lines: None for no line; else the least number of "rezu:" lines.
    plays: the run reaches the speaker (a refused command line, a failed
    allocation and a missing voice file end before it)."""

    def __init__(self, name, argv, stdout="", on_writes=0, keys=False, env=None, trace=True, stderr_lines=None,
                 bound=15.0, signal_after=None, as_nobody=False, executable=None, files=None, closed="",
                 plays=None):
        self.name, self.argv, self.stdout, self.on_writes = name, argv, stdout, on_writes
        self.plays = stdout == "" if plays is None else plays
        self.keys, self.env, self.trace, self.stderr_lines = keys, dict(env or {}), trace, stderr_lines
        self.bound, self.signal_after, self.as_nobody = bound, signal_after, as_nobody
        self.executable, self.files, self.closed = executable, files, closed


class Matrix(unittest.TestCase):
    parallel = 4

    @classmethod
    def setUpClass(cls):
        cls.inputs = rr.Inputs(EXE)
        banner()

    @classmethod
    def tearDownClass(cls):
        cls.inputs.close()

    def hosted(self, voice, ratio="1", reps="1", pause="0", token=TOKEN):
        return [EXE, voice, ratio, reps, pause, token]

    def both_modes(self, name, rec, hosted_reps=1, keys_standalone=False, standalone_on=None, **kw):
        """The record as a voice file in hosted mode (repetitions from the
        command line) and appended to a program copy (its own header's)."""
        voice = self.inputs.file(name + ".rec", rec)
        prog = self.inputs.self_playing(name, rec)
        on = rr.played_ones(rec)
        reps_here = rr.atol(rec[43:47]) if len(rec) >= 47 else rr.atol(rec[43:])
        if standalone_on is None:
            standalone_on = None if keys_standalone else on * max(reps_here, 0)
        return [
            Case(name + "/hosted", self.hosted(voice, reps=str(hosted_reps)), on_writes=on * max(hosted_reps, 0), **kw),
            Case(name + "/stand-alone", [prog], on_writes=standalone_on, keys=keys_standalone, **kw),
        ]

    def run_case(self, case):
        env = dict(case.env)
        expected_files = list(case.files or [])
        if case.trace and "REZU_SPEAKER" not in env:
            env["REZU_SPEAKER"] = "trace:out.trace"
        if "trace:out.trace" in (env.get("REZU_SPEAKER") or "") and case.files is None and case.plays:
            expected_files = ["out.trace"]
        if "REZU_SPEAKER" not in env:
            env["REZU_SPEAKER"] = "none"
        for name in [k for k, v in env.items() if v is None]:
            del env[name]
        r = rr.run(list(case.argv), env=env, keys=case.keys, timeout=case.bound + 15, signal_after=case.signal_after,
                   as_nobody=case.as_nobody, executable=case.executable, closed=case.closed)
        r.expected_files = expected_files
        return case, r

    def run_all(self, cases):
        with ThreadPoolExecutor(max_workers=self.parallel) as pool:
            results = list(pool.map(self.run_case, cases))
        for case, r in results:
            if os.environ.get("ROBUST_TIMES"):
                print("  %-28s %6.2f s" % (case.name, r.elapsed), file=sys.stderr)
            with self.subTest(case=case.name):
                self.check(case, r)
            rr.clean(r)

    def check(self, case, r):
        who = "%s (stdout %r, stderr %r)" % (case.name, r.stdout[:200], r.stderr[:400])
        self.assertFalse(r.timed_out, "did not end: " + who)
        self.assertLess(r.elapsed, case.bound, "took %.1f s: %s" % (r.elapsed, who))
        for mark in rr.SANITIZER_MARKS:
            self.assertNotIn(mark, r.stderr, who)
        if case.signal_after is None:
            self.assertEqual(r.rc, 0, who)
        else:
            self.assertEqual(r.rc, -signal.SIGTERM, who)
        self.assertEqual(r.terminal_after, r.terminal_before, "terminal not restored: " + who)
        self.assertEqual(r.files, sorted(r.expected_files), "files written: " + who)
        want_out = {"": "", "banner": banner(), "memory": rr.MEMORY_MESSAGE}[case.stdout]
        self.assertEqual(r.stdout, want_out, who)
        lines = [ln for ln in r.stderr.splitlines() if ln]
        if case.stderr_lines is None:
            self.assertEqual(lines, [], who)
        else:
            self.assertGreaterEqual(len(lines), case.stderr_lines, who)
            for ln in lines:
                self.assertTrue(ln.startswith("rezu: "), who)
        if "out.trace" in r.expected_files:
            t = rr.Trace(os.path.join(r.cwd, "out.trace"))
            self.assertTrue(t.exists, who)
            self.assertTrue(t.complete and t.in_order(), "malformed trace: " + who)
            self.assertTrue(t.ends_silent(), "speaker left on: " + who)
            if case.on_writes == "some":
                self.assertGreater(t.speaker_on_writes(), 0, who)
            elif case.on_writes is not None:
                self.assertEqual(t.speaker_on_writes(), case.on_writes, who)


FULL = rr.record(samples=bytes([0xA5]), tail=b"\xff\xff\xff")  # 104 bytes: byte 100 alone is played


class Files(Matrix):
    def test_short_and_empty_records(self):
        cases = []
        for n in (0, 1, 99, 100, 103, 104):
            cases += self.both_modes("len%d" % n, FULL[:n])
        self.run_all(cases)

    def test_hostile_headers(self):
        samples = bytes([0xA5, 0x0F, 0x81]) * 4
        cases = []
        for name, h in (("random", rr.random_header_record(2026)[:100]), ("ff", b"\xff" * 100),
                        ("nul", b"\0" * 100), ("blanks", b" " * 100)):
            rec = h + samples + b"\xff\xff\xff"
            endless = rr.atol(h[43:47]) == 0
            cases += self.both_modes("header-" + name, rec, keys_standalone=endless)
        self.run_all(cases)


class Fields(Matrix):
    def test_rates(self):
        cases = []
        for rate in (0, -1, 1, 72, 73, 999999):
            cases += self.both_modes("rate%d" % rate, rr.record(rate=b"%d" % rate))
        self.run_all(cases)

    def test_repetitions(self):
        cases = []
        rec = rr.record(reps=b"-999")
        cases += self.both_modes("reps-999", rec, hosted_reps=-999)
        voice = self.inputs.file("reps9999.rec", rr.record(reps=b"9999"))
        prog = self.inputs.self_playing("reps9999", rr.record(reps=b"9999"))
        cases.append(Case("reps9999/hosted", self.hosted(voice, reps="9999"), on_writes="some", keys=True))
        cases.append(Case("reps9999/stand-alone", [prog], on_writes="some", keys=True))
        self.run_all(cases)

    def test_long_pauses(self):
        # The pause is the low 16 bits of the field (34.5 s and 55.5 s here),
        # and a key does not cut a pause already begun: the run is ended by a
        # signal once the one repetition has played.
        cases = []
        for pause in (-9999, 99999):
            rec = rr.record(pause=b"%d" % pause)
            voice = self.inputs.file("pause%d.rec" % pause, rec)
            prog = self.inputs.self_playing("pause%d" % pause, rec)
            on = rr.played_ones(rec)
            cases.append(Case("pause%d/hosted" % pause, self.hosted(voice, pause=str(pause)), on_writes=on,
                              signal_after=2.5, bound=6))
            cases.append(Case("pause%d/stand-alone" % pause, [prog], on_writes=on, signal_after=2.5, bound=6))
        self.run_all(cases)


class Sources(Matrix):
    def test_voice_sources_that_are_no_record(self):
        folder = os.path.join(self.inputs.dir, "folder")
        os.mkdir(folder)
        fifo = os.path.join(self.inputs.dir, "fifo")
        os.mkfifo(fifo)
        locked = self.inputs.file("locked.rec", rr.record(), mode=0o000)
        cases = [
            Case("directory", self.hosted(folder)),
            Case("fifo-without-writer", self.hosted(fifo)),
            Case("dev-null", self.hosted("/dev/null")),
            Case("missing", self.hosted(os.path.join(self.inputs.dir, "no-such.rec")), plays=False),
            Case("missing-folder", self.hosted("/no/such/folder/x.rec"), plays=False),
            # 16 MiB of NUL bytes would take seconds to load: a small memory,
            # then endless repetitions of silence until a key.
            Case("dev-zero", self.hosted("/dev/zero", reps="0"), keys=True, env={"REZU_MEMORY": "100000"}),
            # Rate 0 holds each bit for the longest loop count: a key ends it.
            Case("dev-zero-one-round", self.hosted("/dev/zero", reps="1"), keys=True, env={"REZU_MEMORY": "100000"}),
        ]
        if rr.can_drop_to_nobody():
            cases.append(Case("unreadable", self.hosted(locked), as_nobody=True, trace=False))
        else:
            cases.append(Case("unreadable", self.hosted(locked), trace=False))
        self.run_all(cases)

    def test_record_through_a_pipe(self):
        # A FIFO gives short reads; the record must load whole all the same.
        fifo = os.path.join(self.inputs.dir, "slow-fifo")
        os.mkfifo(fifo)
        rec = rr.record(rate=b"99999", samples=bytes(range(256)) * 80)
        import threading
        import time

        def writer():
            fd = os.open(fifo, os.O_WRONLY)
            for k in range(0, len(rec), 3001):
                os.write(fd, rec[k:k + 3001])
                time.sleep(0.01)
            os.close(fd)

        t = threading.Thread(target=writer, daemon=True)
        t.start()
        case = Case("fifo-with-writer", self.hosted(fifo), on_writes=rr.played_ones(rec), bound=20)
        self.run_all([case])
        t.join(5)


class Arguments(Matrix):
    def test_argument_lengths(self):
        voice = self.inputs.file("ok.rec", rr.record())
        prog = self.inputs.self_playing("ok", rr.record())
        on = rr.played_ones(rr.record())
        cases = []
        for n in (0, 250, 251, 1000, 100000):
            x = "x" * n
            # Voice file: an empty or 250-character name opens nothing; longer names are refused.
            cases.append(Case("name%d" % n, self.hosted(x), stdout="" if n <= 250 else "banner", plays=False))
            # Speed ratio: up to 25 characters; "x" reads as 0 and plays at ratio 1.
            cases.append(Case("ratio%d" % n, self.hosted(voice, ratio=x), stdout="" if n <= 25 else "banner",
                              on_writes=on if n <= 25 else 0))
            # Repetitions "xxxx" read as 0: endless until a key.
            cases.append(Case("reps%d" % n, self.hosted(voice, reps=x), on_writes="some", keys=True))
            cases.append(Case("pause%d" % n, self.hosted(voice, pause=x), on_writes=on))
            cases.append(Case("token%d" % n, self.hosted(voice, token=x), stdout="banner"))
            cases.append(Case("stand-alone-ratio%d" % n, [prog, x], stdout="" if n <= 25 else "banner",
                              on_writes=on if n <= 25 else 0))
            # The program's own name as given: nothing to open.
            cases.append(Case("stand-alone-name%d" % n, [x], executable=prog, stdout="" if n <= 250 else "banner",
                              plays=False))
        self.run_all(cases)

    def test_every_byte_in_arguments(self):
        voice = self.inputs.file("ok.rec", rr.record())
        prog = self.inputs.self_playing("ok", rr.record())
        on = rr.played_ones(rr.record())
        every = bytes(range(1, 256))
        cases = [
            Case("all-bytes-name", self.hosted(every), stdout="banner"),
            Case("all-bytes-ratio", self.hosted(voice, ratio=every), stdout="banner"),
            Case("all-bytes-reps", self.hosted(voice, reps=every), on_writes="some", keys=True),
            Case("all-bytes-pause", self.hosted(voice, pause=every), on_writes=on),
            Case("all-bytes-token", self.hosted(voice, token=every), stdout="banner"),
            Case("all-bytes-stand-alone", [prog, every], stdout="banner"),
        ]
        for k in range(0, 255, 25):
            part = every[k:k + 25]
            cases.append(Case("bytes%d-name" % (k + 1), self.hosted(os.path.join(self.inputs.dir, "").encode() + part),
                              plays=False))
            cases.append(Case("bytes%d-ratio" % (k + 1), self.hosted(voice, ratio=part), on_writes=on))
            cases.append(Case("bytes%d-stand-alone" % (k + 1), [prog, part], on_writes=on))
        self.run_all(cases)

    def test_argument_counts(self):
        voice = self.inputs.file("ok.rec", rr.record())
        prog = self.inputs.self_playing("ok", rr.record())
        cases = []
        for n in range(0, 9):
            if n != 5:
                cases.append(Case("hosted-args%d" % n, [EXE] + [voice] * n, stdout="banner"))
            if n >= 2:
                cases.append(Case("stand-alone-args%d" % n, [prog] + ["1"] * n, stdout="banner"))
        self.run_all(cases)


    def test_closed_standard_streams(self):
        # A closed stream's number must not go to a trace: the trace stays a
        # trace, and nothing reaches the closed stream.
        voice = self.inputs.file("ok.rec", rr.record())
        on = rr.played_ones(rr.record())
        cases = [
            Case("stdin-closed", self.hosted(voice), on_writes=on, closed="0"),
            Case("stdout-closed-refused", [EXE, voice], closed="1", plays=False),
            Case("stdout-closed-memory", self.hosted(voice), env={"REZU_MEMORY": "0"}, closed="1", plays=False),
            # The line about the unknown output comes after the trace is open.
            Case("stderr-closed-bad-setting", self.hosted(voice), env={"REZU_SPEAKER": "trace:out.trace,bogus"},
                 on_writes=on, closed="2"),
            Case("all-closed", self.hosted(voice), env={"REZU_SPEAKER": "trace:out.trace,bogus"}, on_writes=on,
                 closed="012"),
        ]
        self.run_all(cases)


class Settings(Matrix):
    def test_memory_setting(self):
        voice = self.inputs.file("ok.rec", rr.record())
        on = rr.played_ones(rr.record())
        cases = []
        # Not a number of bytes: one line, then the default memory.
        for k, bad in enumerate(("", "abc", "-1", "12x", " 100000", "100000 ", "4294967296",
                                 "99999999999999999999", "0x10000", "1e6")):
            cases.append(Case("memory-bad%d" % k, self.hosted(voice), env={"REZU_MEMORY": bad}, on_writes=on,
                              stderr_lines=1))
        for mem, out, played in (("0", "memory", 0), ("2000", "memory", 0), ("2001", "", 0),
                                 ("31999", "", 0), ("32000", "", on), ("4294967295", "memory", 0)):
            cases.append(Case("memory%s" % mem, self.hosted(voice), env={"REZU_MEMORY": mem}, stdout=out,
                              on_writes=played))
        self.run_all(cases)

    def test_speaker_setting(self):
        voice = self.inputs.file("ok.rec", rr.record())
        on = rr.played_ones(rr.record())
        good = "trace:out.trace,"
        cases = []
        # Each unusable entry: one line on standard error; the others still work.
        for k, bad in enumerate(("bogus", "trace", "trace:", "none:x", "wav", "wav:", "audio:x", "TRACE:x",
                                 "trace:/no/such/folder/t", "wav:/no/such/folder/w.wav", "wav:/",
                                 "trace:" + "y" * 5000, ",".join(["none"] * 9))):
            cases.append(Case("speaker-bad%d" % k, self.hosted(voice), env={"REZU_SPEAKER": good + bad},
                              on_writes=on, stderr_lines=1))
            cases.append(Case("speaker-only-bad%d" % k, self.hosted(voice), env={"REZU_SPEAKER": bad},
                              trace=False, stderr_lines=1, files=[]))
        # A FIFO that nobody reads is refused at once rather than waited for.
        fifo = os.path.join(self.inputs.dir, "nobody-reads")
        os.mkfifo(fifo)
        for kind in ("trace", "wav"):
            cases.append(Case("speaker-fifo-" + kind, self.hosted(voice), env={"REZU_SPEAKER": good + kind + ":" + fifo},
                              on_writes=on, stderr_lines=1))
        cases.append(Case("speaker-empty-entries", self.hosted(voice), env={"REZU_SPEAKER": ",,," + good + ",,"},
                          on_writes=on))
        # Unset: the audio device, or one line when there is none; it plays all the same.
        cases.append(Case("speaker-default", self.hosted(voice), env={"REZU_SPEAKER": None}, trace=False,
                          stderr_lines=0, files=[]))
        cases.append(Case("speaker-named-file", self.hosted(voice), env={"REZU_SPEAKER": "trace:named.trace"},
                          trace=False, files=["named.trace"]))
        self.run_all(cases)


if __name__ == "__main__":
    unittest.main(verbosity=2)
