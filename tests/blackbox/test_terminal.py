"""The run in a terminal and under signals: the terminal's settings come back
on every way out, a key stops playback at the stop handler's next check, keys
are all discarded, Ctrl-C is ignored, SIGTERM and SIGHUP end the run at once
with the trace complete."""

import concurrent.futures
import os
import signal
import termios
import threading
import time
import unittest

import rezu_harness as h

TONE = bytes([0x0F])


def tone_record(seconds, rate=8000, reps=b"   1", pause=b"    0"):
    return h.record(rate=str(rate).encode(), reps=reps, pause=pause, samples=TONE * int(seconds * rate / 8))


class TerminalRun:
    """One run of the program on its own pseudo-terminal."""

    def __init__(self, test, args, env_extra=None, trace=True):
        self.test = test
        self.pty = h.Pty()
        self.before = self.pty.attrs()
        self.tp = test.work.trace_path() if trace else None
        env = h.base_env(self.tp, **(env_extra or {}))
        self.w0 = time.monotonic()
        self.proc = test.spawn(self.pty, args, env)
        self.during = None
        self.key_wall = None

    def wait_playing(self, timeout=30):
        ok = h.wait_for(lambda: h.playing(self.tp), timeout)
        self.test.assertTrue(ok, "playback did not start")
        self.during = self.pty.attrs()

    def type(self, keys):
        if self.key_wall is None:
            self.key_wall = time.monotonic()
        self.pty.type(keys)

    def finish(self, timeout=60):
        self.rc = self.pty.wait(self.proc, timeout)
        self.w_exit = time.monotonic()
        self.after = self.pty.attrs()
        self.pending = self.pty.pending_input()
        self.trace = h.read_trace(self.tp) if self.tp else None
        self.pty.close()
        return self


