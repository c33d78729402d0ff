"""The run module as a desktop user meets it: Ctrl-Z and fg in a job-control
shell, a start in the background, long stops of the whole process, endless
or large standard input, a terminal that is not the controlling one."""

import concurrent.futures
import fcntl
import os
import signal
import struct
import subprocess
import termios
import time
import unittest

import rezu_harness as h

TONE = bytes([0x0F])
TICK_NS = h.TICK_S * 1e9
# The stop handler looks for a key every 15th tick.
CHECK_TICKS = 15
# The trace reaches its file at every tick, so it may show the timeline up
# to a tick late; one tick more is allowed for the host, for what that does
# not account for. Nothing here depends on the host's speed: both are
# timeline time.
TRACE_LAG_NS = TICK_NS
HOST_ALLOWANCE_NS = TICK_NS


def tone_record(seconds, rate=8000, reps=b"   1"):
    return h.record(rate=str(rate).encode(), reps=reps, samples=TONE * int(seconds * rate / 8))


def trace_end_ns(tp):
    """The timeline's stamp of the last access the trace holds so far (it
    reaches its file at every tick)."""
    lines = h.trace_lines(tp)
    return int(lines[-1].split()[0]) if lines else 0


def queued(fd):
    """Bytes in a terminal's input queue."""
    return struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0]


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class Desktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = h.Workdir()
        cls.exe = cls.work.program("REZU.EXE")
        cls.long_voice = cls.work.file("long.rec", tone_record(8.0))
        cls.endless_voice = cls.work.file("endless.rec", tone_record(0.5))

    @classmethod
    def tearDownClass(cls):
        cls.work.close()

    def parallel(self, fns):
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(fns)) as pool:
            return list(pool.map(lambda f: f(), fns))

    def hosted(self, voice, reps="1"):
        return "%s %s 1 %s 0 %s" % (self.exe, voice, reps, h.TOKEN_SHORT)

    def type_key(self, pty, tp):
        """Types a key during playback; returns where the timeline stood then:
        the trace's end before the key, and after the key is in the
        terminal's input queue for the program's next check."""
        before = trace_end_ns(tp)
        pty.type(b"k")
        # The pseudo-terminal hands the key on in its own time; a check may
        # also take it first, which leaves the bound looser, never wrong.
        h.wait_for(lambda: queued(pty.slave), 2, step=0.001)
        return before, trace_end_ns(tp)

    def check_stopped_by_key(self, tp, key, rc):
        """The key stopped playback: status 0, the speaker off, and the sound
        ended at the first key check after the key, within a byte: at most
        the check period plus a byte after the key."""
        self.assertEqual(rc, 0)
        t = h.read_trace(tp)
        self.assertTrue(t.whole)
        self.assertEqual(t.last_write()[1] & 0x03, 0)
        last = t.samples()[-1][0]
        byte = 8 * t.bit_period_ns()
        # The checks fall every 15 ticks from the 15th after the handler went on.
        first = h.ticks_up_to(t.install_ns()) + CHECK_TICKS - 1
        period = CHECK_TICKS * TICK_NS
        check = h.tick_ns(first + CHECK_TICKS * max(0, round((last - h.tick_ns(first)) / period)))
        self.assertLessEqual(abs(last - check), byte, "the sound did not end at a key check")
        earliest, latest = key[0], key[1] + TRACE_LAG_NS
        self.assertGreaterEqual(check, earliest, "the sound ended at a check before the key was typed")
        self.assertLessEqual(check, latest + period + HOST_ALLOWANCE_NS,
                             "the sound ended %.3f to %.3f s after the key, more than the check period and a byte"
                             % ((last - latest) / 1e9, (last - earliest) / 1e9))

    def test_ctrl_z_then_fg_and_a_background_start_then_fg(self):
        def in_shell(background):
            tp = self.work.trace_path()
            sh = h.Shell(self.work, h.base_env(tp))
            try:
                stopped_attrs = None
                sh.say(self.hosted(self.long_voice) + (" &" if background else ""))
                if background:
                    sh.expect(b"$ ")
                pid = sh.child("REZU.EXE")
                self.assertTrue(h.wait_for(lambda: h.playing(tp), 10))
                if background:
                    time.sleep(0.3)
                    self.assertEqual(sh.pty.attrs(), sh.idle, "a background run changed the terminal")
                else:
                    self.assertTrue(h.wait_for(lambda: h.raw_mode(sh.pty.attrs()), 2), "raw mode during playback")
                    sh.pty.type(b"\x1a")  # Ctrl-Z
                    self.assertTrue(h.wait_for(lambda: h.proc_state(pid) == "T", 5), "the run did not stop")
                    sh.expect(b"$ ")
                    stopped_attrs = sh.pty.attrs()
                    time.sleep(0.5)
                sh.say("fg")
                self.assertTrue(h.wait_for(lambda: h.raw_mode(sh.pty.attrs()), 2), "fg did not give the run the keyboard")
                time.sleep(0.2)
                key = self.type_key(sh.pty, tp)
                sh.expect(b"$ ", 10)
                rc = sh.status()
                return stopped_attrs, sh.idle, sh.pty.attrs(), rc, tp, key
            finally:
                sh.close()

        for what, (stopped, idle, after, rc, tp, key) in zip(
                ("Ctrl-Z and fg", "& and fg"), self.parallel([lambda: in_shell(False), lambda: in_shell(True)])):
            with self.subTest(what):
                if stopped is not None:
                    self.assertEqual(stopped, idle, "the shell did not get its terminal back as it was")
                self.assertEqual(after, idle, "terminal not restored at the end")
                self.check_stopped_by_key(tp, key, rc)

    def test_long_stops_end_at_once_and_hold_no_sound_back(self):
        # With the audio device (SDL's dummy driver plays in real time): a
        # SIGTERM after a 10 s stop ends the run at once, without playing out
        # what the stop held up; a 30 s stop leaves the memory as it was.
        env = h.base_env(None, REZU_SPEAKER="audio", SDL_AUDIODRIVER="dummy")

        def stop_then_term():
            p = subprocess.Popen(self.hosted(self.long_voice).split(), env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            time.sleep(1.5)
            p.send_signal(signal.SIGSTOP)
            time.sleep(10)
            p.send_signal(signal.SIGCONT)
            time.sleep(0.5)
            sent = time.monotonic()
            p.send_signal(signal.SIGTERM)
            p.wait(30)
            return p.returncode, time.monotonic() - sent, p.stderr.read()

        def stop_and_memory():
            p = subprocess.Popen(self.hosted(self.endless_voice, reps="0").split(), env=env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            try:
                time.sleep(2.0)
                before = rss_kb(p.pid)
                p.send_signal(signal.SIGSTOP)
                time.sleep(30)
                p.send_signal(signal.SIGCONT)
                time.sleep(2.0)
                after = rss_kb(p.pid)
                self.assertIsNone(p.poll())
                return before, after
            finally:
                p.kill()
                p.wait()

        (rc, took, err), (before, after) = self.parallel([stop_then_term, stop_and_memory])
        self.assertEqual(rc, -signal.SIGTERM, err)
        self.assertLess(took, 0.1, "SIGTERM after a stop took %.3f s" % took)
        self.assertLess(after - before, 1024, "memory grew by %d KB over a 30 s stop" % (after - before))

    def test_endless_and_large_standard_input(self):
        # Bytes on standard input are keys in the 15-key buffer: an endless
        # pipe or a large file stops playback at the first check and costs no
        # start-up time; /dev/zero (a device: no keys to count) plays to the end.
        big = self.work.file("big.bin", b"k" * (10 << 20))
        endless = self.hosted(self.endless_voice, reps="0")

        def run(cmd, stdin=None):
            tp = self.work.trace_path()
            t0 = time.monotonic()
            p = subprocess.Popen(["bash", "-c", cmd], env=h.base_env(tp), stdin=stdin or subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
            try:
                out, err = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)  # the pipeline too, not bash alone
                out, err = p.communicate()
            p.stdout, p.stderr = out, err
            return p, time.monotonic() - t0, h.read_trace(tp)

        cases = {
            "yes |": lambda: run("yes | " + endless),
            "head -c 200M /dev/zero |": lambda: run("head -c 200M /dev/zero | " + endless),
            "< 10 MB file": lambda: run(endless + " < " + big),
            "< /dev/zero": lambda: run(self.hosted(self.work.file("short.rec", tone_record(1.0))) + " < /dev/zero"),
        }
        results = dict(zip(cases, self.parallel(list(cases.values()))))
        for what, (p, took, t) in results.items():
            with self.subTest(what):
                self.assertEqual((p.returncode, p.stdout, p.stderr), (0, b"", b""))
                self.assertEqual(t.last_write()[1] & 0x03, 0)
                if what == "< /dev/zero":
                    self.assertEqual(len(t.samples()), 8000)
                    continue
                # Stopped by the first check, 15 ticks after the handler went on.
                stop = h.tick_ns(h.ticks_up_to(t.install_ns()) + 14)
                self.assertLess(t.samples()[-1][0], stop + 8 * t.bit_period_ns() + 1)
                self.assertGreater(t.samples()[-1][0], stop - 2 * 8 * t.bit_period_ns())
                self.assertLess(took, 5.0, "took %.1f s" % took)

    def test_keys_on_a_terminal_that_is_not_the_controlling_one(self):
        tp = self.work.trace_path()
        pty = h.Pty()
        try:
            before = pty.attrs()
            with subprocess.Popen(self.hosted(self.long_voice).split(), env=h.base_env(tp), stdin=pty.slave,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True) as p:
                self.assertTrue(h.wait_for(lambda: h.playing(tp), 10))
                self.assertTrue(h.wait_for(lambda: h.raw_mode(pty.attrs()), 2), "raw mode was not set")
                time.sleep(0.2)
                key = self.type_key(pty, tp)
                rc = p.wait(15)
            self.check_stopped_by_key(tp, key, rc)
            self.assertEqual(pty.attrs(), before)
        finally:
            pty.close()


if __name__ == "__main__":
    h.setup_from_argv()
    unittest.main()
