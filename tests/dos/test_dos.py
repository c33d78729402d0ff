"""REZU.EXE for MS-DOS on an emulated PC: the program file, the sound it
plays (bits and rate), its stop key, its refusals and its exit status."""

import os
import random
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dosbox  # noqa: E402

EXE = os.environ.get("REZU_DOS_EXE", "")
TOKEN = os.environ.get("REZU_TOKEN_LONG", "REZU-HOSTED")
TOKEN_SHORT = os.environ.get("REZU_TOKEN_SHORT", "RZU")
VOICE_OFFSET = 43705
SLOW, FAST, FASTER = 3000, 30000, 100000


def worked_example():
    """The record of the worked example: 9973.6 a second, one repetition, no
    pause, 5242 bytes, the last three zero."""
    rnd = random.Random(5242)
    samples = bytes(rnd.randrange(256) for _ in range(5242 - 100 - 3)) + b"\0\0\0"
    rec = dosbox.make_record("9973.6", samples, reps=1, pause=0)
    assert len(rec) == 5242 and rec[40:42] == b"NM" and rec[43:47] == b"   1" and rec[48:53] == b"    0"
    return rec


def tone(rate_text, seconds, reps=1, pause=0):
    """Four bits on, four off: a square wave at a rate of one eighth of the sample rate."""
    n = int(float(rate_text) * seconds / 8)
    return dosbox.make_record(rate_text, b"\x0f" * n + b"\0\0\0", reps=reps, pause=pause)


def played_bits(rec):
    """The record's played bits from its first 1 to its last 1: before and
    after them the speaker's rest cannot be told from a 0."""
    bits = dosbox.record_bits(rec)
    first = bits.index(1)
    last = len(bits) - 1 - bits[::-1].index(1)
    return bits[first:last + 1]


def decoded(run):
    samples, rate = dosbox.read_wav(run.wav)
    bits, bit_time, first_level = dosbox.decode_bits(samples)
    # The speaker swings positive for an on bit; the run after the last
    # change (the speaker switched off) is not a bit of the record.
    return bits, rate / bit_time if bit_time else 0.0, first_level


def tone_frequency(run):
    """Rising changes per second, from the first to the last."""
    samples, rate = dosbox.read_wav(run.wav)
    rises = [t for t, up in dosbox.edges(samples) if up]
    return (len(rises) - 1) * rate / (rises[-1] - rises[0])


def tone_spans(run):
    """(start, end) in seconds of each stretch of sound, split at silences of
    more than 20 ms."""
    samples, rate = dosbox.read_wav(run.wav)
    ch = [t for t, _ in dosbox.edges(samples)]
    spans = [[ch[0], ch[0]]]
    for t in ch[1:]:
        if t - spans[-1][1] > 0.02 * rate:
            spans.append([t, t])
        spans[-1][1] = t
    return [(a / rate, b / rate) for a, b in spans]


def skip_reason():
    if not EXE or not os.path.exists(EXE):
        return "REZU.EXE for MS-DOS was not built (nasm missing?)"
    missing = dosbox.missing_tools()
    if missing:
        return "missing: " + ", ".join(missing)
    return None


class ProgramFile(unittest.TestCase):
    """The file is the voice offset long, and DOS loads exactly that much."""

    @classmethod
    def setUpClass(cls):
        if not EXE or not os.path.exists(EXE):
            dosbox.missing("REZU.EXE for MS-DOS was not built")

    def test_length_and_load_image(self):
        with open(EXE, "rb") as f:
            data = f.read()
        self.assertEqual(len(data), VOICE_OFFSET)
        magic, last, pages, relocs, header, minalloc, maxalloc, ss, sp, _, ip, cs = struct.unpack(
            "<2s11H", data[:24])
        self.assertEqual(magic, b"MZ")
        self.assertEqual(relocs, 0)
        image_end = (pages - 1) * 512 + (last or 512)
        self.assertEqual(image_end, VOICE_OFFSET, "the load image must end at the voice offset")
        image = VOICE_OFFSET - header * 16
        # Stack and entry inside the one segment; the memory past the image fits too.
        self.assertLess(ip, image)
        self.assertEqual((ss, cs), (0, 0))
        self.assertGreater(sp, image)
        self.assertLessEqual(image + minalloc * 16, 0x10000)
        self.assertGreaterEqual(image + minalloc * 16, sp)


