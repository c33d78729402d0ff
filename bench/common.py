"""What the benchmarks share: the build folder, a load on every core that is
stopped by pid, and order statistics. Records and trace reading come from
the black-box tests' harness."""

import argparse
import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "blackbox"))
import rezu_harness as harness  # noqa: E402


def arguments(description, extra=None):
    p = argparse.ArgumentParser(description=description)
    p.add_argument("build", nargs="?", default="build", help="build folder (default: build)")
    if extra:
        extra(p)
    a = p.parse_args()
    a.build = os.path.abspath(a.build)
    return a


def voice_offset(build):
    """The offset the build was configured with."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("REZU_VOICE_OFFSET:"):
                    return int(line.split("=", 1)[1])
    except OSError:
        pass
    return 43705


def use_build(build):
    exe = os.path.join(build, "REZU.EXE")
    if not os.path.exists(exe):
        sys.exit("no %s: build first (scripts/build.sh %s)" % (exe, build))
    harness.EXE = exe
    harness.VOICE_OFFSET = voice_offset(build)
    return exe


class Load:
    """A busy loop on every core while the block runs."""

    def __init__(self, on=True):
        self.on = on
        self.procs = []

    def __enter__(self):
        if self.on:
            for _ in range(os.cpu_count() or 1):
                self.procs.append(subprocess.Popen([sys.executable, "-c", "while True: pass"]))
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            try:
                os.kill(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for p in self.procs:
            p.wait()
        self.procs = []


def median(xs):
    s = sorted(xs)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


def p99(xs):
    s = sorted(xs)
    return s[min(len(s) - 1, int(len(s) * 0.99))]
