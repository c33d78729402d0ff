"""Runs REZU.EXE on an emulated PC (DOSBox) without a screen and reads back
what it did: its console output, its exit status (ERRORLEVEL, written by the
batch file), the speaker's sound (DOSBox's wave capture) and what a helper
program saw of the tick vector."""

import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import wave

DOSBOX = shutil.which("dosbox")
XVFB = shutil.which("Xvfb")
XDOTOOL = shutil.which("xdotool")
NASM = shutil.which("nasm")


_folders = []


def cleanup():
    """Removes the runs' folders, unless REZU_KEEP_DOS_RUNS is set (to look at them)."""
    if os.environ.get("REZU_KEEP_DOS_RUNS"):
        return
    while _folders:
        shutil.rmtree(_folders.pop(), ignore_errors=True)


def missing(why):
    """What a test needs is not here: it skips, or fails where every part must
    run (REZU_REQUIRE_ALL=1, as scripts/test.sh sets)."""
    if os.environ.get("REZU_REQUIRE_ALL") == "1":
        raise AssertionError(why + " (REZU_REQUIRE_ALL=1: every part must run)")
    raise unittest.SkipTest(why)


def missing_tools():
    return [n for n, p in (("dosbox", DOSBOX), ("Xvfb", XVFB), ("xdotool", XDOTOOL), ("nasm", NASM)) if not p]


def make_record(rate_text, samples, reps=1, pause=0, menu="NM"):
    """A voice record: the 100-byte header, then the sample bytes."""
    h = bytearray(b"0" * 100)
    h[0:6] = rate_text.encode().ljust(6)[:6]
    h[6:10] = b"\0\0\0\0"
    h[10:28] = b" 8000 32000 40000 "
    h[28:40] = b"REZU TESTREC"
    h[40:42] = menu.encode()
    h[42] = 0x20
    h[43:47] = str(reps).rjust(4).encode()
    h[47] = 0x20
    h[48:53] = str(pause).rjust(5).encode()
    return bytes(h) + bytes(samples)


def record_bits(record):
    """The bits that are played, in order: bytes 100 up to 3 before the end, bit 0 first."""
    out = []
    for b in record[100:len(record) - 3]:
        out.extend((b >> k) & 1 for k in range(8))
    return out


# A DOS program that writes the user timer hook's vector (int 1Ch) as
# SSSS:OOOO, then K if a key waits in the BIOS buffer or 0 if none, so that a
# batch file can record both before and after the run module.
VECTOR_COM = r"""
org 0x100
    mov ax, 0x351c
    int 0x21
    mov ax, es
    call hex4
    mov dl, ':'
    mov ah, 2
    int 0x21
    mov ax, bx
    call hex4
    mov dl, ' '
    mov ah, 2
    int 0x21
    mov dl, '0'
    mov ah, 1
    int 0x16
    jz .nokey
    mov dl, 'K'
.nokey:
    mov ah, 2
    int 0x21
    mov ax, 0x4c00
    int 0x21
hex4:
    mov cx, 4
.next:
    rol ax, 4
    push ax
    and al, 15
    add al, '0'
    cmp al, '9'
    jbe .digit
    add al, 7
.digit:
    mov dl, al
    mov ah, 2
    int 0x21
    pop ax
    loop .next
    ret
"""


# Waits for a number of ticks: before the program, so that the wave capture
# has surely started; after it, so that its last sound is in the capture when
# DOSBox ends.
WAIT_COM = r"""
org 0x100
    xor ax, ax
    mov es, ax
    mov bx, [es:0x46c]
.again:
    mov ax, [es:0x46c]
    sub ax, bx
    cmp ax, %d
    jb .again
    mov ax, 0x4c00
    int 0x21
"""


# Runs REZU.EXE with the command tail it was assembled with, after taking all
# free memory but the number of paragraphs that its own command line gives
# (decimal); ends with REZU.EXE's status, or 7 when DOS could not load it.
SQUEEZE_COM = r"""
org 0x100
    mov sp, stack_top
    mov ah, 0x4a
    mov bx, 0x1000 / 16
    int 0x21
    xor cx, cx
    mov si, 0x81
.digit:
    lodsb
    cmp al, ' '
    je .digit
    sub al, '0'
    jb .parsed
    cmp al, 9
    ja .parsed
    mov ah, 0
    xchg ax, cx
    mov dx, 10
    mul dx
    add cx, ax
    jmp .digit
.parsed:
    mov ah, 0x48
    mov bx, 0xffff
    int 0x21
    sub bx, cx
    jbe .exec
    mov ah, 0x48
    int 0x21
.exec:
    mov ax, cs
    mov [pb_tail + 2], ax
    mov [pb_fcb + 2], ax
    mov [pb_fcb + 6], ax
    mov bx, param_block
    mov dx, program
    mov ax, 0x4b00
    int 0x21
    jc .failed
    mov ah, 0x4d
    int 0x21
    mov ah, 0x4c
    int 0x21
.failed:
    mov ax, 0x4c07
    int 0x21

param_block: dw 0
pb_tail: dw tail, 0
pb_fcb: dw fcb, 0, fcb, 0
fcb: times 37 db 0
program: db 'REZU.EXE', 0
tail: db tail_end - tail - 1, ' %s'
tail_end: db 13
    times 256 db 0
stack_top:
"""


