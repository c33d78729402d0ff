#!/usr/bin/env python3
"""Writes the named seeds of the fuzz targets (corpus/<target>/). The seeds
are committed; run this again only to change them. The files named by a hash
beside them were kept from fuzzing runs (libFuzzer -merge=1), each for the
coverage it adds."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
HOSTED = b"C:\\REZU\\REZU.EXE"


def header(rate=b"9973.6", reps=b"   1", pause=b"    0", menu=b"NM"):
    h = bytearray(rate.ljust(6)[:6] + b"\0\0\0\0" + b" 8000 32000 40000 " + b"SPEECH-TEXT ")
    h += menu + b" " + reps + b" " + pause + b"0" * 47
    assert len(h) == 100, len(h)
    return bytes(h)


def record(samples=64, **kw):
    return header(**kw) + bytes((i * 37) & 0xFF for i in range(samples)) + b"\0\0\0"


def command_lines():
    args = lambda *a: b"\0".join(a)
    yield "standalone_bare", b"hello"
    yield "standalone_ratio", args(b"./hello", b"2")
    yield "standalone_half", args(b"/tmp/x", b" 0.5")
    yield "standalone_junk_ratio", args(b"x", b"abc")
    yield "standalone_edge_ratio", args(b"x", b"99999.004")
    yield "standalone_exp_ratio", args(b"x", b"1e40")
    yield "standalone_two_args", args(b"x", b"1", b"2")
    yield "hosted", args(HOSTED, b"voice.rec", b"1", b"3", b"250", b"REZU-HOSTED")
    yield "hosted_short_token", args(b"/usr/lib/rezu/rezu.exe", b"v", b"0.5", b"0", b"0", b"RZU")
    yield "hosted_bad_token", args(HOSTED, b"v", b"1", b"1", b"0", b"rzu")
    yield "hosted_four_args", args(HOSTED, b"v", b"1", b"1", b"0")
    yield "hosted_long_name", args(HOSTED, b"n" * 251, b"1", b"1", b"0", b"RZU")
    yield "hosted_long_ratio", args(HOSTED, b"v", b"1" * 26, b"12345", b"1234567", b"RZU")
    yield "hosted_overlong_texts", args(HOSTED, b"v", b"2", b"9" * 30, b"8" * 30, b"REZU-HOSTED")
    yield "seven_entries", args(*([b"x"] * 7))
    yield "no_backslash", args(b"REZU.EXE", b"1")
    yield "all_bytes", args(b"x", bytes(range(1, 256)))
    yield "empty", b""


def voices():
    hosted = lambda reps, pause: bytes([1, 30, 0, 0]) + reps + b"\0" + pause + b"\0"
    yield "standalone_example", bytes([0, 30, 0, 0]) + record()
    yield "hosted_example", hosted(b"3", b"250") + record()
    yield "hosted_overlong", hosted(b"12345", b"1234567") + record()
    yield "hosted_junk", hosted(b"abc", b"-") + record(rate=b"\0abc")
    yield "missing_file", bytes([2, 30, 0, 0]) + record()
    yield "no_record", bytes([4, 30, 3, 0]) + record()
    yield "no_memory", bytes([0, 3, 0, 0]) + record()
    yield "tiny_memory", bytes([1, 7, 0, 0]) + hosted(b"7", b"9")[4:] + record()
    yield "short_reads", bytes([8, 26, 5, 2]) + record(samples=900)
    yield "failing_read", bytes([16, 26, 1, 40]) + record(samples=900)
    yield "chunk_edges", bytes([0, 40, 0, 79]) + record(samples=3000)
    yield "record_103", bytes([0, 30, 0, 0]) + header() + b"\0\0\0"
    yield "record_104", bytes([0, 30, 0, 0]) + header() + b"\x55\0\0\0"
    yield "negative_fields", bytes([0, 30, 0, 0]) + record(rate=b"-99999", reps=b"-999", pause=b"-9999")
    yield "blank_fields", bytes([0, 30, 0, 0]) + record(rate=b"      ", reps=b"    ", pause=b"     ")
    yield "all_ff", bytes([0, 30, 0, 0]) + b"\xff" * 120
    yield "short_header", bytes([0, 30, 0, 0]) + b"9973"


def tools():
    def tool(command, flags=0, value=0, rec=b""):
        return bytes([command, flags]) + value.to_bytes(4, "little") + rec
    yield "info", tool(0, rec=record())
    yield "info_program", tool(0, 1, rec=record())
    yield "info_mz_program", tool(0, 2, rec=record(reps=b"   0"))
    yield "info_offset", tool(1, 0, 50, rec=record())
    yield "info_offset_past_end", tool(1, 0, 10**6, rec=record())
    yield "info_empty", tool(0)
    yield "info_odd_fields", tool(0, rec=record(rate=b"-1", reps=b"-999", pause=b"99999"))
    yield "extract", tool(2, 1, rec=record())
    yield "extract_not_a_program", tool(2, 0, rec=record())
    yield "extract_empty_program", tool(2, 1)
    yield "render", tool(3, rec=record())
    yield "render_program", tool(3, 1, rec=record(reps=b"   3", pause=b"  100"))
    yield "render_once", tool(4, rec=record(reps=b"   0"))
    yield "render_level", tool(5, 0, 500, rec=record())
    yield "render_no_rate", tool(3, rec=record(rate=b"abc"))
    yield "render_short", tool(3, rec=b"9973")


def runs():
    def run(flags=0, memory=10, key_at=63, ratio=b"", reps=None, pause=None, rec=None):
        texts = ratio + b"\0"
        if flags & 1:
            texts += (reps or b"1") + b"\0" + (pause or b"0") + b"\0"
        return bytes([flags, memory, key_at]) + texts + (record() if rec is None else rec)
    yield "standalone_example", run()
    yield "standalone_ratio", run(ratio=b"2")
    yield "hosted_example", run(1, ratio=b"1", reps=b"3", pause=b"100")
    yield "hosted_endless", run(1, key_at=5, ratio=b"0.5", reps=b"0")
    yield "hosted_long_pause", run(1, ratio=b"1", reps=b"2", pause=b"99999")
    yield "hosted_negative_pause", run(1, ratio=b"1", reps=b"1", pause=b"-9999")
    yield "hosted_many_reps", run(1, key_at=30, ratio=b"99999", reps=b"9999")
    yield "hosted_slow_ratio", run(1, ratio=b"0.0001", reps=b"1")
    yield "rate_zero", run(rec=record(rate=b"0"))
    yield "rate_negative", run(rec=record(rate=b"-1"))
    yield "rate_72", run(rec=record(rate=b"72"))
    yield "rate_high", run(rec=record(rate=b"999999"))
    yield "header_nul", run(key_at=20, rec=b"\0" * 100 + bytes([0x55]) * 40)
    yield "empty_record", run(rec=b"")
    yield "missing_file", run(2)
    yield "no_memory", run(memory=0)


def wav(rate, channels, frames, tag=1, bits=16):
    """A WAV file of `frames`, each a tuple of one value a channel in -1..1,
    in the format `tag` (1 whole numbers, 3 floats, 6 A-law, 7 mu-law)."""
    import math
    import struct
    out = bytearray()
    for frame in frames:
        for v in frame:
            if tag == 3:
                out += struct.pack("<f" if bits == 32 else "<d", v)
            elif tag in (6, 7):
                out.append(int((v + 1) * 127.5) & 0xFF)  # any byte is a sample
            elif bits == 8:
                out.append(max(0, min(255, round(128 + v * 127))))
            else:
                out += max(-(1 << bits - 1), min((1 << bits - 1) - 1, round(v * ((1 << bits - 1) - 1)))).to_bytes(
                    bits // 8, "little", signed=True)
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", tag, channels, rate, rate * align, align, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(out)) + out
    return b"RIFF" + struct.pack("<I", len(body)) + body


def words(rate, seconds, channels=1, seed=1):
    """Two bursts of a buzz over faint noise, with pauses around them: what
    the gate and the cleaning take for speech."""
    import math
    import random
    rnd = random.Random(seed)
    frames = []
    for i in range(int(rate * seconds)):
        t = i / rate
        v = 0.003 * (rnd.random() * 2 - 1)
        for start in (0.25 * seconds, 0.6 * seconds):
            if start <= t < start + 0.2 * seconds:
                v += 0.5 * math.sin(2 * math.pi * 140 * t) * math.sin(2 * math.pi * 700 * t)
        frames.append(tuple(v * (1 - 0.1 * c) for c in range(channels)))
    return frames


def encodes():
    import math
    import random
    # byte 0 the method (11: the default), byte 1 the flags, bytes 2-3 the
    # rate (an index into the target's table below 14).
    def enc(method=11, flags=0, rate=6, sound=b""):
        return bytes([method, flags]) + rate.to_bytes(2, "little") + sound
    mellift, shaped, emph2f, clip, sd2 = 11, 3, 4, 8, 10
    yield "pcm16_mono_8000", enc(mellift, 0, 6, wav(8000, 1, words(8000, 0.05)))
    yield "pcm16_mono_pauses_mel", enc(0, 2, 2, wav(8000, 1, words(8000, 0.5)))
    yield "pcm16_threads_compared", enc(mellift, 8 | 16, 4, wav(8000, 1, words(8000, 0.3)))
    yield "u8_stereo_22050", enc(shaped, 0, 13, wav(22050, 2, words(22050, 0.02, 2), bits=8))
    yield "pcm24_mono_16000_gate_off", enc(1, 1 | 4, 5, wav(16000, 1, words(16000, 0.04), bits=24))
    yield "pcm32_mono_48000", enc(2, 6, 10, wav(48000, 1, words(48000, 0.02), bits=32))
    yield "float32_3ch_44100", enc(emph2f, 0, 4, wav(44100, 3, words(44100, 0.015, 3), tag=3, bits=32))
    yield "float64_mono_11025", enc(sd2, 0, 11, wav(11025, 1, words(11025, 0.05), tag=3, bits=64))
    yield "alaw_mono_8000", enc(clip, 0, 0, wav(8000, 1, words(8000, 0.05), tag=6, bits=8))
    yield "mulaw_5ch_8000", enc(shaped, 1, 1, wav(8000, 5, words(8000, 0.05, 5), tag=7, bits=8))
    yield "rate_100_to_250000", enc(shaped, 0, 13, wav(100, 1, words(100, 0.3)))
    yield "long_low_rate", enc(mellift, 2, 279, wav(300, 1, words(300, 26.0), bits=8))
    yield "nan_sample", enc(shaped, 0, 6, wav(8000, 1, [(0.1,), (float("nan"),), (0.2,)], tag=3, bits=32))
    yield "no_samples", enc(shaped, 0, 6, wav(8000, 2, []))
    yield "not_a_sound", enc(shaped, 0, 6, b"RIFF\0\0\0\0WAVEjunk")
    # A word over noise, 2100 samples at 8000/s: at 250000/s the cleaning's
    # last frame once dropped samples past the sound's end (a crash).
    rnd = random.Random(1)
    word = [(0.003 * (rnd.random() * 2 - 1) + (0.5 * math.sin(2 * math.pi * 140 * i / 8000) *
             math.sin(2 * math.pi * 700 * i / 8000) if 0.48 <= i / 2100 < 0.52 else 0),) for i in range(2100)]
    yield "clean_last_frame", enc(shaped, 0, 13, wav(8000, 1, word))

def main():
    for target, seeds in (("command_line", command_lines()), ("voice", voices()), ("tool", tools()),
                          ("run", runs()), ("encode", encodes())):
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
