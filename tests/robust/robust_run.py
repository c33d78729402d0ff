"""Runs the run module the way a hostile user could: in an empty folder of its
own, standard input on a fresh terminal (a pty), with a bound on the time,
and reports all that the run left behind."""
import fcntl
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

BANNER_START = "\nREZU "
MEMORY_MESSAGE = "\n Memory allocation failed!"
SANITIZER_MARKS = ("AddressSanitizer", "UndefinedBehaviorSanitizer", "runtime error:", "LeakSanitizer")


def program_from_argv():
    """The tested program and its voice offset, from the command line of the
    test script; whatever follows goes to unittest."""
    if len(sys.argv) < 3:
        sys.exit("usage: %s PATH/REZU.EXE VOICE_OFFSET [unittest arguments]" % sys.argv[0])
    exe = os.path.abspath(sys.argv[1])
    offset = int(sys.argv[2])
    del sys.argv[1:3]
    return exe, offset


def header(rate=b"9973.6", reps=b"   1", pause=b"    0", menu=b"NM"):
    h = rate.ljust(6)[:6] + b"\0\0\0\0" + b" 8000 32000 40000 " + b"SPEECH-TEXT " + menu + b" "
    h += reps.rjust(4)[:4] + b" " + pause.rjust(5)[:5] + b"0" * 47
    assert len(h) == 100
    return h


def record(samples=bytes([0xA5]) * 16, tail=b"\xff\xff\xff", **fields):
    """A record whose last three bytes have every bit set: a played one shows."""
    return header(**fields) + samples + tail


def ones(data):
    return sum(bin(b).count("1") for b in data)


def played_ones(rec):
    """Speaker-on bits that one repetition of a record gives."""
    return ones(rec[100:len(rec) - 3]) if len(rec) > 103 else 0


class Trace:
    def __init__(self, path):
        self.lines = []
        self.complete = True
        if not os.path.exists(path):
            self.exists = False
            return
        self.exists = True
        with open(path, "rb") as f:
            raw = f.read()
        if raw and not raw.endswith(b"\n"):
            self.complete = False
        for line in raw.decode("ascii", "replace").splitlines():
            parts = line.split()
            if len(parts) != 3 or not parts[0].isdigit() or parts[1] not in "RW" or len(parts[2]) != 2:
                self.complete = False
                continue
            self.lines.append((int(parts[0]), parts[1], int(parts[2], 16)))

    def writes(self):
        return [v for _, k, v in self.lines if k == "W"]

    def speaker_on_writes(self):
        return sum(1 for v in self.writes() if v & 0x02)

    def ends_silent(self):
        w = self.writes()
        return not w or not (w[-1] & 0x03)

    def in_order(self):
        times = [t for t, _, _ in self.lines]
        return all(a <= b for a, b in zip(times, times[1:]))


class Result:
    pass


def can_drop_to_nobody():
    return os.geteuid() == 0