def squeeze_runs(exe, args, leaves, cycles=30000, timeout=120):
    """Runs REZU.EXE ARGS once for each number of paragraphs left free, in
    one DOSBox session; returns [(output, status)] in the same order, status
    being REZU.EXE's exit status (7: DOS could not load it)."""
    folder = tempfile.mkdtemp(prefix="rezu-dos-")
    _folders.append(folder)
    shutil.copyfile(exe, os.path.join(folder, "REZU.EXE"))
    _assemble(folder, "SQUEEZE", SQUEEZE_COM % args)
    lines = ["@echo off"]
    for k, leave in enumerate(leaves):
        lines.append("SQUEEZE.COM %d > O%d.TXT" % (leave, k))
        lines += ["if errorlevel 8 goto big%d" % k, "if errorlevel 7 goto seven%d" % k,
                  "if errorlevel 1 goto big%d" % k, "echo 0 > S%d.TXT" % k, "goto next%d" % k,
                  ":seven%d" % k, "echo 7 > S%d.TXT" % k, "goto next%d" % k,
                  ":big%d" % k, "echo 1 > S%d.TXT" % k, ":next%d" % k]
    with open(os.path.join(folder, "RUN.BAT"), "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    conf = os.path.join(folder, "dosbox.conf")
    with open(conf, "w") as f:
        f.write("[dosbox]\nmemsize=16\n[cpu]\ncore=normal\ncycles=fixed %d\n[dos]\nkeyboardlayout=none\n" % cycles)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=folder)
    env.pop("DISPLAY", None)
    with open(os.path.join(folder, "dosbox.log"), "wb") as out:
        subprocess.run([DOSBOX, "-conf", conf, "-c", "mount c %s" % folder, "-c", "c:", "-c", "CALL RUN.BAT",
                        "-c", "exit"], env=env, cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                       stderr=subprocess.STDOUT, timeout=timeout, check=True)
    results = []
    for k in range(len(leaves)):
        with open(os.path.join(folder, "O%d.TXT" % k), "rb") as f:
            output = f.read().decode("latin-1")
        with open(os.path.join(folder, "S%d.TXT" % k), "rb") as f:
            results.append((output, f.read().decode("latin-1").strip()))
    return results


# Runs REZU.EXE with its own command tail while the BIOS equipment word
# (int 11h) says that there is no coprocessor; ends with REZU.EXE's status,
# or 7 when DOS could not load it.
NO_COPROCESSOR_COM = r"""
org 0x100
    mov sp, stack_top
    mov ah, 0x4a
    mov bx, 0x1000 / 16
    int 0x21
    mov si, 0x80                ; the tail, copied away from the DTA that EXEC uses
    mov di, tail
    mov cx, 128
    rep movsb
    mov ax, 0x3511
    int 0x21
    mov [old11], bx
    mov [old11 + 2], es
    mov dx, new11
    mov ax, 0x2511
    int 0x21
    mov ax, cs
    mov es, ax                  ; the parameter block's segment
    mov [pb_tail + 2], ax
    mov [pb_fcb + 2], ax
    mov [pb_fcb + 6], ax
    mov bx, param_block
    mov dx, program
    mov ax, 0x4b00
    int 0x21
    mov bl, 7
    jc .back
    mov ah, 0x4d
    int 0x21
    mov bl, al
.back:
    push cs
    pop ds
    push bx
    push ds
    lds dx, [old11]
    mov ax, 0x2511
    int 0x21
    pop ds
    pop ax
    mov ah, 0x4c
    int 0x21
new11:
    pushf
    call far [cs:old11]
    and al, 0xfd
    iret

old11: dd 0
param_block: dw 0
pb_tail: dw tail, 0
pb_fcb: dw fcb, 0, fcb, 0
fcb: times 37 db 0
program: db 'REZU.EXE', 0
tail: times 128 db 0
    times 256 db 0
stack_top:
"""


