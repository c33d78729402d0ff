#!/usr/bin/env python3
"""Runs one benchmark in its short form and says whether it still runs: it
must end with status 0 and print what --expect names. Its figures are not
held: the machine is shared, and a benchmark's targets are for its full run.

    smoke.py [--expect REGEX]... [--missed REGEX] [--needs PROGRAM]...
             [--needs-module MODULE]... [--needs-file PATH]... [--skip REASON] -- COMMAND...

--missed REGEX: a benchmark that cannot be told to leave its targets alone
may end with status 1 instead, when its last line says so (matches REGEX).
{tmp} in COMMAND is a fresh folder, removed afterwards. A missing tool, or
--skip, ends with status 77: ctest's skipped; a missing tool ends with 1
instead under REZU_REQUIRE_ALL=1 (scripts/test.sh).
"""
import argparse
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIPPED = 77


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--expect", action="append", default=[])
    ap.add_argument("--missed")
    ap.add_argument("--needs", action="append", default=[])
    ap.add_argument("--needs-module", action="append", default=[])
    ap.add_argument("--needs-file", action="append", default=[])
    ap.add_argument("--skip")
    ap.add_argument("--timeout", type=float, default=280)
    ap.add_argument("command", nargs=argparse.REMAINDER)
    a = ap.parse_args()
    command = a.command[1:] if a.command[:1] == ["--"] else a.command
    if not command:
        ap.error("no command")
    if a.skip:
        print("skipped: " + a.skip)
        return SKIPPED
    missing = [p for p in a.needs if not shutil.which(p)]
    missing += ["python module " + m for m in a.needs_module if not importlib.util.find_spec(m)]
    missing += [f for f in a.needs_file if not os.path.exists(f)]
    if missing:
        why = "%s missing (scripts/install-test-deps.sh installs what the benchmarks need)" % ", ".join(missing)
        # Where every part must run (scripts/test.sh), a missing tool fails.
        if os.environ.get("REZU_REQUIRE_ALL") == "1":
            print("FAILED: %s; REZU_REQUIRE_ALL=1: every part must run" % why)
            return 1
        print("skipped: " + why)
        return SKIPPED

    with tempfile.TemporaryDirectory(prefix="rezu-bench-smoke-") as tmp:
        argv = [x.replace("{tmp}", tmp) for x in command]
        print("$ " + " ".join(argv), flush=True)
        t0 = time.monotonic()
        try:
            p = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               errors="replace", timeout=a.timeout)
        except subprocess.TimeoutExpired as e:
            print("FAILED: no end after %.0f s" % a.timeout)
            print(e.stdout or "", e.stderr or "", sep="\n")
            return 1
        took = time.monotonic() - t0
    sys.stdout.write(p.stdout)
    sys.stdout.write(p.stderr)
    print("-- status %d after %.1f s" % (p.returncode, took))

    lines = p.stdout.rstrip("\n").split("\n")
    problems = []
    if "Traceback (most recent call last)" in p.stderr:
        problems.append("it raised an exception")
    if p.returncode == 1 and a.missed and re.search(a.missed, lines[-1]):
        print("(a target was missed: not held in a short run)")
    elif p.returncode != 0:
        problems.append("status %d" % p.returncode)
    for e in a.expect:
        if not re.search(e, p.stdout, re.M):
            problems.append("nothing printed matches %r" % e)
    if not p.stdout.strip():
        problems.append("it printed nothing")
    if problems:
        print("FAILED: " + "; ".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