class Terminal(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = h.Workdir()
        cls.host = cls.work.program("REZU.EXE")
        cls.voices = {}
        cls.lock = threading.Lock()

    @classmethod
    def tearDownClass(cls):
        cls.work.close()

    def voice(self, rec):
        # Runs start from several threads; each record is written once, whole.
        with self.lock:
            if rec not in self.voices:
                self.voices[rec] = self.work.file("v%d.rec" % len(self.voices), rec)
            return self.voices[rec]

    def spawn(self, pty, args, env):
        return pty.spawn([self.host] + args, env, self.work.path)

    def hosted_args(self, rec, reps="1", pause="0", ratio="1"):
        return [self.voice(rec), ratio, reps, pause, h.TOKEN_SHORT]

    def parallel(self, fns):
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            return list(pool.map(lambda f: f(), fns))

    def assertStoppedByCheck(self, run, played_all_bits):
        """The stop lands on a keyboard check (every 15th tick after the stop
        handler went on) and is the first check after the key, give or take
        the rest of the byte being sent."""
        t = run.trace
        s = t.samples()
        self.assertEqual(len(s) % 8, 0, "a byte begun is sent whole")
        self.assertLess(len(s), len(played_all_bits))
        self.assertEqual(t.sample_bits(), played_all_bits[:len(s)])
        last = s[-1][0]
        bit = t.bit_period_ns()
        n0 = h.ticks_up_to(t.install_ns())
        checks = [h.tick_ns(n0 + 15 * m - 1) for m in range(1, 200)]
        hits = [c for c in checks if c - bit < last <= c + 7 * bit]
        self.assertEqual(len(hits), 1, "the last byte is not the one a check found")
        stop = hits[0]
        # The key's time on the timeline is at most its wall time since the
        # start; the start lags the spawn by at most what the exit shows.
        lag = (run.w_exit - run.w0) - t.end_ns() / 1e9
        latency = stop / 1e9 - (run.key_wall - run.w0) + lag
        self.assertGreaterEqual(latency, -0.005)
        self.assertLess(latency, 15 * h.TICK_S + 8 * bit / 1e9 + 0.25)
        if os.environ.get("REZU_BB_VERBOSE"):
            print("stop check %d after install, latency <= %.3f s, start lag <= %.3f s"
                  % ((checks.index(stop) + 1) * 15, latency, lag))
        return stop

    def test_settings_come_back_on_every_way_out(self):
        short = tone_record(0.3)
        long_rec = tone_record(3.0)

        def normal():
            r = TerminalRun(self, self.hosted_args(short))
            r.wait_playing()
            return r.finish()

        def by_signal(sig):
            r = TerminalRun(self, self.hosted_args(long_rec))
            r.wait_playing()
            time.sleep(0.2)
            r.signal_wall = time.monotonic()
            r.proc.send_signal(sig)
            return r.finish()

        ways = {
            "normal end": normal,
            "refused command line": lambda: TerminalRun(self, ["a", "b"]).finish(),
            "memory failure": lambda: TerminalRun(self, self.hosted_args(short), {"REZU_MEMORY": 2000}).finish(),
            "missing voice file": lambda: TerminalRun(
                self, [os.path.join(self.work.path, "absent.rec"), "1", "1", "0", h.TOKEN_SHORT]).finish(),
            "SIGTERM": lambda: by_signal(signal.SIGTERM),
            "SIGHUP": lambda: by_signal(signal.SIGHUP),
        }
        results = dict(zip(ways, self.parallel(list(ways.values()))))
        for what, r in results.items():
            with self.subTest(what):
                self.assertEqual(r.after, r.before, "terminal settings changed")
        lflag = 3
        during = results["normal end"].during
        self.assertFalse(during[lflag] & (termios.ICANON | termios.ECHO), "keys must be seen at once, unechoed")
        self.assertEqual(results["normal end"].rc, 0)
        self.assertEqual(results["normal end"].pty.output, b"")
        self.assertIn(b"REZU", results["refused command line"].pty.output)
        self.assertEqual(results["memory failure"].pty.output.replace(b"\r\n", b"\n"),
                         b"\n Memory allocation failed!")
        self.assertEqual(results["missing voice file"].pty.output, b"")
        for what in ["refused command line", "memory failure", "missing voice file"]:
            self.assertEqual(results[what].rc, 0, what)
        for what, sig in [("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)]:
            with self.subTest(what):
                r = results[what]
                self.assertEqual(r.rc, -sig, "the signal ends the run as that signal")
                self.assertLess(r.w_exit - r.signal_wall, 0.5, "the run ends at once")
                self.assertTrue(r.trace.whole and not r.trace.bad_lines, "a line was cut off")
                self.assertEqual(r.trace.last_write()[1] & 0x03, 0, "the speaker was left on")
                self.assertLess(len(r.trace.samples()), len(long_rec[100:-3]) * 8, "the run went on")

    def test_ctrl_c_and_ctrl_backslash_are_keys_and_sigint_is_ignored(self):
        # On a terminal Ctrl-C and Ctrl-\ are keys, as the BIOS gives them:
        # they stop playback at the next check. SIGINT itself is ignored.
        rec = tone_record(1.2)
        long_rec = tone_record(2.5)

        def by_key(key):
            r = TerminalRun(self, self.hosted_args(long_rec))
            r.wait_playing()
            time.sleep(0.1)
            r.type(key)
            return r.finish()

        def by_signal():
            r = TerminalRun(self, self.hosted_args(rec))
            r.wait_playing()
            time.sleep(0.1)
            r.proc.send_signal(signal.SIGINT)
            return r.finish()

        ctrl_c, ctrl_bs, sig = self.parallel([lambda: by_key(b"\x03"), lambda: by_key(b"\x1c"), by_signal])
        for what, r in (("Ctrl-C", ctrl_c), ("Ctrl-\\", ctrl_bs)):
            with self.subTest(what):
                self.assertEqual(r.rc, 0)
                self.assertStoppedByCheck(r, h.bits_of(long_rec[100:-3]))
                self.assertEqual(r.pending, b"")
                self.assertEqual(r.after, r.before)
        self.assertEqual(sig.rc, 0)
        self.assertEqual(sig.trace.sample_bits(), h.bits_of(rec[100:-3]), "the run did not go on to its end")
        self.assertEqual(sig.after, sig.before)

    def test_keys_stop_playback_and_are_all_discarded(self):
        long_rep = tone_record(2.5, reps=b"   3", pause=b"  300")
        paused = tone_record(0.3, reps=b"   2", pause=b" 2000")
        endless = tone_record(0.2)
        short = tone_record(0.4)

        def key_in_repetition():
            r = TerminalRun(self, self.hosted_args(long_rep, reps="3", pause="300"))
            r.wait_playing()
            time.sleep(1.0)  # past the first check: the second one must find it
            r.type(b"x")
            return r.finish()

        def keys_and_arrow():
            r = TerminalRun(self, self.hosted_args(long_rep, reps="3", pause="300"))
            r.wait_playing()
            time.sleep(0.3)
            r.type(b"a")
            time.sleep(0.05)
            r.pty.type(b"\x1b[A")
            r.pty.type(b"bc")
            return r.finish()

        def key_in_pause():
            r = TerminalRun(self, self.hosted_args(paused, reps="2", pause="2000"))
            r.wait_playing()
            n = len(paused[100:-3]) * 8
            ok = h.wait_for(lambda: sum(1 for ln in h.trace_lines(r.tp) if b" W " in ln) >= n, 20)
            self.assertTrue(ok)
            time.sleep(0.3)
            r.type(b"p")
            return r.finish()

        def key_in_endless():
            r = TerminalRun(self, self.hosted_args(endless, reps="0"))
            r.wait_playing()
            time.sleep(1.1)
            r.type(b"e")
            return r.finish()

        def key_in_short():
            r = TerminalRun(self, self.hosted_args(short))
            r.wait_playing()
            r.type(b"s")
            return r.finish()

        rep, arrow, pause, endl, shrt = self.parallel(
            [key_in_repetition, keys_and_arrow, key_in_pause, key_in_endless, key_in_short])
        for what, r in [("repetition", rep), ("arrow", arrow), ("pause", pause), ("endless", endl),
                        ("short", shrt)]:
            with self.subTest(what):
                self.assertEqual(r.rc, 0)
                self.assertEqual(r.pending, b"", "a key was left for the next program")
                self.assertEqual(r.after, r.before)
                self.assertEqual(r.pty.output, b"", "keys are not echoed, nothing is printed")

        one_rep = h.bits_of(long_rep[100:-3])
        for what, r in [("repetition", rep), ("arrow", arrow)]:
            with self.subTest(what):
                self.assertStoppedByCheck(r, one_rep * 3)
                # No pause and no further repetition: the switch-off follows the last bit.
                t = r.trace
                self.assertLess(t.end_ns() - t.samples()[-1][0], t.bit_period_ns() + 1000)

        # A key in the pause: the pause runs out, then nothing more is played.
        t = pause.trace
        self.assertEqual(t.sample_bits(), h.bits_of(paused[100:-3]))
        gap = t.end_ns() - t.samples()[-1][0]
        self.assertGreaterEqual(gap, 2000000000)
        self.assertLess(gap, 2000000000 + 2 * t.bit_period_ns() + 1000)

        self.assertGreater(len(endl.trace.samples()), 3 * len(h.bits_of(endless[100:-3])))
        self.assertStoppedByCheck(endl, h.bits_of(endless[100:-3]) * 1000)

        # Shorter than 15 ticks: no check comes, the record plays to its end.
        t = shrt.trace
        self.assertEqual(t.sample_bits(), h.bits_of(short[100:-3]))
        self.assertLess(t.end_ns() - t.install_ns(), 15 * h.TICK_S * 1e9)

    def test_a_stop_from_outside_then_continue_or_fg(self):
        # A run started with & and brought to the foreground, then stopped by
        # SIGSTOP from outside: the shell takes the terminal back and puts
        # its settings back. Continued from outside, the run goes on in the
        # background, ends by itself and answers SIGTERM, leaving the
        # terminal alone; brought back with fg, it has the keyboard again.
        rec = self.voice(tone_record(3.0))
        played_all = h.bits_of(tone_record(3.0)[100:-3])

        def stopped_from_outside(then):
            tp = self.work.trace_path()
            sh = h.Shell(self.work, h.base_env(tp))
            pid = None
            try:
                sh.say("%s %s 1 1 0 %s &" % (self.host, rec, h.TOKEN_SHORT))
                sh.expect(b"$ ")
                pid = sh.child("REZU.EXE")
                sh.say("fg")
                self.assertTrue(h.wait_for(lambda: h.playing(tp) and h.raw_mode(sh.pty.attrs()), 10),
                                "fg did not give the run the keyboard")
                os.kill(pid, signal.SIGSTOP)
                sh.expect(b"Stopped")
                sh.expect(b"$ ")
                self.assertTrue(h.wait_for(lambda: sh.pty.attrs() == sh.idle, 2), "the shell's settings")
                time.sleep(0.3)
                return then(sh, pid, tp)
            finally:
                if pid and h.proc_state(pid) not in (None, "Z"):
                    os.kill(pid, signal.SIGKILL)
                sh.close()

        def continued(sh, pid, tp):
            os.kill(pid, signal.SIGCONT)
            ended = h.wait_for(lambda: h.proc_state(pid) in (None, "Z"), 10)
            return {"ended": bool(ended), "rc": sh.status("wait %1"), "attrs": sh.pty.attrs(), "idle": sh.idle,
                    "trace": h.read_trace(tp)}

        def continued_then_term(sh, pid, tp):
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.3)
            sent = time.monotonic()
            os.kill(pid, signal.SIGTERM)
            ended = h.wait_for(lambda: h.proc_state(pid) in (None, "Z"), 5, step=0.002)
            took = time.monotonic() - sent
            return {"ended": bool(ended), "took": took, "rc": sh.status("wait %1"), "attrs": sh.pty.attrs(),
                    "idle": sh.idle, "trace": h.read_trace(tp)}

        def fg_then_key(sh, pid, tp):
            sh.say("fg")
            raw = h.wait_for(lambda: h.raw_mode(sh.pty.attrs()), 2)
            time.sleep(0.2)
            sh.pty.type(b"k")
            sh.expect(b"$ ", 10)
            return {"ended": True, "raw": bool(raw), "rc": sh.status(), "attrs": sh.pty.attrs(), "idle": sh.idle,
                    "trace": h.read_trace(tp)}

        cont, term, fg = self.parallel([lambda: stopped_from_outside(continued),
                                        lambda: stopped_from_outside(continued_then_term),
                                        lambda: stopped_from_outside(fg_then_key)])
        for what, r in (("SIGCONT", cont), ("SIGCONT, SIGTERM", term), ("fg, a key", fg)):
            with self.subTest(what):
                self.assertTrue(r["ended"], "the run did not end")
                self.assertEqual(r["attrs"], r["idle"], "the shell's terminal settings were changed")
                self.assertTrue(r["trace"].whole and not r["trace"].bad_lines)
                self.assertEqual(r["trace"].last_write()[1] & 0x03, 0, "the speaker was left on")
        self.assertEqual(cont["rc"], 0)
        self.assertEqual(cont["trace"].sample_bits(), played_all, "the run did not play to its end")
        self.assertEqual(term["rc"], 128 + signal.SIGTERM)
        self.assertLess(term["took"], 0.5, "SIGTERM took %.3f s" % term["took"])
        self.assertTrue(fg["raw"], "fg did not give the run the keyboard again")
        self.assertEqual(fg["rc"], 0)
        self.assertLess(len(fg["trace"].samples()), len(played_all), "the key did not stop playback")


if __name__ == "__main__":
    h.setup_from_argv()
    unittest.main()