def assemble(source):
    """A .COM program's bytes from nasm source."""
    folder = tempfile.mkdtemp(prefix="rezu-nasm-")
    try:
        _assemble(folder, "P", source)
        with open(os.path.join(folder, "P.COM"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def _assemble(folder, name, source):
    src = os.path.join(folder, name + ".asm")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([NASM, "-f", "bin", "-o", os.path.join(folder, name + ".COM"), src], check=True)


class Run:
    def __init__(self, folder, output, status, vectors, wav, elapsed):
        self.folder = folder
        self.output = output
        self.status = status
        self.vectors = vectors
        self.wav = wav
        self.elapsed = elapsed


class Display:
    """One Xvfb screen for the runs that need keys (the capture key too)."""

    def __init__(self):
        self.proc = None
        self.name = None

    def __enter__(self):
        first = 100 + os.getpid() % 200
        for n in list(range(first, first + 40)):
            if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
                continue
            self.proc = subprocess.Popen([XVFB, ":%d" % n, "-screen", "0", "800x600x24", "-nolisten", "tcp", "-noreset"],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline:
                if os.path.exists("/tmp/.X11-unix/X%d" % n):
                    env = dict(os.environ, DISPLAY=":%d" % n)
                    probe = subprocess.run([XDOTOOL, "getmouselocation"], env=env, stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    if probe.returncode == 0:
                        self.name = ":%d" % n
                        return self
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
            self.proc.kill()
            self.proc.wait()
        raise RuntimeError("no Xvfb screen could be started")

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def _focus(env):
    """Gives DOSBox's window the keyboard (there is no window manager)."""
    found = subprocess.run([XDOTOOL, "search", "--name", "DOSBox"], env=env, stdin=subprocess.DEVNULL,
                           capture_output=True, text=True)
    for w in found.stdout.split():
        subprocess.run([XDOTOOL, "windowfocus", w], env=env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def _run_once(cmd, env, folder, display, capture, keys, key_delay, timeout):
    """One DOSBox run; None when it could not open the X display."""
    for stale in ("STARTED.TXT", "STATUS.TXT", "OUT.TXT"):
        if os.path.exists(os.path.join(folder, stale)):
            os.remove(os.path.join(folder, stale))
    log = os.path.join(folder, "dosbox.log")
    start = time.time()
    with open(log, "wb") as out:
        proc = subprocess.Popen(cmd, env=env, cwd=folder, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT)
    try:
        if display and (capture or keys):
            started = os.path.join(folder, "STARTED.TXT")
            while not os.path.exists(started) and proc.poll() is None and time.time() - start < timeout:
                time.sleep(0.01)
            if proc.poll() is None:
                # The key mapper is not ready in the first moments.
                time.sleep(max(0.0, 0.8 - (time.time() - start)))
                _focus(env)
                if capture:
                    # The capture file appears when the capture starts; a key
                    # that came too early is sent again.
                    folder_caps = os.path.join(folder, "CAPTURE")
                    for _ in range(20):
                        subprocess.run([XDOTOOL, "key", "ctrl+F6"], env=env, check=True)
                        time.sleep(0.15)
                        if os.listdir(folder_caps) or proc.poll() is not None:
                            break
                        _focus(env)
                if keys:
                    time.sleep(key_delay)
                    for k in keys:
                        subprocess.run([XDOTOOL, "key", k], env=env, check=True)
        proc.wait(timeout=max(1, timeout - (time.time() - start)))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise
    with open(log, "rb") as f:
        if b"Couldn't open X11 display" in f.read():
            time.sleep(0.5)
            return None
    return time.time() - start


def run(exe, args="", files=None, cycles=3000, display=None, capture=False, keys=(), key_delay=0.0,
        program_name="REZU.EXE", vectors=False, timeout=60, append=None):
    """Runs one command line in DOSBox. files: {DOS name: bytes}. With a
    display, capture=True starts the wave capture once the program runs, and
    each of keys is typed key_delay seconds after that. append: (record name,
    program name) makes a self-playing program with COPY /B first."""
    folder = tempfile.mkdtemp(prefix="rezu-dos-")
    _folders.append(folder)
    os.makedirs(os.path.join(folder, "CAPTURE"))
    shutil.copyfile(exe, os.path.join(folder, "REZU.EXE"))
    for name, data in (files or {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    lines = ["@echo off"]
    if vectors:
        _assemble(folder, "VEC", VECTOR_COM)
        lines.append("VEC.COM > VEC1.TXT")
    if capture:
        _assemble(folder, "WAIT1S", WAIT_COM % 18)
        _assemble(folder, "WAIT", WAIT_COM % 9)
    if append:
        lines.append("COPY /B REZU.EXE+%s %s > NUL" % append)
    lines.append("echo x > STARTED.TXT")
    if capture:
        lines.append("WAIT1S.COM")
    lines.append("%s %s > OUT.TXT" % (program_name, args))
    lines += ["if errorlevel 1 goto bad", "echo 0 > STATUS.TXT", "goto done", ":bad", "echo 1 > STATUS.TXT",
              ":done"]
    if capture:
        lines.append("WAIT.COM")
    if vectors:
        lines.append("VEC.COM > VEC2.TXT")
    with open(os.path.join(folder, "RUN.BAT"), "w") as f:
        f.write("\r\n".join(lines) + "\r\n")
    conf = os.path.join(folder, "dosbox.conf")
    with open(conf, "w") as f:
        f.write("[sdl]\nfullscreen=false\noutput=surface\n"
                "[dosbox]\nmachine=svga_s3\nmemsize=16\ncaptures=%s\n"
                "[cpu]\ncore=normal\ncputype=auto\ncycles=fixed %d\n"
                "[mixer]\nrate=44100\nblocksize=1024\nprebuffer=20\n"
                "[speaker]\npcspeaker=true\npcrate=44100\ntandy=off\ndisney=false\n"
                "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\nmididevice=none\n"
                "[dos]\nkeyboardlayout=none\n"
                % (os.path.join(folder, "CAPTURE"), cycles))
    env = dict(os.environ)
    env["SDL_AUDIODRIVER"] = "dummy"
    env["HOME"] = folder
    if display:
        env["DISPLAY"] = display.name
        env.pop("SDL_VIDEODRIVER", None)
    else:
        env["SDL_VIDEODRIVER"] = "dummy"
        env.pop("DISPLAY", None)
    cmd = [DOSBOX, "-conf", conf, "-c", "mount c %s" % folder, "-c", "c:", "-c", "CALL RUN.BAT", "-c", "exit"]
    for attempt in range(3):
        result = _run_once(cmd, env, folder, display, capture, keys, key_delay, timeout)
        if result is not None:
            break
    else:
        raise RuntimeError("DOSBox could not open the X display")
    elapsed = result


    def text(name):
        p = os.path.join(folder, name)
        if not os.path.exists(p):
            return None
        with open(p, "rb") as f:
            return f.read().decode("latin-1")

    status = text("STATUS.TXT")
    wav = None
    caps = sorted(os.listdir(os.path.join(folder, "CAPTURE")))
    caps = [c for c in caps if c.lower().endswith(".wav")]
    if caps:
        wav = os.path.join(folder, "CAPTURE", caps[0])
    vec = (text("VEC1.TXT"), text("VEC2.TXT")) if vectors else None
    return Run(folder, text("OUT.TXT"), status.strip() if status else None, vec, wav, elapsed)


def read_wav(path):
    """The left channel of a 16-bit capture, as a list of ints, and its rate."""
    with wave.open(path, "rb") as w:
        n = w.getnframes()
        ch = w.getnchannels()
        rate = w.getframerate()
        raw = w.readframes(n)
    vals = struct.unpack("<%dh" % (len(raw) // 2), raw)
    return list(vals[::ch]), rate


def edges(samples):
    """Times (in samples, interpolated) of the speaker's level changes, and
    the level after each. DOSBox's speaker rests at 0 before the first write
    and swings between -5000 and +5000 after it: the first change is taken
    half way from rest to the swing, the others half way across it."""
    swing = max(max(samples), -min(samples))
    if swing == 0:
        return []
    half = swing / 2.0
    out = []
    i = next((k for k, v in enumerate(samples) if abs(v) > half), None)
    if i is None:
        return []
    a, b = abs(samples[i - 1]) if i > 0 else 0, abs(samples[i])
    state = samples[i] > 0
    out.append((i - 1 + ((half - a) / (b - a) if b != a else 0.5), state))
    for k in range(i + 1, len(samples)):
        level = samples[k] > 0
        if level != state:
            a, b = samples[k - 1], samples[k]
            out.append((k - 1 + (-a / (b - a) if b != a else 0.5), level))
            state = level
    return out


def decode_bits(samples):
    """Bits from the speaker's level changes: the bit time is found from the
    runs themselves (the shortest runs first, then the whole span), each run
    is a whole number of bits. Returns (bits from the first change to the
    last, bit time in samples, level of the first bit)."""
    ch = edges(samples)
    if len(ch) < 3:
        return [], 0.0, None
    runs = [ch[k + 1][0] - ch[k][0] for k in range(len(ch) - 1)]
    short = sorted(runs)[: max(1, len(runs) // 4)]
    t = sorted(short)[len(short) // 2]
    for _ in range(5):
        counts = [max(1, int(round(r / t))) for r in runs]
        t = (ch[-1][0] - ch[0][0]) / sum(counts)
    bits = []
    for k, c in enumerate(counts):
        bits.extend([1 if ch[k][1] else 0] * c)
    return bits, t, ch[0][1]
