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


def main():
    for target, seeds in (("command_line", command_lines()), ("voice", voices()), ("tool", tools()),
                          ("run", runs())):
        folder = os.path.join(HERE, "corpus", target)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
