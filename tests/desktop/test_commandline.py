# SPDX-License-Identifier: MIT
"""The program's command line. With no display at all: -h/--help and -v/--version answer on
standard output and exit 0; an argument that is no option of the program's or Qt's is told in
one line on standard error, naming it, with the usage, and exits 2; a display that cannot be
reached is one line and exit 1, not Qt's abort (134). On a private Xvfb: every one of Qt's own
options that the program lets through is taken by Qt, and the window comes up.

CHATCLIENT_EXE names the program, CHATCLIENT_BUILD_DIR the build folder."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from desktop import XServer, stop, wait_for

EXE = os.environ.get("CHATCLIENT_EXE", "build/app/chatclient")
BUILD_DIR = os.environ.get("CHATCLIENT_BUILD_DIR", "build")
SYNOPSIS = "chatclient [-h | --help] [-v | --version] [Qt options]"


def no_display(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "WAYLAND_", "DISPLAY", "XDG_"))}
    env.update(extra)
    return env


def project_version():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"(?m)^CMAKE_PROJECT_VERSION:\w+=(.+)$", f.read())[1]


class CommandLineTest(unittest.TestCase):
    def run_program(self, *args, env=None):
        return subprocess.run([EXE, *args], env=env or no_display(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=10)

    def test_help_and_version_answer_without_a_display(self):
        help_text = rf"\AUsage: {re.escape(SYNOPSIS)}\n(.*\n)*  -h, --help .*\n  -v, --version .*\n"
        cases = {
            "--help": help_text,
            "-h": help_text,
            "--version": rf"\Achatclient {re.escape(project_version())}\n\Z",
            "-v": rf"\Achatclient {re.escape(project_version())}\n\Z",
        }
        for option, expected in cases.items():
            for args in ([option], ["-platform", "xcb", option], ["--reverse", option]):
                with self.subTest(args=args):
                    done = self.run_program(*args)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    self.assertRegex(done.stdout, expected)

    def test_a_full_standard_output_is_a_failure(self):
        with open("/dev/full", "w") as full:
            done = subprocess.run([EXE, "--help"], env=no_display(), stdout=full,
                                  stderr=subprocess.DEVNULL, timeout=10)
        self.assertNotEqual(done.returncode, 0)

    def test_what_is_no_option_is_told_in_one_line_and_exits_2(self):
        # (arguments, what the line says of which argument). The last two reach Qt, on the
        # offscreen platform, which does not take an option of the xcb plugin's.
        cases = [
            (["--bogus"], "unknown option '--bogus'"),
            (["-x"], "unknown option '-x'"),
            (["--help-all"], "unknown option '--help-all'"),
            (["-hv"], "unknown option '-hv'"),
            (["127.0.0.1"], "unexpected argument '127.0.0.1'"),
            (["-platform", "xcb", "--verbose", "--help"], "unknown option '--verbose'"),
            (["-display"], "missing value after '-display'"),
            (["-platform", "offscreen", "-geometry", "100x100"], "unknown option '-geometry'"),
            (["-platform", "offscreen", "-name", "x"], "unknown option '-name'"),
        ]
        runtime = tempfile.mkdtemp(prefix="chatclient-xdg-")
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        for args, said in cases:
            with self.subTest(args=args):
                done = self.run_program(*args, env=no_display(XDG_RUNTIME_DIR=runtime))
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertEqual(done.stdout, "")
                self.assertEqual(done.stderr, f"chatclient: {said}; usage: {SYNOPSIS}\n")

    def test_no_display_is_one_line_and_exit_status_1(self):
        runtime = tempfile.mkdtemp(prefix="chatclient-xdg-")
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        cases = [
            ("no DISPLAY", [], no_display(),
             "could not connect to display (DISPLAY is not set)"),
            ("a display nobody serves", [], no_display(DISPLAY=":65000"),
             "could not connect to display :65000"),
            ("-display", ["-display", ":65000"], no_display(),
             "could not connect to display :65000"),
            ("no Wayland compositor", ["-platform", "wayland"],
             no_display(XDG_RUNTIME_DIR=runtime, WAYLAND_DISPLAY="wayland-nobody"), None),
            ("a platform plugin that does not exist", ["-platform", "nowhere"], no_display(),
             'Could not find the Qt platform plugin "nowhere"'),
        ]
        for name, args, env, why in cases:
            with self.subTest(name):
                done = self.run_program(*args, env=env)
                self.assertEqual((done.returncode, done.stdout), (1, ""), done.stderr)
                lines = done.stderr.splitlines()
                self.assertEqual(len(lines), 1, done.stderr)
                self.assertTrue(lines[0].startswith("chatclient: cannot connect to the display: "),
                                lines[0])
                if why:
                    self.assertIn(why, lines[0])

    def test_qt_options_reach_qt_on_the_offscreen_platform(self):
        proc = subprocess.Popen([EXE, "-platform", "offscreen", "-style=Fusion"],
                                env=no_display(), stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, proc)
        time.sleep(1.5)
        self.assertIsNone(proc.poll(), "the program runs on the offscreen platform")

    def test_every_qt_option_let_through_is_taken_by_qt(self):
        # Each of Qt's options the program knows, as Qt 6 takes it on X: had Qt left one in the
        # command line, the program would have said so and exited 2 instead of showing its
        # window. DISPLAY is unset for -display.
        x = XServer()
        self.addCleanup(x.close)
        runtime = tempfile.mkdtemp(prefix="chatclient-xdg-")
        self.addCleanup(shutil.rmtree, runtime, ignore_errors=True)
        default_visual = re.search(r"default visual id:\s*(\w+)", x.run("xdpyinfo"))[1]
        cases = [
            ["-display", x.display], ["--display", x.display], ["-platform", "xcb"],
            ["-platformpluginpath", runtime], ["-platformtheme", "none"],
            ["-plugin", "none"], ["-qwindowgeometry", "700x420+10+10"],
            ["-geometry", "700x420+10+10"], ["-qwindowicon", "chatclient"],
            ["-icon", "chatclient"], ["-qwindowtitle", "CLIENT"], ["-title", "CLIENT"],
            ["-session", "none"], ["-style", "Fusion"], ["-style=Fusion"],
            ["-stylesheet", os.devnull], ["-stylesheet=" + os.devnull],
            ["-qmljsdebugger=port:0"], ["-qmljsdebugger", "port:0"], ["-name", "another"],
            ["-visual", default_visual], ["-reverse"], ["-testability"], ["-widgetcount"], ["-nograb"],
            ["-dograb"],
        ]
        for args in cases:
            with self.subTest(args=args):
                env = x.env(XDG_RUNTIME_DIR=runtime)
                if args[0].endswith("display"):
                    del env["DISPLAY"]
                proc = subprocess.Popen([EXE, *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True)
                try:
                    def shown():
                        if proc.poll() is not None:
                            raise AssertionError(f"exited with {proc.returncode}: "
                                                 + proc.stderr.read())
                        try:
                            return x.run("xdotool", "search", "--onlyvisible", "--pid",
                                         str(proc.pid), "--name", "^CLIENT$")
                        except subprocess.CalledProcessError:
                            return None
                    window = wait_for(shown, "the window", timeout=15).split()[0]
                    if args[0] == "-name":
                        self.assertRegex(x.xprop(window, "WM_CLASS"), r'^"another", ')
                finally:
                    stop(proc)


if __name__ == "__main__":
    unittest.main(verbosity=2)