class DosRuns(unittest.TestCase):
    display = None

    @classmethod
    def setUpClass(cls):
        why = skip_reason()
        if why:
            dosbox.missing(why)
        cls.display = dosbox.Display().__enter__()

    @classmethod
    def tearDownClass(cls):
        if cls.display:
            cls.display.__exit__(None, None, None)
        dosbox.cleanup()

    def hosted(self, rec, ratio="1", reps="1", pause="0", cycles=FAST, **kw):
        return dosbox.run(EXE, "VOICE.REC %s %s %s %s" % (ratio, reps, pause, TOKEN), {"VOICE.REC": rec},
                          cycles=cycles, display=self.display, **kw)


class WorkedExample(DosRuns):
    """The worked example's bits come out of the speaker in order, hosted and
    as a self-playing program, and the tick vector is put back."""

    def check_bits(self, run, rec):
        self.assertEqual(run.status, "0")
        self.assertIsNotNone(run.wav, "no capture")
        bits, rate, first_level = decoded(run)
        self.assertTrue(first_level, "an on bit must swing the speaker up")
        want = played_bits(rec)
        self.assertEqual(len(bits), len(want))
        mismatch = next((k for k in range(len(want)) if bits[k] != want[k]), None)
        self.assertIsNone(mismatch, "first wrong bit at %s" % mismatch)
        return rate

    def test_hosted(self):
        rec = worked_example()
        run = self.hosted(rec, capture=True, vectors=True)
        rate = self.check_bits(run, rec)
        self.assertAlmostEqual(rate / 9973, 1, delta=0.02)
        self.assertEqual(run.vectors[0], run.vectors[1])
        self.assertEqual(run.output, "")

    def test_self_playing(self):
        rec = worked_example()
        run = dosbox.run(EXE, "", {"HELLO.REC": rec}, cycles=FAST, display=self.display, capture=True,
                         vectors=True, append=("HELLO.REC", "HELLO.EXE"), program_name="HELLO.EXE")
        self.check_bits(run, rec)
        self.assertEqual(run.vectors[0], run.vectors[1])
        with open(os.path.join(run.folder, "HELLO.EXE"), "rb") as f:
            self.assertEqual(len(f.read()), VOICE_OFFSET + len(rec))

    def test_self_playing_speed_ratio(self):
        # The one argument of a self-playing program is its speed ratio.
        rec = tone("9973.6", 0.8)
        normal = dosbox.run(EXE, "", {"T.REC": rec}, cycles=FAST, display=self.display, capture=True,
                            append=("T.REC", "T.EXE"), program_name="T.EXE")
        faster = dosbox.run(EXE, "2", {"T.REC": rec}, cycles=FAST, display=self.display, capture=True,
                            append=("T.REC", "T.EXE"), program_name="T.EXE")
        self.assertEqual((normal.status, faster.status), ("0", "0"))
        ratio = tone_frequency(faster) / tone_frequency(normal)
        self.assertGreater(ratio, 1.6)
        self.assertLess(ratio, 2.05)


