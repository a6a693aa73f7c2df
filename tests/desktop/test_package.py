# SPDX-License-Identifier: MIT
"""The Debian package: CPack builds it from the build folder, it is installed, and the installed
program, found through the Exec line of the installed desktop entry, starts under Xvfb.

In CI (CI set, running as root) the package is installed into the system with dpkg, which also
checks its dependencies, and removed again afterwards; elsewhere it is unpacked into a temporary
folder. CHATCLIENT_BUILD_DIR names the build folder."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from desktop import Program, XServer, desktop_entry

BUILD_DIR = os.environ.get("CHATCLIENT_BUILD_DIR", "build")
INTO_SYSTEM = bool(os.environ.get("CI")) and os.geteuid() == 0


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="chatclient-package-")
        subprocess.run(["cpack", "-G", "DEB", "--config",
                        os.path.join(BUILD_DIR, "CPackConfig.cmake"), "-B", cls.work],
                       check=True, capture_output=True)
        debs = glob.glob(os.path.join(cls.work, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        if INTO_SYSTEM:
            subprocess.run(["dpkg", "-i", cls.deb], check=True, capture_output=True)
            cls.root = "/"
        else:
            cls.root = os.path.join(cls.work, "root")
            subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        if INTO_SYSTEM:
            subprocess.run(["dpkg", "-r", "chatclient"], check=True, capture_output=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], check=True,
                              capture_output=True, text=True).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "chatclient")
        self.assertEqual(self.field("Architecture"),
                         subprocess.run(["dpkg", "--print-architecture"], check=True,
                                        capture_output=True, text=True).stdout.strip())
        # The shared libraries the program links against became dependencies.
        self.assertRegex(self.field("Depends"), r"\blibqt6widgets6\b")

    def test_installed_program_starts_from_its_desktop_entry(self):
        entry = desktop_entry(os.path.join(self.root, "usr", "share", "applications",
                                           "chatclient.desktop"))
        command = entry["Exec"].split()[0]
        self.assertFalse(re.search(r"[/%]", command), "a program name on the PATH")
        path = os.path.join(self.root, "usr", "bin")
        executable = shutil.which(command, path=path)
        self.assertIsNotNone(executable, f"{command} in {path}")
        if INTO_SYSTEM:
            self.assertEqual(shutil.which(command), "/usr/bin/" + command)

        x = XServer()
        self.addCleanup(x.close)
        program = Program(x, executable)
        self.addCleanup(program.close)
        wm_class = re.findall(r'"([^"]*)"', x.xprop(program.window, "WM_CLASS"))
        self.assertEqual(wm_class[1], entry["StartupWMClass"])
        x.keys(program.window, "alt+f", "x")
        self.assertEqual(program.wait(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
