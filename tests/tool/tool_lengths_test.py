#!/usr/bin/env python3
"""What the tool says is what the run module plays: a record longer than the
run module's memory is cut where it cuts it, by info, render, play and
encode alike; what is no record is refused by render, play and bundle alike;
limits are met before the work, not after it.

    tool_lengths_test.py REZU-TOOL REZU.EXE VOICE_OFFSET
"""
import os
import resource
import subprocess
import sys
import unittest
import wave

import tool_cli_test as cli
from tool_cli_test import header, write_tone_wav
from tool_faults_test import can_unshare, in_private_mounts, max_rss_kb

LIMIT = 256 << 20


def run(args, env=None, preexec_fn=None, timeout=60):
    return subprocess.run([cli.TOOL] + [str(a) for a in args], stdin=subprocess.DEVNULL, capture_output=True,
                          env={**os.environ, "REZU_SPEAKER": "none", **(env or {})}, preexec_fn=preexec_fn,
                          timeout=timeout, text=True)


def sanitized():
    with open(cli.TOOL, "rb") as f:
        image = f.read()
    return b"__asan_init" in image or b"__ubsan_handle" in image


def info_fields(text):
    return {k.strip(): v.strip() for k, _, v in (line.partition(":") for line in text.splitlines())}


class NoRecord(cli.Base):
    def test_render_play_and_bundle_refuse_what_is_no_record_alike(self):
        sound = self.path("t.wav")
        write_tone_wav(sound, 8000, 300, 0.5)
        files = {
            "empty": (self.write("empty", b""), "is empty"),
            "text": (self.write("notes.txt", b"Shopping list\n" * 12 + b"eggs, milk and bread\n" * 40),
                     "where a record has its sample rate, this file has 'Shoppi'"),
            "sound": (sound, "encode it first"),
            "binary": (self.write("noise.bin", bytes((i * 7919 + 13) & 0xFF for i in range(5000))),
                       "header is not text (byte 1 is 0x"),
            "short": (self.write("short.rec", header()[:50]), "it has 50 bytes, fewer than a record's 100-byte header"),
        }
        out = self.path("out")
        for kind, (path, reason) in files.items():
            for args in (["render", path, "-o", out], ["play", path],
                         ["bundle", path, "-o", out, "--run-module", cli.RUN_MODULE]):
                with self.subTest(kind=kind, command=args[0]):
                    p = run(args)
                    self.assertEqual(p.returncode, 1, p.stderr)
                    self.assertEqual(p.stdout, "")
                    self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                    self.assertIn(reason, p.stderr)
                    self.assertFalse(os.path.exists(out))
        # An endless stream of NULs is refused from its header, not read on.
        p = run(["play", "/dev/zero"])
        self.assertEqual((p.returncode, p.stderr.strip()),
                         (1, "rezu-tool: play: '/dev/zero' is not a voice record: its header holds no sample rate"))
        # What takes a record still takes one.
        rec = self.write("r.rec", header("  8000") + bytes(800))
        self.assertEqual(run(["render", rec, "-o", out]).returncode, 0)