class RateAccuracy(DosRuns):
    """The header's rate is met on a slow and on fast emulated machines."""

    def check(self, cycles, rate_text):
        run = self.hosted(tone(rate_text, 1.2), cycles=cycles, capture=True)
        self.assertEqual(run.status, "0")
        f = tone_frequency(run)
        want = int(float(rate_text)) / 8.0
        self.assertAlmostEqual(f / want, 1, delta=0.02, msg="%d cycles: %.1f Hz for %.1f" % (cycles, f, want))
        return f

    def test_slow_machine(self):
        self.check(SLOW, "9973.6")

    def test_fast_machine(self):
        self.check(FAST, "9973.6")

    def test_faster_machine(self):
        self.check(FASTER, "9973.6")

    def test_other_rates(self):
        for rate in ("5000", "16000"):
            with self.subTest(rate=rate):
                self.check(FAST, rate)


class SpeedRatio(DosRuns):
    """The hosted speed ratio divides the loop count: held at one and a half
    times it, and 1 where the text is no ratio."""

    def test_ratios(self):
        normal = int(9973.6) / 8.0
        # The per-bit work outside the hold loop does not scale: a faster
        # ratio plays a little under its multiple.
        for ratio, multiple, delta in (("2", 2.0, 0.05), ("0.5", 1 / 1.5, 0.02), ("abc", 1.0, 0.02),
                                       ("1e5", 1.0, 0.02), ("0", 1.0, 0.02)):
            with self.subTest(ratio=ratio):
                run = self.hosted(tone("9973.6", 0.6), ratio=ratio, capture=True)
                self.assertEqual(run.status, "0")
                self.assertAlmostEqual(tone_frequency(run) / normal / multiple, 1, delta=delta)


class Sequence(DosRuns):
    """Repetitions with their pauses (the timer's delay), and a key that stops
    endless playback."""

    def test_repetitions_and_pause(self):
        rec = tone("8000", 0.4)
        run = self.hosted(rec, reps="3", pause="300", capture=True)
        self.assertEqual(run.status, "0")
        spans = tone_spans(run)
        self.assertEqual(len(spans), 3)
        for (a0, a1), (b0, _) in zip(spans, spans[1:]):
            self.assertAlmostEqual(a1 - a0, 0.4, delta=0.02)
            # The pause (timed by the interval timer), after the four off bits
            # that end the round.
            self.assertAlmostEqual(b0 - a1, 0.3 + 4 / 8000.0, delta=0.003)

    def test_record_of_several_chunks(self):
        # Read in two chunks (30000 bytes, then the rest) into memory beyond the
        # program's segment: the tone at the end comes when, and as long as, it should.
        rate = 40000
        # One on bit marks the start: the speaker does not move for the zeros.
        rec = dosbox.make_record("40000", b"\x01" + b"\0" * 32999 + b"\xff\x00" * 500 + b"\0\0\0")
        run = self.hosted(rec, cycles=FASTER, capture=True, timeout=60)
        self.assertEqual(run.status, "0")
        spans = tone_spans(run)
        self.assertEqual(len(spans), 2)
        (first, _), (t0, t1) = spans
        self.assertAlmostEqual((t0 - first) / (33000 * 8 / rate), 1, delta=0.02)
        self.assertAlmostEqual((t1 - t0) / (1000 * 8 / rate), 1, delta=0.03)

    def test_key_stops_endless_playback(self):
        # A plain key and an extended one (0, then its scan code, from getch).
        rec = tone("9973.6", 1.0)
        for key in ("space", "F1"):
            with self.subTest(key=key):
                run = self.hosted(rec, reps="0", cycles=FAST, capture=True, keys=(key,), key_delay=3.0,
                                  vectors=True, timeout=30)
                self.assertEqual(run.status, "0")
                # The hook is put back and the key is not left waiting.
                self.assertEqual(run.vectors[0], run.vectors[1])
                self.assertTrue(run.vectors[1].endswith(" 0"), run.vectors[1])
                spans = tone_spans(run)
                # More than one round (endless mode), ended by the key: it is
                # typed 3 s into the capture and noticed within 15 ticks
                # (0.82 s); xdotool may take a little while.
                self.assertGreater(spans[-1][1] - spans[0][0], 1.1)
                self.assertLess(spans[-1][1], 3.0 + 0.82 + 0.4)


