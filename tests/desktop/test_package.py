# SPDX-License-Identifier: MIT
"""The Debian package: CPack builds it from the build folder, lintian finds nothing to say against
it, it is installed, and the installed program, found through the Exec line of the installed
desktop entry, starts under Xvfb.

In CI (CI set, running as root) the package is installed into the system with dpkg, which also
checks its dependencies, and removed again afterwards; elsewhere it is unpacked into a temporary
folder. CHATCLIENT_BUILD_DIR names the build folder."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from desktop import Program, XServer, desktop_entry, source_dir

BUILD_DIR = os.environ.get("CHATCLIENT_BUILD_DIR", "build")
INTO_SYSTEM = bool(os.environ.get("CI")) and os.geteuid() == 0
# Built with Debian's hardening flags: the release build, not a sanitizer's.
HARDENED = os.environ.get("CHATCLIENT_HARDENED") == "1"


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
        self.assertRegex(self.field("Depends"), r"\bfonts-symbola\b")
        recommends = re.split(r",\s*", self.field("Recommends"))
        for package in ("qt6-wayland", "qt6-translations-l10n"):
            self.assertIn(package, recommends)

    def test_lintian_finds_no_error_or_warning(self):
        command = ["lintian", "--pedantic", "--display-info", "--display-experimental"]
        if os.geteuid() == 0:
            command.append("--allow-root")
        done = subprocess.run(command + [self.deb], capture_output=True, text=True)
        tags = [line for line in done.stdout.splitlines() if re.match(r"[EWI]: ", line)]
        self.assertEqual([t for t in tags if t[0] in "EW"], [], done.stdout + done.stderr)
        # The infos that a release binary built with Debian's flags and stripped as Debian
        # strips has no reason to earn.
        infos = r"binary-has-unneeded-section|unstripped|description-is-probably"
        if HARDENED:
            infos += r"|hardening-"
        self.assertEqual([t for t in tags if re.search(infos, t)], [], done.stdout)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_program_is_hardened_and_searches_no_private_library_path(self):
        program = os.path.join(self.root, "usr", "bin", "chatclient")
        dynamic = subprocess.run(["readelf", "--dynamic", "--wide", program], check=True,
                                 capture_output=True, text=True).stdout
        self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)")
        if not HARDENED:
            self.skipTest("a build without Debian's hardening flags")
        self.assertRegex(dynamic, r"\(FLAGS_1\).*\bNOW\b")
        headers = subprocess.run(["readelf", "--program-headers", "--wide", program], check=True,
                                 capture_output=True, text=True).stdout
        self.assertIn("GNU_RELRO", headers)
        symbols = subprocess.run(["readelf", "--dyn-syms", "--wide", program], check=True,
                                 capture_output=True, text=True).stdout
        self.assertRegex(symbols, r"__\w+_chk\b", "fortified functions")
        self.assertIn("__stack_chk_fail", symbols)

    def test_copyright_and_changelog(self):
        doc = os.path.join(self.root, "usr", "share", "doc", "chatclient")
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            copyright = f.read()
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright, r"(?m)^Files: \*\nCopyright: .+\nLicense: Expat$")
        # The licence text is the project's LICENSE, in the format's indented form.
        with open(os.path.join(source_dir(), "..", "..", "LICENSE"), encoding="utf-8") as f:
            licence = f.read().split("\n\n", 2)[2].strip()
        text = copyright.split("\nLicense: Expat\n")[-1]
        self.assertEqual("\n".join("" if line == " ." else line[1:]
                                   for line in text.rstrip().splitlines()), licence)

        # A native package's changelog, its newest entry the package's version.
        changelog = os.path.join(doc, "changelog.gz")
        with open(changelog, "rb") as f:
            header = f.read(10)
        self.assertEqual(header[4:8], b"\0\0\0\0", "no time stamp (gzip -n)")
        self.assertEqual(header[3] & 0x08, 0, "no file name (gzip -n)")
        with gzip.open(changelog, "rt", encoding="utf-8") as f:
            text = f.read()
        with tempfile.NamedTemporaryFile("w", suffix=".changelog") as plain:
            plain.write(text)
            plain.flush()
            version = subprocess.run(["dpkg-parsechangelog", "-l", plain.name, "-S", "Version"],
                                     check=True, capture_output=True, text=True).stdout.strip()
        self.assertEqual(version, self.field("Version"))
        self.assertEqual(self.field("Maintainer"), re.search(r"(?m)^ -- (.+?)  ", text)[1])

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
