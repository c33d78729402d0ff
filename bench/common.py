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


SMOKE_HELP = ("a short run that shows the benchmark still works (CI runs it): every figure is measured "
              "and printed, from less material, and no target is held")


def add_smoke(p):
    p.add_argument("--smoke", action="store_true", help=SMOKE_HELP)


def arguments(description, extra=None, smoke=None):
    """The build folder, the benchmark's own options, and --smoke, which sets
    the options in `smoke` to its small values."""
    p = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("build", nargs="?", default="build", help="build folder (default: build)")
    add_smoke(p)
    if extra:
        extra(p)
    a = p.parse_args()
    a.build = os.path.abspath(a.build)
    if a.smoke:
        for k, v in (smoke or {}).items():
            setattr(a, k, v)
    return a


def status(a, ok):
    """The exit status: 1 when a target was missed, except in a smoke run."""
    return 0 if ok or a.smoke else 1


def load_cores(a):
    """Busy loops for a loaded run: one a core, or one in a smoke run (the
    code path is the same, and CI shares the machine)."""
    return 1 if a.smoke else os.cpu_count() or 1


def use_build(build):
    exe = os.path.join(build, "REZU.EXE")
    if not os.path.exists(exe):
        sys.exit("no %s: build first (scripts/build.sh %s)" % (exe, build))
    harness.EXE = exe
    # The run module is padded to the voice offset: its length is the offset,
    # whatever the build picked (the cache holds it only when it was set).
    harness.VOICE_OFFSET = os.path.getsize(exe)
    return exe


class Load:
    """A busy loop on every core (or on `cores` of them) while the block runs."""

    def __init__(self, on=True, cores=None):
        self.on = on
        self.cores = cores or os.cpu_count() or 1
        self.procs = []

    def __enter__(self):
        if self.on:
            for _ in range(self.cores):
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
