"""Running the built program as a user would, and reading its port trace.

The trace has one line per port 61h access: "<ns on the timeline> <R|W> <hex>".
A run writes, in order: the silent trials (each a port read, off writes only,
then a read/write pair that switches the speaker off), then playback (a port
read, one write per sample bit) and a final read/write pair.
"""

import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

PIT_HZ = 1193182
PIT_PER_TICK = 65536
TICK_S = PIT_PER_TICK / PIT_HZ
TOKEN_LONG = "REZU-HOSTED"
TOKEN_SHORT = "RZU"

EXE = None          # the built run module
VOICE_OFFSET = None


def setup_from_argv():
    """Takes the program and the voice offset from the command line, leaving the
    rest for unittest."""
    global EXE, VOICE_OFFSET
    if len(sys.argv) < 3:
        sys.exit("usage: %s PATH/TO/REZU.EXE VOICE_OFFSET [unittest args]" % sys.argv[0])
    EXE = os.path.abspath(sys.argv[1])
    VOICE_OFFSET = int(sys.argv[2])
    del sys.argv[1:3]


def tick_ns(k):
    """Time of tick k on the timeline (the first falls half a period in)."""
    return (2 * k + 1) * PIT_PER_TICK * 10**12 // (2 * PIT_HZ) // 1000


def ticks_up_to(t_ns):
    """How many ticks fall at or before t_ns."""
    k = int(t_ns / (TICK_S * 1e9))
    while k > 0 and tick_ns(k - 1) > t_ns:
        k -= 1
    while tick_ns(k) <= t_ns:
        k += 1
    return k


def record(rate=b"9973.6", reps=b"   1", pause=b"    0", samples=b"", tail=b"\0\0\0"):
    """A voice record laid out as the authoring application writes it."""
    def col(v, width):
        v = v if isinstance(v, bytes) else str(v).encode()
        return v.rjust(width)[:width]
    rate = rate if isinstance(rate, bytes) else str(rate).encode()
    header = (rate.ljust(6)[:6] + b"\0" * 4 + b" 8000 32000 40000 " + b"SPEECHDEMO01" + b"NM" + b" "
              + col(reps, 4) + b" " + col(pause, 5) + b"0" * 47)
    assert len(header) == 100
    return header + samples + tail


def bits_of(data):
    """The sample bits of bytes, bit 0 first."""
    return [(b >> i) & 1 for b in data for i in range(8)]