class StopPlacement(unittest.TestCase):
    """A stop request before every instruction of playback, from the start of
    the first repetition (the player single-stepped in the emulator; see
    step_stop.cpp): after it the player writes only the rest of the byte it
    has begun, or the one byte whose read the request found, waits no pause
    that it had not yet taken and switches the speaker off."""

    def placements(self, reps, nbytes, loops, pause):
        step = os.environ.get("REZU_DOS_STEP", "")
        if not os.path.exists(step):
            dosbox.missing("the single-step program was not built")
        if not dosbox.DOSBOX:
            dosbox.missing("dosbox is not installed")
        run = dosbox.run(step, "%d %d %d %d" % (reps, nbytes, loops, pause), {}, cycles=1000000,
                         program_name="REZU.EXE", timeout=120)
        self.assertEqual(run.status, "0")
        lines = run.output.replace("\r\n", "\n").splitlines()
        head = lines[0].split()
        self.assertEqual(head[0], "ref")
        total = int(head[1])
        ref = bytes.fromhex(head[2])
        self.assertEqual(len(lines) - 1, total)
        return ref, [line.split(" ") for line in lines[1:]]

    def check(self, reps, nbytes, loops, pause):
        ref, rows = self.placements(reps, nbytes, loops, pause)
        record = [(0x5B * k + 0x3C) & 0xFF for k in range(100 + nbytes + 3)]
        rounds = reps or 3
        # The uninterrupted run: every bit of every round, then the speaker off.
        off = min(ref[:-1])
        on = off | 2
        bits = lambda b: bytes(on if (b >> j) & 1 else off for j in range(8))
        self.assertEqual(ref[:-1], b"".join(bits(b) for b in record[100:100 + nbytes]) * rounds)
        end_byte = bits(record[100 + nbytes])
        for k, before, pauses, runaway, *after in rows:
            with self.subTest(placement=int(k)):
                self.assertEqual(runaway, "0", "the player did not end")
                before = int(before)
                self.assertLessEqual(before, len(ref))
                written = bytes.fromhex(after[0] if after else "")
                if before == len(ref):
                    self.assertEqual(written, b"")
                    continue
                sample, last = written[:-1], written[-1:]
                self.assertEqual(len(last), 1, "no speaker off")
                begun = before % 8
                allowed = [ref[before:before + 8 - begun]] if begun else [b"", ref[before:before + 8], end_byte]
                self.assertIn(sample, allowed, "%d bits after the request" % len(sample))
                taken = [] if pauses == "-" else [int(x) for x in pauses.split(",")]
                self.assertLessEqual(len(taken), 1, "a pause after another round")
                # A pause whose length was read before the request runs; any
                # other is 0.
                if taken and taken[0] != 0:
                    self.assertEqual((taken[0], sample), (pause, b""))

    def test_counted_repetitions(self):
        self.check(3, 3, 1, 0)

    def test_endless_mode(self):
        self.check(0, 3, 1, 0)

    def test_pause_and_longer_holds(self):
        self.check(2, 2, 3, 20)