def run(argv, env=None, keys=False, timeout=30.0, signal_after=None, signal_number=signal.SIGTERM,
        as_nobody=False, cwd=None, watch=None, executable=None, hangup_after=None, closed=""):
    """Runs argv with standard input on a new pty that is the controlling
    terminal of the program's session; stdout and stderr are captured.
    keys: type a key every quarter second (for endless or long runs).
    signal_after: seconds after which signal_number is sent.
    watch(proc, master, slave) runs in a thread while the program runs.
    hangup_after: seconds after which the terminal goes away (its master side
    is closed, as when a terminal window is closed).
    closed: the standard streams the program starts without ("0", "12", ...)."""
    own_cwd = cwd is None
    if own_cwd:
        cwd = tempfile.mkdtemp(prefix="rezu-robust-cwd-")
        os.chmod(cwd, 0o777)
    full_env = {"PATH": "/usr/bin:/bin", "ASAN_OPTIONS": "detect_leaks=1", "UBSAN_OPTIONS": "print_stacktrace=1"}
    full_env.update(env or {})
    master, slave = os.openpty()
    before = termios.tcgetattr(slave)

    # setsid(1) makes the pty the controlling terminal without a preexec
    # function (unsafe with threads); it does not fork here, as the child is no
    # group leader, so the pid is the program's. setpriv and bash exec in turn.
    wrapper = ["setsid", "--ctty"]
    if as_nobody:
        wrapper += ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
    if closed:
        wrapper += ["bash", "-c", 'exec "$@" ' + " ".join("%s>&-" % n if n != "0" else "<&-" for n in closed), "bash"]
    if executable is not None:
        wrapper += ["bash", "-c", 'exec -a "$0" "$1" "${@:2}"', argv[0], executable]
        argv = list(argv[1:])
    start = time.monotonic()
    proc = subprocess.Popen(wrapper + list(argv), stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            cwd=cwd, env=full_env, close_fds=True)
    stop = threading.Event()
    threads = []

    def type_keys():
        while not stop.wait(0.25):
            try:
                os.write(master, b"k")
            except OSError:
                return

    hung_up = threading.Event()
    want_hangup = threading.Event()
    closing = threading.Lock()

    def drain():
        # Echo and anything the program writes to its terminal must not fill
        # the pty. This thread alone reads the master, so it is the one to
        # close it for a hang-up (a read blocked on it would keep it open).
        while not stop.is_set():
            if want_hangup.is_set():
                with closing:
                    hung_up.set()
                    os.close(master)
                return
            try:
                ready, _, _ = select.select([master], [], [], 0.02)
                if ready and not os.read(master, 4096):
                    return
            except OSError:
                return

    def hang_up():
        if not stop.wait(hangup_after):
            want_hangup.set()

    def send_signal():
        if not stop.wait(signal_after):
            try:
                proc.send_signal(signal_number)
            except ProcessLookupError:
                pass

    if keys:
        threads.append(threading.Thread(target=type_keys, daemon=True))
    if signal_after is not None:
        threads.append(threading.Thread(target=send_signal, daemon=True))
    if hangup_after is not None:
        threads.append(threading.Thread(target=hang_up, daemon=True))
    if watch is not None:
        threads.append(threading.Thread(target=watch, args=(proc, master, slave), daemon=True))
    threads.append(threading.Thread(target=drain, daemon=True))
    for t in threads:
        t.start()
    r = Result()
    r.timed_out = False
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        r.timed_out = True
        proc.kill()
        out, err = proc.communicate()
    r.elapsed = time.monotonic() - start
    stop.set()
    r.rc = proc.returncode
    r.stdout = out.decode("latin-1")
    r.stderr = err.decode("latin-1")
    r.terminal_before = before
    try:
        r.terminal_after = termios.tcgetattr(slave)
    except termios.error:
        r.terminal_after = None
    # Every thread that uses the master must be done before it is closed: its
    # number would go to the next pipe or pty opened, and be read from there.
    for t in threads:
        t.join()
    os.close(slave)
    with closing:
        if not hung_up.is_set():
            hung_up.set()
            os.close(master)
    r.files = sorted(os.listdir(cwd))
    r.cwd = cwd
    return r


def clean(result):
    if result.cwd.startswith(tempfile.gettempdir()) and "rezu-robust-cwd-" in result.cwd:
        shutil.rmtree(result.cwd, ignore_errors=True)


class Inputs:
    """A folder for the files the runs read; never the runs' working folder."""

    def __init__(self, exe):
        self.exe = exe
        self.dir = tempfile.mkdtemp(prefix="rezu-robust-in-")
        os.chmod(self.dir, 0o755)

    def file(self, name, data, mode=0o644):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)
        return path

    def self_playing(self, name, rec):
        with open(self.exe, "rb") as f:
            program = f.read()
        return self.file(name, program + rec, 0o755)

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def random_header_record(seed):
    """A header of random bytes whose repetition and pause fields do not ask
    for a run of minutes (the first such seed from the given one)."""
    from_seed = seed
    while True:
        rnd = random.Random(from_seed)
        h = bytes(rnd.randrange(256) for _ in range(100))
        reps, pause = atol(h[43:47]), atol(h[48:53])
        if reps in (0, 1) and 0 <= pause <= 100:
            return h + bytes(rnd.randrange(256) for _ in range(20)) + b"\xff\xff\xff"
        from_seed += 1


def atol(field):
    """The decimal conversion of the header's fields, written out on its own."""
    s = field.split(b"\0", 1)[0]
    i = 0
    while i < len(s) and s[i] in b" \t\n\v\f\r":
        i += 1
    sign = 1
    if i < len(s) and s[i] in b"+-":
        sign = -1 if s[i] == ord("-") else 1
        i += 1
    n = 0
    while i < len(s) and 48 <= s[i] <= 57:
        n = n * 10 + s[i] - 48
        i += 1
    return sign * n