class Trace:
    """A parsed trace and the blocks of a run."""

    LINE = re.compile(rb"^(\d+) ([RW]) ([0-9a-f]{2})$")

    def __init__(self, raw):
        self.raw = raw
        self.whole = raw == b"" or raw.endswith(b"\n")
        self.bad_lines = []
        self.events = []
        for line in raw.split(b"\n")[:-1] if raw else []:
            m = self.LINE.match(line)
            if not m:
                self.bad_lines.append(line)
                continue
            self.events.append((int(m.group(1)), m.group(2).decode(), int(m.group(3), 16)))
        # Blocks: a port read and the writes that follow it.
        self.blocks = []
        for t, kind, val in self.events:
            if kind == "R":
                self.blocks.append({"t": t, "read": val, "writes": []})
            elif self.blocks:
                self.blocks[-1]["writes"].append((t, val))
        # Leading trials: an all-off body followed by a switch-off pair.
        self.trials = 0
        i = 0
        while (i + 2 < len(self.blocks) and self.blocks[i]["writes"]
               and all(v == (self.blocks[i]["read"] & 0xFC) for _, v in self.blocks[i]["writes"])
               and len(self.blocks[i + 1]["writes"]) == 1):
            self.trials += 1
            i += 2
        self.player = self.blocks[i] if i < len(self.blocks) else None
        self.after_player = self.blocks[i + 1:]

    @property
    def writes(self):
        return [(t, v) for t, k, v in self.events if k == "W"]

    def samples(self):
        """(time, value) of every sample write of playback."""
        return list(self.player["writes"]) if self.player else []

    def sample_bits(self):
        on = self.player["read"] | 0x02
        off = self.player["read"] & 0xFC
        out = []
        for _, v in self.samples():
            assert v in (on, off), "write %02x is neither on nor off" % v
            out.append(1 if v == on else 0)
        return out

    def install_ns(self):
        """When the stop handler went on the hook: the player's first port read."""
        return self.player["t"]

    def startup_ns(self):
        """Program start to the first sample bit."""
        s = self.samples()
        return s[0][0] if s else None

    def end_ns(self):
        """The final switch-off."""
        return self.events[-1][0] if self.events else None

    def last_write(self):
        w = self.writes
        return w[-1] if w else None

    def bit_period_ns(self):
        """The time between two writes inside a byte (bits 0 to 6 are held alike)."""
        s = self.samples()
        gaps = sorted(s[i + 1][0] - s[i][0] for i in range(len(s) - 1) if i % 8 != 7)
        return gaps[len(gaps) // 2] if gaps else None

    def achieved_rate(self, first=None, last=None):
        """Sample bits a second from the first to the last write of one stretch."""
        s = self.samples()[first:last]
        if len(s) < 2:
            return None
        return (len(s) - 1) * 1e9 / (s[-1][0] - s[0][0])


class Result:
    def __init__(self, rc, out, err, trace, elapsed, extra=None):
        self.rc, self.out, self.err, self.trace, self.elapsed = rc, out, err, trace, elapsed
        self.extra = extra or {}


class Workdir:
    """A scratch folder with copies of the program under the names a test needs."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="rezu-bb-")
        self.n = 0

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)

    def file(self, name, data):
        p = os.path.join(self.path, name)
        with open(p, "wb") as f:
            f.write(data)
        return p

    def program(self, name="REZU.EXE", sub=None):
        d = os.path.join(self.path, sub) if sub else self.path
        os.makedirs(d, exist_ok=True)
        p = os.path.join(d, name)
        shutil.copyfile(EXE, p)
        os.chmod(p, 0o755)
        return p

    def self_playing(self, name, rec):
        """The run module with a record appended at the voice offset."""
        with open(EXE, "rb") as f:
            body = f.read()
        if len(body) > VOICE_OFFSET:
            raise RuntimeError("the program is longer than the voice offset")
        p = self.file(name, body + b"\0" * (VOICE_OFFSET - len(body)) + rec)
        os.chmod(p, 0o755)
        return p

    def trace_path(self):
        self.n += 1
        return os.path.join(self.path, "trace%d.txt" % self.n)


def base_env(trace_path=None, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("REZU_")}
    env["REZU_SPEAKER"] = "trace:" + trace_path if trace_path else "none"
    env.update({k: str(v) for k, v in extra.items()})
    return env


def read_trace(path):
    try:
        with open(path, "rb") as f:
            return Trace(f.read())
    except FileNotFoundError:
        return None


def run(argv, work, env_extra=None, stdin=subprocess.DEVNULL, timeout=120, trace=True, cwd=None, env=None):
    """Runs to the end; returns exit status, output and the trace."""
    tp = work.trace_path() if trace else None
    env = env or base_env(tp, **(env_extra or {}))
    t0 = time.monotonic()
    p = subprocess.run(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                       timeout=timeout, cwd=cwd or work.path)
    return Result(p.returncode, p.stdout, p.stderr, read_trace(tp) if tp else None, time.monotonic() - t0)


def wait_for(pred, timeout, step=0.01):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return None


def trace_lines(path):
    """The whole lines written so far (the program writes at every tick)."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return []
    return raw[: raw.rfind(b"\n") + 1].split(b"\n")[:-1]


def playing(path):
    """True once playback has sent a speaker-on bit."""
    return any(line.endswith(b" W 32") for line in trace_lines(path))


class Pty:
    """A pseudo-terminal whose slave is a child's controlling terminal and
    standard input, output and error."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.output = b""

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def attrs(self):
        return termios.tcgetattr(self.slave)

    def spawn(self, argv, env, cwd):
        # setsid(1) makes the terminal the controlling one without a preexec
        # function, which is unsafe with threads. Not a group leader here, so
        # it does not fork: the pid is the program's.
        return subprocess.Popen(["setsid", "--ctty"] + argv, stdin=self.slave, stdout=self.slave,
                                stderr=self.slave, env=env, cwd=cwd)

    def drain(self):
        while True:
            r, _, _ = select.select([self.master], [], [], 0)
            if not r:
                return
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            self.output += data

    def wait(self, proc, timeout=120):
        end = time.monotonic() + timeout
        while proc.poll() is None:
            self.drain()
            if time.monotonic() > end:
                proc.kill()
                proc.wait()
                raise TimeoutError("the program did not end")
            time.sleep(0.005)
        self.drain()
        return proc.returncode

    def type(self, keys):
        os.write(self.master, keys)

    def pending_input(self):
        """Bytes typed that nobody read: looked at without line editing, then
        the settings are put back."""
        saved = termios.tcgetattr(self.slave)
        raw = list(saved)
        raw[3] &= ~(termios.ICANON | termios.ECHO)
        raw[6] = list(raw[6])
        raw[6][termios.VMIN] = 0
        raw[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, raw)
        try:
            fl = fcntl.fcntl(self.slave, fcntl.F_GETFL)
            fcntl.fcntl(self.slave, fcntl.F_SETFL, fl | os.O_NONBLOCK)
            try:
                return os.read(self.slave, 4096)
            except BlockingIOError:
                return b""
            finally:
                fcntl.fcntl(self.slave, fcntl.F_SETFL, fl)
        finally:
            termios.tcsetattr(self.slave, termios.TCSANOW, saved)


def proc_state(pid):
    """The state letter of a process (R, S, T, Z...), or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return None


def raw_mode(attrs):
    return not (attrs[3] & termios.ICANON) and not (attrs[3] & termios.ECHO)


class Shell:
    """An interactive bash with job control on its own pseudo-terminal, without
    line editing, so that the terminal settings it reads commands in are its
    own and stay put."""

    def __init__(self, work, env):
        self.pty = Pty()
        env = dict(env, PS1="$ ", TERM="dumb")
        self.proc = subprocess.Popen(["setsid", "--ctty", "bash", "--norc", "--noprofile", "--noediting", "-i"],
                                     stdin=self.pty.slave, stdout=self.pty.slave, stderr=self.pty.slave,
                                     env=env, cwd=work.path)
        self.expect(b"$ ")
        self.idle = self.pty.attrs()

    def expect(self, text, timeout=20):
        end = time.monotonic() + timeout
        while text not in self.pty.output:
            if time.monotonic() > end:
                raise AssertionError("%r not seen in %r" % (text, self.pty.output[-500:]))
            self.pty.drain()
            time.sleep(0.01)

    def say(self, line):
        self.pty.output = b""
        self.pty.type(line.encode() + b"\n")

    def child(self, name, timeout=10):
        """The pid of the shell's child of that name."""
        def find():
            for d in os.listdir("/proc"):
                try:
                    with open("/proc/%s/stat" % d) as f:
                        stat = f.read()
                except (OSError, ValueError):
                    continue
                comm = stat[stat.index("(") + 1:stat.rindex(")")]
                if comm == name and int(stat.rsplit(")", 1)[1].split()[1]) == self.proc.pid:
                    return int(d)
            return None
        pid = wait_for(find, timeout)
        if not pid:
            raise AssertionError("%s did not start" % name)
        return pid

    def status(self, command=None):
        """The status of the last command, or of command (e.g. "wait %1")."""
        self.say((command + "; " if command else "") + "echo rc=$?")
        m = wait_for(lambda: (self.drain(), re.search(rb"rc=(\d+)", self.pty.output))[1], 20)
        if not m:
            raise AssertionError("no status in %r" % self.pty.output[-500:])
        return int(m.group(1))

    def drain(self):
        self.pty.drain()

    def close(self):
        self.pty.type(b"exit\n")
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.pty.close()
