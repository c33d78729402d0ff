#!/usr/bin/env python3
"""`cmake --install` into a temporary DESTDIR, and the installed programs,
manual pages and completion used from there.

    test_install.py BUILD_DIR VOICE_OFFSET DOS_BUILT(0|1) [unittest arguments]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = OFFSET = None
DOS = False
TOKEN = "REZU-HOSTED"
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "hello.rec")
# The pages the README links to go beside it, so that its links hold.
doc_pages = sorted("usr/share/doc/rezu/doc/" + f for f in os.listdir(os.path.join(HERE, "..", "..", "doc"))
                   if f.endswith(".md"))

top = root = prefix = work = None


def setUpModule():
    global top, root, prefix, work
    top = tempfile.mkdtemp(prefix="rezu-install-")
    root, work = top + "/destdir", top + "/work"
    prefix = root + "/usr"
    os.mkdir(work)
    p = subprocess.run(["cmake", "--install", BUILD, "--prefix", "/usr"], env=dict(os.environ, DESTDIR=root),
                       capture_output=True, text=True)
    if p.returncode != 0:
        raise RuntimeError("cmake --install failed:\n" + p.stdout + p.stderr)


def tearDownModule():
    shutil.rmtree(top)


def run(args, env=None, **kw):
    return subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          env=dict(os.environ, **(env or {})), **kw)


def tool_help(command=None):
    p = run([prefix + "/bin/rezu-tool"] + ([command] if command else []) + ["--help"])
    assert p.returncode == 0, p.stderr
    return p.stdout


def tool_commands():
    return re.findall(r"^  ([a-z]+) ", tool_help().split("commands:")[1], re.M)


def tool_options(command):
    return sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*|-[a-z])\b", tool_help(command))) - {"-h", "--help"})


class Installed(unittest.TestCase):
    def test_the_files_and_where_they_go(self):
        found = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
        print("installed:\n  " + "\n  ".join(found), file=sys.stderr)
        want = ["usr/bin/rezu-tool", "usr/lib/rezu/REZU.EXE", "usr/share/bash-completion/completions/rezu-tool",
                "usr/share/doc/rezu/README.md", "usr/share/doc/rezu/changelog.gz", "usr/share/doc/rezu/copyright",
                "usr/share/lintian/overrides/rezu",
                "usr/share/man/man1/rezu-tool.1.gz", "usr/share/man/man1/rezu.1.gz",
                "usr/share/rezu/examples/hello.rec"] + doc_pages + (["usr/share/rezu/dos/REZU.EXE"] if DOS else [])
        self.assertEqual(found, sorted(want))
        for path, mode in (("bin/rezu-tool", 0o755), ("lib/rezu/REZU.EXE", 0o755),
                           ("share/rezu/examples/hello.rec", 0o644), ("share/man/man1/rezu.1.gz", 0o644)):
            self.assertEqual(os.stat(prefix + "/" + path).st_mode & 0o777, mode, path)

    def test_the_run_modules_are_the_built_files_byte_for_byte(self):
        pairs = [("lib/rezu/REZU.EXE", "REZU.EXE")] + ([("share/rezu/dos/REZU.EXE", "dos/REZU.EXE")] if DOS else [])
        for installed, built in pairs:
            with self.subTest(installed):
                with open(prefix + "/" + installed, "rb") as a, open(os.path.join(BUILD, built), "rb") as b:
                    data = a.read()
                    self.assertEqual(data, b.read())
                self.assertEqual(len(data), OFFSET if "lib" in installed else 43705)

    def test_bundle_finds_the_installed_run_module(self):
        out = work + "/hello"
        p = run([prefix + "/bin/rezu-tool", "bundle", prefix + "/share/rezu/examples/hello.rec", "-o", out])
        self.assertEqual(p.returncode, 0, p.stderr)
        with open(out, "rb") as f, open(prefix + "/lib/rezu/REZU.EXE", "rb") as m, open(EXAMPLE, "rb") as r:
            self.assertEqual(f.read(), m.read() + r.read())
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o755)
        p = run([prefix + "/bin/rezu-tool", "extract", out, "-o", work + "/back.rec"])
        self.assertEqual(p.returncode, 0, p.stderr)

    def test_the_example_plays_from_the_installed_run_module(self):
        trace = work + "/hello.trace"
        tool = prefix + "/bin/rezu-tool"
        example = prefix + "/share/rezu/examples/hello.rec"
        ratio = "20"  # all bits still reach the port, in a twentieth of the time
        if run([tool, "play", "--help"]).returncode == 0:
            args = [tool, "play", example, "--ratio", ratio]
        else:
            args = [prefix + "/lib/rezu/REZU.EXE", example, ratio, "1", "0", TOKEN]
        p = run(args, {"REZU_SPEAKER": "trace:" + trace}, timeout=60)
        self.assertEqual((p.returncode, p.stderr), (0, ""))
        with open(trace) as f:
            lines = [line.split() for line in f]
        # Playback is the run of writes between the last two reads of the
        # port: one a sample bit, every bit but those of the last 3 bytes.
        reads = [i for i, (_, kind, _) in enumerate(lines) if kind == "R"]
        played = lines[reads[-2] + 1:reads[-1]]
        self.assertEqual(len(played), 8 * (os.path.getsize(example) - 100 - 3))
        self.assertTrue(all(kind == "W" for _, kind, _ in played))
        self.assertEqual(lines[-1][1:], ["W", "30"], "the speaker ends switched off")


class ManualPages(unittest.TestCase):
    def page(self, name):
        p = run(["man", "--warnings", "-l", prefix + "/share/man/man1/%s.1.gz" % name], {"MANWIDTH": "80"})
        self.assertEqual((p.returncode, p.stderr), (0, ""), name)
        return p.stdout

    def test_pages_open_cleanly(self):
        for name, head in (("rezu-tool", "REZU-TOOL(1)"), ("rezu", "REZU(1)")):
            with self.subTest(name):
                text = self.page(name)
                self.assertTrue(text.startswith(head), text[:80])
                for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"):
                    self.assertRegex(text, r"(?m)^%s$" % section)

    def test_the_tool_page_has_every_command_and_option(self):
        text = self.page("rezu-tool")
        for command in tool_commands():
            self.assertRegex(text, r"(?m)^       %s " % command, command)
            for option in tool_options(command):
                self.assertIn(option, text, "%s %s" % (command, option))

    def test_the_run_module_page_has_every_setting(self):
        text = self.page("rezu")
        for word in ("REZU_SPEAKER", "REZU_SPEAKER_TONE", "REZU_MEMORY", "SDL_AUDIODRIVER", "HOSTILE INPUT",
                     TOKEN, "Stand-alone mode", "Hosted mode", "43705"):
            self.assertIn(word, text)


class Completion(unittest.TestCase):
    def complete(self, line, cwd):
        """The words bash offers for the last word of `line` (completed at its end)."""
        script = ('source "$1"; read -ra COMP_WORDS <<<"$2"; [[ $2 == *" " ]] && COMP_WORDS+=("");'
                  'COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _rezu_tool; printf "%s\\n" "${COMPREPLY[@]}"')
        p = run(["bash", "-c", script, "bash", prefix + "/share/bash-completion/completions/rezu-tool", line],
                cwd=cwd)
        self.assertEqual(p.returncode, 0, p.stderr)
        return sorted(w for w in p.stdout.splitlines() if w)

    def test_commands_options_and_values(self):
        d = tempfile.mkdtemp(dir=work)
        for name in ("a.rec", "a b.wav", "sub"):
            open(os.path.join(d, name), "w").close()
        cases = [
            ("rezu-tool ", ["--help", "--version", "bundle", "encode", "extract", "help", "info", "play", "render"]),
            ("rezu-tool en", ["encode"]),
            ("rezu-tool bundle --r", ["--run-module"]),
            ("rezu-tool encode --method ", ["emph2f", "mellift", "shaped"]),
            ("rezu-tool encode --method me", ["mellift"]),
            ("rezu-tool render a", ["a b.wav", "a.rec"]),
            ("rezu-tool encode x.wav -o ", ["a b.wav", "a.rec", "sub"]),
            ("rezu-tool info -- --o", []),
            ("rezu-tool play --reps ", []),
            ("rezu-tool nonsense --", []),
        ]
        for line, want in cases:
            with self.subTest(line):
                self.assertEqual(self.complete(line, d), want)

    def test_every_command_and_option_of_the_tool_is_offered(self):
        self.assertLessEqual(set(tool_commands()), set(self.complete("rezu-tool ", work)))
        for command in tool_commands():
            with self.subTest(command):
                offered = set(self.complete("rezu-tool %s -" % command, work))
                self.assertLessEqual(set(tool_options(command)), offered)


if __name__ == "__main__":
    BUILD, OFFSET, DOS = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