class Lengths(cli.Base):
    # 62000 bytes of memory: the run module loads 60000 of the record's 200103.
    MEMORY = {"REZU_MEMORY": "62000"}

    def setUp(self):
        super().setUp()
        self.body = bytes((i * 37 + 11) & 0xFF for i in range(200000))
        self.rec = self.write("long.rec", header("999999") + self.body + bytes(3))

    def test_info_render_and_play_stop_where_the_run_module_stops(self):
        f = info_fields(run(["info", self.rec], env=self.MEMORY).stdout)
        self.assertIn("60000 bytes, the rest cut", f["loaded"])
        self.assertIn("REZU_MEMORY=212000 loads it whole", f["loaded"])
        self.assertEqual(f["played bytes"], "59897 (479176 one-bit samples)")
        self.assertTrue(f["playing time"].startswith("0.479 s per repetition (cut from 1.600 s)"), f["playing time"])
        self.assertNotIn("loaded", info_fields(run(["info", self.rec], env={"REZU_MEMORY": "212000"}).stdout))

        # render gives what the run module loads: the record's first 60000 bytes.
        p = run(["render", self.rec, "-o", self.path("cut.wav")], env=self.MEMORY)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("loads 60000 of its 200103 bytes with REZU_MEMORY=62000", p.stderr)
        first = self.write("first.rec", self.read("long.rec")[:60000])
        run(["render", first, "-o", self.path("first.wav")])
        self.assertEqual(self.read("cut.wav"), self.read("first.wav"))

        # play says so before the run module plays just as much.
        trace = self.path("play.trace")
        p = run(["play", self.rec], env=dict(self.MEMORY, REZU_SPEAKER="trace:" + trace))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("warning: '%s': the run module loads 60000 of its 200103 bytes" % self.rec, p.stderr)
        with open(trace, "rb") as t:
            events = [line.split()[1] for line in t.read().splitlines()]
        reads = [i for i, e in enumerate(events) if e == b"R"]
        self.assertEqual(events[reads[-2]:reads[-1]].count(b"W"), 59897 * 8)

    def test_encode_warns_of_a_record_the_run_module_cuts(self):
        sound = self.path("t.wav")
        write_tone_wav(sound, 8000, 300, 4)
        # 4 s at 64000 a second: 32103 bytes, past the 30000 that 32000 bytes of memory load.
        for memory, warned in (("32000", True), ("62000", False)):
            with self.subTest(memory=memory):
                p = run(["encode", sound, "-o", self.path("t.rec"), "-r", "64000", "-q", "-m", "shaped"],
                        env={"REZU_MEMORY": memory})
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual("loads 30000 of its 32103 bytes" in p.stderr, warned, p.stderr)

    def test_memory_the_run_module_cannot_get_is_refused_before_it_plays(self):
        def address_space(kib):
            return lambda: resource.setrlimit(resource.RLIMIT_AS, (kib << 10, kib << 10))

        for what, env, limit, text in (
                ("REZU_MEMORY=0", {"REZU_MEMORY": "0"}, None, "no memory for a record with REZU_MEMORY=0"),
                ("no chunk", {"REZU_MEMORY": "31999"}, None, "its buffer holds no chunk of 30000 bytes"),
                ("ulimit -v", {}, address_space(20000), "under this process's memory limit (ulimit -v 20000)")):
            with self.subTest(what):
                if limit and sanitized():
                    self.skipTest("a sanitizer's shadow memory does not start under an address-space limit")
                p = run(["play", self.rec], env=env, preexec_fn=limit)
                self.assertEqual(p.returncode, 1, p.stdout + p.stderr)
                self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
                self.assertIn(text, p.stderr)
                self.assertIn("REZU_MEMORY=212000", p.stderr)
                self.assertNotIn("Memory allocation failed!\n", p.stdout)
        f = info_fields(run(["info", self.rec], env={"REZU_MEMORY": "2000"}).stdout)
        self.assertIn("0 bytes: the run module's memory (REZU_MEMORY 2000) gives it no buffer", f["loaded"])
        self.assertTrue(f["playing time"].startswith("0.000 s per repetition"), f["playing time"])


class BeforeTheWork(cli.Base):
    def test_an_endless_stream_is_refused_holding_about_the_limit(self):
        env = dict(os.environ, REZU_SPEAKER="none")
        for args in (["info", "/dev/zero"], ["render", "/dev/zero", "-o", self.path("z.wav")]):
            with self.subTest(args[0]):
                self.assertLess(max_rss_kb([cli.TOOL] + args, env), (LIMIT + (32 << 20)) >> 10)

    def test_encode_says_what_it_makes_and_refuses_before_the_work(self):
        sound = self.path("t.wav")
        write_tone_wav(sound, 8000, 300, 2)
        made = "'%s' is 2.000 s of sound (16000 samples at 8000 a second): its record at 11025 a second is 3 KB" % sound
        fsize = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
        p = run(["encode", sound, "-o", self.path("t.rec"), "-r", "11025", "-q"], preexec_fn=fsize)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(p.stderr.strip(), "rezu-tool: encode: cannot write '%s': File too large (%s, over the file "
                         "size limit of 1000 bytes)" % (self.path("t.rec"), made))
        self.assertEqual(os.listdir(self.dir), ["t.wav"])

        # 240 KB of sound that says it is 1 sample a second: 33 hours, 30 000 000 000 samples at 250000 a second.
        one = self.path("one.wav")
        with wave.open(one, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(1)
            w.writeframes(bytes(range(256)) * 937)
        if os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") > 500e9:
            self.skipTest("this machine could hold the encoder's 720 GB")
        p = run(["encode", one, "-o", self.path("one.rec"), "-r", "250000", "-q"])
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertEqual(len(p.stderr.splitlines()), 1, p.stderr)
        self.assertIn("'%s' is 33:18:56.0 of sound (119936 samples at 1 a second): its record at 250000 a second "
                      "is 3.7 GB, and making it needs about 719.6 GB of memory" % one, p.stderr)

    def test_encode_to_a_full_disk_fails_before_the_work(self):
        if os.geteuid() != 0 or not can_unshare():
            self.skipTest("mounting a small file system needs root and unshare")
        sound = self.path("t.wav")
        write_tone_wav(sound, 8000, 300, 2)
        small = self.path("small")
        os.mkdir(small)
        p = in_private_mounts('mount -t tmpfs -o size=8k tmpfs "$1"; "$2" encode "$3" -o "$1/t.rec" -r 44100 -q',
                              small, cli.TOOL, sound)
        self.assertEqual(p.returncode, 1, p.stderr)
        self.assertIn(b"No space left on device ('%s' is 2.000 s of sound" % sound.encode(), p.stderr)


if __name__ == "__main__":
    cli.TOOL, cli.RUN_MODULE, cli.OFFSET = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    unittest.main(argv=sys.argv[:1], verbosity=2)
