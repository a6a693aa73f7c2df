# SPDX-License-Identifier: MIT
"""The program's command line, with no display at all: --help and --version answer on standard
output and exit 0 without Qt's window system, and Qt's own options still reach Qt.

CHATCLIENT_EXE names the program, CHATCLIENT_BUILD_DIR the build folder."""

import os
import re
import subprocess
import time
import unittest

from desktop import stop

EXE = os.environ.get("CHATCLIENT_EXE", "build/app/chatclient")
BUILD_DIR = os.environ.get("CHATCLIENT_BUILD_DIR", "build")


def no_display():
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("QT_", "WAYLAND_", "DISPLAY", "XDG_"))}
    return env


def project_version():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"(?m)^CMAKE_PROJECT_VERSION:\w+=(.+)$", f.read())[1]


class CommandLineTest(unittest.TestCase):
    def run_program(self, *args):
        return subprocess.run([EXE, *args], env=no_display(), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=10)

    def test_help_and_version_answer_without_a_display(self):
        cases = {
            "--help": r"\AUsage: chatclient .*\n(.*\n)*  --help .*\n  --version .*\n",
            "--version": rf"\Achatclient {re.escape(project_version())}\n\Z",
        }
        for option, expected in cases.items():
            for args in ([option], ["-platform", "xcb", option]):
                with self.subTest(args=args):
                    done = self.run_program(*args)
                    self.assertEqual((done.returncode, done.stderr), (0, ""))
                    self.assertRegex(done.stdout, expected)

    def test_a_full_standard_output_is_a_failure(self):
        with open("/dev/full", "w") as full:
            done = subprocess.run([EXE, "--help"], env=no_display(), stdout=full,
                                  stderr=subprocess.DEVNULL, timeout=10)
        self.assertNotEqual(done.returncode, 0)

    def test_qt_options_still_reach_qt(self):
        # With no display the xcb platform cannot start; the offscreen one named on the command
        # line can, and the window then stays up until it is told to go.
        self.assertNotEqual(self.run_program("-platform", "xcb").returncode, 0)
        proc = subprocess.Popen([EXE, "-platform", "offscreen"], env=no_display(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        self.addCleanup(stop, proc)
        time.sleep(1.5)
        self.assertIsNone(proc.poll(), "the program runs on the offscreen platform")


if __name__ == "__main__":
    unittest.main(verbosity=2)