class Coprocessor(unittest.TestCase):
    """Without a coprocessor the program prints one line and ends with status
    0 before it does anything else: where the BIOS equipment word says there
    is none (int 11h answered by a wrapper program around the real REZU.EXE),
    and where the word says there is one but the FNSTSW probe leaves its
    status word alone (a build of the same program that leaves out the
    FNSTSW, as a PC without one would)."""

    LINE = "REZU needs a math coprocessor (a 387 or a 486DX or later); this PC has none.\r\n"

    @classmethod
    def setUpClass(cls):
        why = skip_reason()
        if why:
            dosbox.missing(why)

    @classmethod
    def tearDownClass(cls):
        dosbox.cleanup()

    def test_equipment_word_says_none(self):
        files = {"VOICE.REC": tone("8000", 0.2), "NOFPU.COM": dosbox.assemble(dosbox.NO_COPROCESSOR_COM)}
        # A command line that plays, and one that would print the banner.
        for args in ("VOICE.REC 1 1 0 %s" % TOKEN, ""):
            with self.subTest(args=args):
                run = dosbox.run(EXE, args, files, cycles=FAST, program_name="NOFPU.COM")
                self.assertEqual((run.status, run.output), ("0", self.LINE))

    def test_probe_finds_none(self):
        exe = os.environ.get("REZU_DOS_PROBE_NONE", "")
        if not os.path.exists(exe):
            dosbox.missing("the build whose probe finds no coprocessor was not made")
        run = dosbox.run(exe, "VOICE.REC 1 1 0 %s" % TOKEN, {"VOICE.REC": tone("8000", 0.2)}, cycles=FAST)
        self.assertEqual((run.status, run.output), ("0", self.LINE))

    def test_coprocessor_present_plays(self):
        # The emulator has one: the same wrapper, passing the word on as it is, plays.
        source = dosbox.NO_COPROCESSOR_COM.replace("and al, 0xfd", "or al, 0")
        files = {"VOICE.REC": tone("8000", 0.2), "WRAP.COM": dosbox.assemble(source)}
        run = dosbox.run(EXE, "VOICE.REC 1 1 0 %s" % TOKEN, files, cycles=FAST, program_name="WRAP.COM")
        self.assertEqual((run.status, run.output), ("0", ""))


class Refusals(DosRuns):
    """Every end that comes before playback: status 0, the banner where the
    command line is refused, silence where the voice file is missing."""

    def test_refused_command_lines_print_the_banner(self):
        cases = [
            ("REZU.EXE", "VOICE.REC 1 1 0 NOT-A-TOKEN"),
            ("REZU.EXE", "VOICE.REC 1 1 0"),
            ("REZU.EXE", "VOICE.REC 1 1 0 %s X" % TOKEN_SHORT),
            ("REZU.EXE", ""),
            ("rezu.exe", "VOICE.REC 1 1 0 WRONG"),
            ("PLAY.EXE", "1 2"),
        ]
        rec = tone("8000", 0.1)
        # The Linux build's banner, with DOS's line ends.
        banner = None
        linux = os.environ.get("REZU_LINUX_EXE", "")
        if os.path.exists(linux):
            banner = subprocess.run([linux], stdin=subprocess.DEVNULL, capture_output=True,
                                    check=True).stdout.decode("latin-1").replace("\n", "\r\n")
        for name, args in cases:
            with self.subTest(program=name, args=args):
                files = {"VOICE.REC": rec}
                if name.upper() != "REZU.EXE":
                    with open(EXE, "rb") as f:
                        files[name] = f.read() + rec
                run = dosbox.run(EXE, args, files, cycles=FAST, program_name=name, vectors=True)
                self.assertEqual(run.status, "0")
                banner = banner or run.output
                self.assertEqual(run.output, banner)
                self.assertTrue(banner.startswith("\r\nREZU ") and banner.endswith("\r\n\r\n"), banner)
                self.assertEqual(run.vectors[0], run.vectors[1])

    def test_memory_allocation_failure(self):
        # With less than 2000 bytes free after the program, the message; a
        # few paragraphs more and the buffer is allocated (the missing voice
        # file then ends the run silently).
        with open(EXE, "rb") as f:
            header = struct.unpack("<2s11H", f.read(24))
        load = 16 + (VOICE_OFFSET - header[4] * 16 + 15) // 16 + header[5]
        leaves = list(range(load - 8, load + 200, 4))
        runs = dosbox.squeeze_runs(EXE, "NOFILE.REC 1 1 0 %s" % TOKEN, leaves)
        kinds = []
        for leave, (output, status) in zip(leaves, runs):
            if status == "7":
                kind = "not loaded"
            else:
                self.assertEqual(status, "0", leave)
                self.assertIn(output, ("", "\r\n Memory allocation failed!"), leave)
                kind = "message" if output else "silent"
            if not kinds or kinds[-1][0] != kind:
                kinds.append([kind, 0])
            kinds[-1][1] += 1
        self.assertEqual([k for k, _ in kinds], ["not loaded", "message", "silent"], kinds)
        # 2000 bytes are 125 paragraphs; DOS's own blocks take a few.
        self.assertIn(kinds[1][1] * 4, range(100, 136), kinds)

    def test_little_or_nothing_to_play(self):
        # One sample byte; and a negative repetition count, which plays nothing.
        one = dosbox.make_record("9973.6", b"\x96\xff\xff\xff")
        run = self.hosted(one, capture=True)
        self.assertEqual((run.status, run.output), ("0", ""))
        bits, _, _ = decoded(run)
        self.assertEqual(bits, played_bits(one))
        self.assertEqual(bits, [1, 1, 0, 1, 0, 0, 1])
        run = self.hosted(tone("8000", 0.2), reps="-5", pause="500", capture=True)
        self.assertEqual((run.status, run.output), ("0", ""))
        if run.wav:
            samples, _ = dosbox.read_wav(run.wav)
            self.assertEqual(max(samples), 0)

    def test_accepted_tokens_play(self):
        rec = tone("8000", 0.2)
        for token in (TOKEN, TOKEN_SHORT):
            with self.subTest(token=token):
                run = dosbox.run(EXE, "VOICE.REC 1 1 0 %s" % token, {"VOICE.REC": rec}, cycles=FAST,
                                 display=self.display, capture=True)
                self.assertEqual((run.status, run.output), ("0", ""))
                self.assertAlmostEqual(tone_frequency(run) / 1000.0, 1, delta=0.02)

    def test_missing_voice_file_ends_silently(self):
        run = dosbox.run(EXE, "NOFILE.REC 1 1 0 %s" % TOKEN, {}, cycles=FAST, display=self.display,
                         capture=True, vectors=True)
        self.assertEqual((run.status, run.output), ("0", ""))
        self.assertEqual(run.vectors[0], run.vectors[1])
        if run.wav:
            samples, _ = dosbox.read_wav(run.wav)
            self.assertEqual(max(samples), 0)


