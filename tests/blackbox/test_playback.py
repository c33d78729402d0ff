"""What the speaker is sent, read from the port trace: the worked example in
both run modes, the memory and length limits, the hosted-mode settings, the
repetitions, pauses and the speed ratio."""

import concurrent.futures
import hashlib
import os
import random
import signal
import array
import subprocess
import time
import unittest
import wave

import rezu_harness as h

PASS_NS = 25


def example_record():
    rnd = random.Random(1993)
    samples = bytes(rnd.randrange(256) for _ in range(5139)) + b"\0\0\0"
    rec = h.record(rate=b"9973.6", reps=b"   1", pause=b"    0", samples=samples, tail=b"")
    assert len(rec) == 5242
    return rec


def quick(samples, rate=b"99000", reps=b"   1", pause=b"    0", tail=b"\0\0\0"):
    return h.record(rate=rate, reps=reps, pause=pause, samples=samples, tail=tail)


class Base(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = h.Workdir()
        cls.host = cls.work.program("REZU.EXE")

    @classmethod
    def tearDownClass(cls):
        cls.work.close()

    def voice(self, rec):
        """Writes a record once (before any run reads it) and gives its path."""
        return self.work.file("v%s.rec" % hashlib.sha1(rec).hexdigest()[:12], rec)

    def hosted(self, path, ratio="1", reps="1", pause="0", env=None):
        return h.run([self.host, path, ratio, reps, pause, h.TOKEN_SHORT], self.work, env_extra=env)

    def parallel(self, fns):
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            return list(pool.map(lambda f: f(), fns))

    def assertPlayed(self, r, data, reps=1):
        self.assertEqual(r.rc, 0)
        self.assertEqual(r.out, b"")
        self.assertTrue(r.trace.whole and not r.trace.bad_lines)
        self.assertEqual(r.trace.sample_bits(), h.bits_of(data) * reps)
        end = r.trace.events[-2:]
        self.assertEqual([e[1] for e in end], ["R", "W"])
        self.assertEqual(end[1][2], end[0][2] & 0xFC, "the run ends with the speaker switched off")


class WorkedExample(Base):
    def test_hosted_self_playing_and_through_path(self):
        rec = example_record()
        voice = self.work.file("hello.rec", rec)
        hello = self.work.self_playing("hello", rec)
        env_path = h.base_env(None)
        runs = [
            lambda: h.run([self.host, voice, "1", "1", "0", h.TOKEN_LONG], self.work),
            lambda: h.run(["./hello"], self.work),
        ]

        def by_name():
            tp = self.work.trace_path()
            env = h.base_env(tp)
            env["PATH"] = self.work.path + os.pathsep + env_path.get("PATH", "/usr/bin:/bin")
            p = subprocess.run(["hello"], env=env, stdin=subprocess.DEVNULL, capture_output=True, cwd="/",
                               timeout=60)
            return h.Result(p.returncode, p.stdout, p.stderr, h.read_trace(tp), 0)

        runs.append(by_name)
        played = rec[100:5239]
        expected = [0x32 if b else 0x30 for b in h.bits_of(played)] + [0x30]
        self.assertEqual(len(expected), 41113)
        for what, r in zip(["hosted", "./hello", "hello through PATH"], self.parallel(runs)):
            with self.subTest(what):
                self.assertEqual((r.rc, r.out, r.err), (0, b"", b""))
                t = r.trace
                self.assertTrue(t.whole and not t.bad_lines)
                self.assertEqual(t.player["read"], 0x30)
                self.assertEqual([v for _, v in t.writes[-41113:]], expected)
                self.assertEqual(len(t.samples()), 41112, "nothing else is played")
                # About 4.1 s at the header's rate.
                self.assertAlmostEqual(t.achieved_rate() / 9973, 1.0, delta=0.01)


class MemoryAndLength(Base):
    def test_memory_setting_and_record_length(self):
        rnd = random.Random(7)
        big = bytes(rnd.randrange(256) for _ in range(60001 - 100))
        rec_big = quick(big, rate=b"999999", tail=b"")
        assert len(rec_big) == 60001
        r103 = quick(b"", tail=b"\1\2\3")
        r104 = quick(b"\x96", tail=b"\xff\xff\xff")
        cr = quick(bytes([13, 26, 10, 13, 10, 26, 0x1a, 0x0d]))
        big_p, r103_p, r104_p, cr_p = (self.voice(x) for x in (rec_big, r103, r104, cr))
        runs = {
            "60001 bytes, 72000 free": lambda: self.hosted(big_p, env={"REZU_MEMORY": 72000}),
            "60001 bytes, 31999 free": lambda: self.hosted(big_p, env={"REZU_MEMORY": 31999}),
            "2000 free": lambda: self.hosted(r104_p, env={"REZU_MEMORY": 2000}),
            "2001 free": lambda: self.hosted(r104_p, env={"REZU_MEMORY": 2001}),
            "103 bytes": lambda: self.hosted(r103_p),
            "104 bytes": lambda: self.hosted(r104_p),
            "13 26 10": lambda: self.hosted(cr_p),
            "malformed setting": lambda: self.hosted(r104_p, env={"REZU_MEMORY": "64k"}),
            "missing voice file": lambda: self.hosted(os.path.join(self.work.path, "absent.rec")),
        }
        results = dict(zip(runs, self.parallel(list(runs.values()))))

        r = results["60001 bytes, 72000 free"]
        # 72000 - 2000 = 70000 of room: two chunks, 60000 bytes; the last 3 loaded are not played.
        self.assertPlayed(r, rec_big[100:60000 - 3])
        for what in ["60001 bytes, 31999 free", "103 bytes"]:
            with self.subTest(what):
                r = results[what]
                self.assertEqual((r.rc, r.out), (0, b""))
                self.assertEqual(r.trace.samples(), [])
                self.assertEqual(len(r.trace.after_player), 1, "only the switch-off follows")
        r = results["2000 free"]
        self.assertEqual((r.rc, r.out, r.trace), (0, b"\n Memory allocation failed!", None),
                         "a run that ends before it plays makes no file")
        r = results["2001 free"]
        self.assertEqual((r.rc, r.out), (0, b""), "a one-byte buffer is still a buffer")
        self.assertPlayed(results["104 bytes"], b"\x96")
        self.assertEqual(results["104 bytes"].trace.sample_bits(), [0, 1, 1, 0, 1, 0, 0, 1])
        self.assertPlayed(results["13 26 10"], cr[100:-3])
        r = results["malformed setting"]
        self.assertPlayed(r, b"\x96")
        self.assertEqual(len(r.err.splitlines()), 1, r.err)
        self.assertIn(b"REZU_MEMORY", r.err)
        r = results["missing voice file"]
        self.assertEqual((r.rc, r.out, r.err, r.trace), (0, b"", b"", None))


def rep_stretches(trace, bytes_per_rep):
    """Sample writes cut into repetitions."""
    s = trace.samples()
    n = bytes_per_rep * 8
    return [s[i:i + n] for i in range(0, len(s), n)]


class Settings(Base):
    def test_repetitions_and_pauses(self):
        body = bytes([0x55, 0x0F, 0xF0])
        rec = self.voice(quick(body, rate=b"44100"))
        runs = {
            ("3", "250"): None, ("3", "500"): None, ("-5", "500"): None, ("12345", "0"): None,
            ("1", "70000"): None, ("2", "0"): None,
        }
        keys = list(runs)
        results = dict(zip(keys, self.parallel([lambda k=k: self.hosted(rec, reps=k[0], pause=k[1])
                                                for k in keys])))
        for reps, pause_ms in [(3, 250), (3, 500), (2, 0), (1, 4464)]:
            with self.subTest(reps=reps, pause=pause_ms):
                r = results[(str(reps), str(70000 if pause_ms == 4464 else pause_ms))]
                self.assertPlayed(r, body, reps)
                stretches = rep_stretches(r.trace, len(body))
                bit = r.trace.bit_period_ns()
                ends = [st[0][0] for st in stretches[1:]] + [r.trace.end_ns()]
                for st, nxt in zip(stretches, ends):
                    # The last bit is held, then the pause (and the pass a call to delay costs).
                    gap = nxt - st[-1][0]
                    self.assertGreaterEqual(gap, pause_ms * 1000000 + bit)
                    self.assertLess(gap, pause_ms * 1000000 + 2 * bit + 1000)
        r = results[("-5", "500")]
        self.assertEqual(r.rc, 0)
        self.assertEqual(r.trace.samples(), [])
        self.assertEqual(r.trace.end_ns() - r.trace.install_ns(), 0, "no pause either")
        # Five digits are cut to the column's four: 1234 repetitions.
        self.assertPlayed(results[("12345", "0")], body, 1234)

    def test_rate_fields_and_speed_ratio(self):
        body = bytes([0x0F]) * 600
        path = self.voice(quick(body, rate=b"9973.6"))
        runs = [lambda ratio=ratio: self.hosted(path, ratio=ratio)
                for ratio in ["1", "2", "0.5", "abc", "1e5"]]
        r1, r2, rh, rabc, rbig = self.parallel(runs)
        for r in (r1, r2, rh, rabc, rbig):
            self.assertPlayed(r, body)
        p1 = r1.trace.bit_period_ns()
        # Within a byte a bit lasts exactly the loop count in passes.
        self.assertEqual(p1 % PASS_NS, 0)
        factor = p1 // PASS_NS
        self.assertAlmostEqual(r1.trace.achieved_rate() / 9973, 1.0, delta=0.005)
        self.assertIn(r2.trace.bit_period_ns() // PASS_NS, range(factor // 2 - 2, factor // 2 + 3))
        # 0.5 would double the count; it is held at one and a half.
        self.assertIn(rh.trace.bit_period_ns() // PASS_NS, range(factor * 3 // 2 - 3, factor * 3 // 2 + 4))
        for r in (rabc, rbig):
            self.assertIn(r.trace.bit_period_ns() // PASS_NS, range(factor - 2, factor + 3))


class EndlessAndLongPauses(Base):
    def test_endless_stops_on_a_key_and_pause_of_minus_one_waits_65535_ms(self):
        # The last bit is on, so a run that a signal ends shows its switch-off.
        body = bytes([0xB3] * 20)
        path = self.voice(quick(body, rate=b"44100"))

        def endless(reps):
            tp = self.work.trace_path()
            rfd, wfd = os.pipe()
            p = subprocess.Popen([self.host, path, "1", reps, "0", h.TOKEN_SHORT], stdin=rfd,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=h.base_env(tp))
            os.close(rfd)
            self.assertTrue(h.wait_for(lambda: h.playing(tp), 20))
            time.sleep(0.3)
            os.write(wfd, b"q")
            out, err = p.communicate(timeout=20)
            os.close(wfd)
            return h.Result(p.returncode, out, err, h.read_trace(tp), 0)

        def long_pause():
            tp = self.work.trace_path()
            p = subprocess.Popen([self.host, path, "1", "1", "-1", h.TOKEN_SHORT], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=h.base_env(tp))
            self.assertTrue(h.wait_for(lambda: h.playing(tp), 20))
            time.sleep(2.0)
            still = p.poll() is None
            p.send_signal(signal.SIGTERM)
            p.communicate(timeout=20)
            return h.Result(p.returncode, b"", b"", h.read_trace(tp), 0, {"still": still})

        (e0, enan, lp) = self.parallel([lambda: endless("0"), lambda: endless("many"), long_pause])
        for what, r in [("0", e0), ("not a number", enan)]:
            with self.subTest(reps=what):
                self.assertEqual((r.rc, r.out), (0, b""))
                n = len(r.trace.samples())
                self.assertEqual(n % 8, 0)
                self.assertGreater(n, len(body) * 8 * 3, "endless mode repeats")
                self.assertEqual(r.trace.sample_bits(), (h.bits_of(body) * (n // (8 * len(body)) + 1))[:n])
        self.assertTrue(lp.extra["still"], "a pause of -1 is 65535 ms long")
        self.assertEqual(lp.rc, -signal.SIGTERM)
        self.assertEqual(len(lp.trace.samples()), len(body) * 8)
        last = lp.trace.samples()[-1][0]
        self.assertGreater(lp.trace.end_ns() - last, 1500000000)


class LeadingSilence(Base):
    """Calibration runs at once; from the player's first write on the run keeps
    real time, whatever that write's value: a record that begins in silence
    takes its time, and the audio device is given the silence."""

    SILENCE_S = 3.0

    def silent_start(self):
        return quick(bytes(int(self.SILENCE_S * 1000)) + bytes([0x0F]) * 500, rate=b"8000")

    def test_the_run_takes_the_records_time(self):
        cases = {"3 s of silence, then a tone": self.silent_start(),
                 "2 s of silence alone": quick(bytes(2000), rate=b"8000")}
        paths = {what: self.voice(rec) for what, rec in cases.items()}
        results = dict(zip(cases, self.parallel([lambda p=p: self.hosted(p) for p in paths.values()])))
        for what, r in results.items():
            with self.subTest(what):
                self.assertPlayed(r, cases[what][100:-3])
                t = r.trace
                playing_s = (t.end_ns() - t.samples()[0][0]) / 1e9
                self.assertAlmostEqual(playing_s, len(cases[what][100:-3]) * 8 / 8000, delta=0.01)
                # The timeline may lead the real clock by 0.15 s at the end.
                self.assertAlmostEqual(r.elapsed, playing_s, delta=0.2, msg="wall %.3f s" % r.elapsed)
                # The calibration before the first write (about 0.25 s) ran at once.
                self.assertLess(r.elapsed, t.end_ns() / 1e9 - 0.15)

    def test_the_device_hears_the_silence(self):
        # SDL's disk driver keeps what the device played; paused, it plays
        # silence of its own until 40 ms are queued.
        rec = self.voice(self.silent_start())
        wav, raw, tp = (os.path.join(self.work.path, n) for n in ("silent.wav", "silent.raw", "silent.trace"))
        env = {k: v for k, v in h.base_env(None).items() if not k.startswith("SDL_")}
        env.update({"REZU_SPEAKER": "audio,wav:%s,trace:%s" % (wav, tp), "SDL_AUDIODRIVER": "disk",
                    "SDL_DISKAUDIOFILE": raw})
        r = h.run([self.host, rec, "1", "1", "0", h.TOKEN_SHORT], self.work, env=env)
        self.assertEqual((r.rc, r.err), (0, b""))
        t = h.read_trace(tp)
        silence_s = (next(ts for ts, v in t.samples() if v & 0x02) - t.samples()[0][0]) / 1e9
        self.assertAlmostEqual(silence_s, self.SILENCE_S, delta=0.01)
        with wave.open(wav, "rb") as w:
            y = array.array("h", w.readframes(w.getnframes()))
        with open(raw, "rb") as f:
            z = array.array("f", f.read())
        yf = next(i for i, v in enumerate(y) if abs(v) > 32)
        zf = next(i for i, v in enumerate(z) if abs(v) > 1e-3)
        self.assertGreaterEqual(zf / 48000, silence_s, "the device was not given the silence")
        self.assertLess(zf / 48000, silence_s + 0.4, "the device waited in silence for the start-up")
        played = z[zf:zf + len(y) - yf]
        self.assertEqual(len(played), len(y) - yf, "the device did not get the sound to its end")
        worst = max(abs(a - b / 32767) for a, b in zip(played, y[yf:]))
        self.assertLess(worst, 1.5 / 32768, "the device got other sound than the WAV")
        self.assertGreater(r.elapsed, (t.end_ns() - t.samples()[0][0]) / 1e9, "the run ended before the sound")


if __name__ == "__main__":
    h.setup_from_argv()
    unittest.main()
