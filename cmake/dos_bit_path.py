"""Fails when, in compiler-written assembly for DOS, a path from one write of
port 61h to the next within a byte passes a call. A byte's path ends at the
next port write, at the locked step of the play position or where the routine
returns. Usage: dos_bit_path.py FILE.s...
"""

import re
import sys

PORT_WRITE = re.compile(r"^\s*outb\s+%al,\s*\$97\s*$")
LABEL = re.compile(r"^([.\w$]+):")
INSN = re.compile(r"^\s+([a-z][a-z0-9]*)\b\s*(.*)$")
JUMPS = {"jmp", "jmpl", "jmpw"}


def functions(lines):
    """(name, [(kind, text)]) for every function: labels and instructions."""
    name, body = None, []
    for line in lines:
        line = line.split("#", 1)[0].rstrip()
        m = LABEL.match(line)
        if m and not m.group(1).startswith("."):
            if name:
                yield name, body
            name, body = m.group(1), []
            continue
        if name is None:
            continue
        if m:
            body.append(("label", m.group(1)))
            continue
        m = INSN.match(line)
        if m and not line.lstrip().startswith("."):
            body.append(("insn", line.strip()))
    if name:
        yield name, body


def check(name, body):
    labels = {text: k for k, (kind, text) in enumerate(body) if kind == "label"}
    writes = [k for k, (kind, text) in enumerate(body) if kind == "insn" and PORT_WRITE.match(text)]
    faults = []
    for start in writes:
        todo, seen = [start + 1], set()
        while todo:
            k = todo.pop()
            if k in seen or k >= len(body):
                continue
            seen.add(k)
            kind, text = body[k]
            if kind == "label":
                todo.append(k + 1)
                continue
            op, _, arg = text.partition(" ")
            arg = arg.strip()
            if PORT_WRITE.match(text) or op == "lock" or op.startswith("ret"):
                continue
            if op.startswith("call"):
                faults.append("%s: %s between two port writes" % (name, text))
                continue
            if op.startswith("j"):
                if arg in labels:
                    todo.append(labels[arg])
                if op not in JUMPS:
                    todo.append(k + 1)
                continue
            todo.append(k + 1)
    return len(writes), faults


def main(paths):
    total, faults = 0, []
    for path in paths:
        with open(path) as f:
            lines = f.read().splitlines()
        for name, body in functions(lines):
            n, found = check(name, body)
            total += n
            faults += ["%s: %s" % (path, x) for x in found]
    # Eight writes a byte at least: fewer means the pattern no longer matches
    # what the compiler writes, and the check would pass for nothing.
    if total < 8:
        faults.append("only %d writes of port 61h found in %s" % (total, " ".join(paths)))
    for x in faults:
        print(x, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