class Clib(unittest.TestCase):
    """The decimal conversions and string functions give on DOS, bit for bit,
    what they give on the host (where the unit tests check them)."""

    def test_dos_and_host_agree(self):
        dos_probe = os.environ.get("REZU_DOS_CLIB", "")
        host_probe = os.environ.get("REZU_HOST_CLIB", "")
        if not (os.path.exists(dos_probe) and os.path.exists(host_probe)):
            dosbox.missing("the C library probes were not built")
        if not dosbox.DOSBOX:
            dosbox.missing("dosbox is not installed")
        host = subprocess.run([host_probe], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              check=True).stdout.splitlines()
        run = dosbox.run(dos_probe, "", {}, cycles=FASTER, program_name="REZU.EXE")
        self.assertEqual(run.status, "0")
        dos = run.output.replace("\r\n", "\n").splitlines()
        self.assertGreater(len(host), 50)
        self.assertEqual(host[0], "fpu extended")
        self.assertEqual(len(dos), len(host))
        # DOSBox's FPU keeps a double's mantissa, not the 80-bit one of the
        # 387: there the scaling of large exponents may end a few units in the
        # last place away. Everything else must agree exactly.
        few_ulps = dos[0] == "fpu double"
        for h, d in zip(host[1:], dos[1:]):
            hf, df = h.split(), d.split()
            if few_ulps and hf[2] != df[2]:
                self.assertLessEqual(abs(int(hf[2], 16) - int(df[2], 16)), 8, d)
                hf[2] = df[2]
            self.assertEqual(df, hf)
        dosbox.cleanup()


if __name__ == "__main__":
    unittest.main()
