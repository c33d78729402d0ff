"""The command line as the user meets it: the banner exactly when a command
line is refused, silence otherwise, and exit status 0 every time."""

import concurrent.futures
import os
import unittest

import rezu_harness as h

FAST = h.record(rate=b"99000", samples=bytes([0xA5] * 40))


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = h.Workdir()
        cls.voice = cls.work.file("voice.rec", FAST)
        cls.hosted_upper = cls.work.program("REZU.EXE", sub="upper")
        cls.hosted_lower = cls.work.program("rezu.exe", sub="lower")
        cls.hosted_mixed = cls.work.program("ReZu.ExE", sub="mixed")
        cls.standalone = cls.work.self_playing("XKVOX.EXE", FAST)
        cls.lookalike = cls.work.self_playing("XREZU.EXE", FAST)

    @classmethod
    def tearDownClass(cls):
        cls.work.close()

    def run_all(self, cases):
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            return list(pool.map(lambda c: h.run([c[1]] + c[2], self.work), cases))

    def test_banner_exactly_when_refused(self):
        v = self.voice
        H = [self.hosted_upper, self.hosted_lower, self.hosted_mixed]
        good = [v, "1", "1", "0"]
        cases = []  # (what, program, args, refused)
        for prog in H:
            name = os.path.basename(prog)
            for n in range(0, 5):
                cases.append(("%s with %d arguments" % (name, n), prog, good[:n], True))
            cases.append((name + " with 5 arguments, long token", prog, good + [h.TOKEN_LONG], False))
            cases.append((name + " with 5 arguments, short token", prog, good + [h.TOKEN_SHORT], False))
            cases.append((name + " with 6 arguments", prog, good + [h.TOKEN_SHORT, "x"], True))
        for token in [h.TOKEN_SHORT.lower(), h.TOKEN_LONG.lower(), h.TOKEN_SHORT + " ", h.TOKEN_LONG + "X",
                      h.TOKEN_LONG[:-1], "", "X" + h.TOKEN_SHORT]:
            cases.append(("token %r" % token, self.hosted_upper, good + [token], True))
        cases.append(("hosted, missing voice file", self.hosted_upper,
                      [os.path.join(self.work.path, "none.rec"), "1", "1", "0", h.TOKEN_SHORT], False))
        for n in range(0, 8):
            args = ["1.5", "a", "b", "c", "d", "e", "f"][:n]
            cases.append(("XKVOX.EXE with %d arguments" % n, self.standalone, args, n > 1))
        cases.append(("XREZU.EXE is stand-alone", self.lookalike, [], False))
        cases.append(("XREZU.EXE with hosted arguments", self.lookalike, good + [h.TOKEN_SHORT], True))

        results = self.run_all(cases)
        banner = None
        for (what, prog, args, refused), r in zip(cases, results):
            with self.subTest(what):
                self.assertEqual(r.rc, 0)
                self.assertEqual(r.err, b"")
                if refused:
                    banner = banner or r.out
                    self.assertEqual(r.out, banner, "every refusal prints the same banner")
                    self.assertIsNone(r.trace, "a refused command line makes no file")
                else:
                    self.assertEqual(r.out, b"")
        self.assertTrue(banner.startswith(b"\n") and banner.endswith(b"\n\n") and b"REZU" in banner,
                        "banner: %r" % banner)
        # The rights notice names the licence that LICENSE holds.
        self.assertIn(b"\nCopyright (C) 2026 the REZU developers. Released under the MIT licence.\n", banner)
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "LICENSE")) as f:
            licence = f.read()
        self.assertTrue(licence.startswith("MIT License\n") and "the REZU developers" in licence, licence[:80])

        played = {what: r for (what, _, _, refused), r in zip(cases, results) if not refused}
        for what, r in played.items():
            with self.subTest("played: " + what):
                if "missing" in what:
                    self.assertIsNone(r.trace, "nothing played, no file made")
                else:
                    self.assertEqual(r.trace.sample_bits(), h.bits_of(FAST[100:-3]))

    def test_stand_alone_speed_ratio_argument(self):
        # The one argument of stand-alone mode is the speed ratio.
        r1, r2 = self.run_all([(None, self.standalone, []), (None, self.standalone, ["2"])])
        p1, p2 = r1.trace.bit_period_ns(), r2.trace.bit_period_ns()
        self.assertAlmostEqual(p1 / p2, 2.0, delta=0.05)


if __name__ == "__main__":
    h.setup_from_argv()
    unittest.main()
