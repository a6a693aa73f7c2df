# SPDX-License-Identifier: MIT
"""The Debian packages that scripts/package.sh built from the source package: lintian finds
nothing to say against any of them, the binary package is hardened, stripped and tells its
dependencies, a second build elsewhere gave the same bytes, and the package installs, starts from
its desktop entry under Xvfb, and purges clean.

CHATCLIENT_PACKAGE_DIR names the folder with the .changes, .dsc and .debs; CHATCLIENT_PACKAGE_DIR_2,
when set, a second build of the same commit to compare with. In CI (CI set, running as root) the
package is installed into the system with dpkg, which also checks its dependencies, and purged
afterwards; elsewhere it is unpacked into a temporary folder."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from desktop import Program, XServer, desktop_entry, source_dir, web_addresses

PACKAGES = os.environ.get("CHATCLIENT_PACKAGE_DIR", "")
SECOND = os.environ.get("CHATCLIENT_PACKAGE_DIR_2", "")
INTO_SYSTEM = bool(os.environ.get("CI")) and os.geteuid() == 0
ROOT = os.path.join(source_dir(), "..", "..")
# The fonts that have the Control Pictures the log shows, any one of them.
SYMBOL_FONTS = "fonts-symbola | fonts-freefont-ttf | fonts-noto-core"


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def one(pattern, folder=None):
    found = glob.glob(os.path.join(folder or PACKAGES, pattern))
    assert len(found) == 1, (pattern, found)
    return found[0]


@unittest.skipUnless(PACKAGES, "CHATCLIENT_PACKAGE_DIR names no built packages")
class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = one("chatclient_*.deb")
        cls.dbgsym = one("chatclient-dbgsym_*.deb")
        cls.work = tempfile.mkdtemp(prefix="chatclient-package-")
        if INTO_SYSTEM:
            run("dpkg", "-i", cls.deb)
            cls.root = "/"
        else:
            cls.root = os.path.join(cls.work, "root")
            run("dpkg-deb", "-x", cls.deb, cls.root)

    @classmethod
    def tearDownClass(cls):
        if INTO_SYSTEM:
            files = run("dpkg-query", "-L", "chatclient").split()
            run("dpkg", "--purge", "chatclient")
            left = [f for f in files if os.path.isfile(f)]
            assert not left, f"left after the purge: {left}"
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name, deb=None):
        return run("dpkg-deb", "-f", deb or self.deb, name).strip()

    def test_lintian_says_nothing_of_any_artefact(self):
        artefacts = [one("*.dsc"), one("*.changes"), self.deb, self.dbgsym]
        # The package follows the policy of Debian 12's lintian (Standards-Version 4.6.2), which
        # Debian 13's calls out of date: that info is let pass. So is Debian 13's failed
        # validation of the metainfo, for the homepage the project does not have:
        # desktop_install validates the metainfo itself and lets nothing else pass. Debian 12's
        # lintian has no such tag, and refuses to suppress a tag it does not know.
        known = run("lintian-explain-tags", "--list-tags").split()
        passed = [tag for tag in ("out-of-date-standards-version",
                                  "appstream-metadata-validation-failed") if tag in known]
        command = ["lintian", "--pedantic", "--display-info", "--display-experimental",
                   "--suppress-tags", ",".join(passed)]
        if os.geteuid() == 0:
            command.append("--allow-root")
        done = subprocess.run(command + artefacts, capture_output=True, text=True)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "chatclient")
        self.assertEqual(self.field("Architecture"), run("dpkg", "--print-architecture").strip())
        self.assertEqual(self.field("Multi-Arch"), "foreign")
        # No Homepage, nor any other address: the project has no web home.
        with open(one("*.dsc"), encoding="utf-8") as f:
            source = f.read()
        for control in (run("dpkg-deb", "--field", self.deb), source):
            self.assertNotIn("://", control)
        depends = re.split(r",\s*", self.field("Depends"))
        self.assertIn(SYMBOL_FONTS, depends)
        # The shared libraries the program links against became dependencies.
        self.assertTrue(any(re.match(r"libqt6widgets6\b", d) for d in depends), depends)
        recommends = re.split(r",\s*", self.field("Recommends"))
        for package in ("qt6-wayland", "qt6-translations-l10n", "at-spi2-core"):
            self.assertIn(package, recommends)
        # The debug symbols are those of this very program.
        self.assertEqual(self.field("Package", self.dbgsym), "chatclient-dbgsym")
        program = os.path.join(self.root, "usr", "bin", "chatclient")
        build_id = re.search(r"Build ID: (\w+)", run("readelf", "--notes", program))[1]
        self.assertEqual(self.field("Build-Ids", self.dbgsym), build_id)

    def test_program_is_hardened_stripped_and_searches_no_private_library_path(self):
        program = os.path.join(self.root, "usr", "bin", "chatclient")
        dynamic = run("readelf", "--dynamic", "--wide", program)
        self.assertNotRegex(dynamic, r"\((RPATH|RUNPATH)\)")
        self.assertRegex(dynamic, r"\(FLAGS_1\).*\bNOW\b.*\bPIE\b")
        self.assertIn("GNU_RELRO", run("readelf", "--program-headers", "--wide", program))
        symbols = run("readelf", "--dyn-syms", "--wide", program)
        self.assertRegex(symbols, r"__\w+_chk\b", "fortified functions")
        self.assertIn("__stack_chk_fail", symbols)
        sections = run("readelf", "--section-headers", "--wide", program)
        for section in (".symtab", ".debug_info", ".comment"):
            self.assertNotIn(f" {section} ", sections)

    def test_no_file_names_a_web_address(self):
        # "-rw-r--r-- root/root 1234 2026-12-22 00:00 ./usr/bin/chatclient"
        members = [line.split(None, 5)[5].split(" -> ")[0]
                   for line in run("dpkg-deb", "--contents", self.deb).splitlines()]
        self.assertEqual(web_addresses([os.path.join(self.root, m) for m in members]), [])

    def test_copyright_and_changelog(self):
        doc = os.path.join(self.root, "usr", "share", "doc", "chatclient")
        with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
            copyright = f.read()
        with open(os.path.join(ROOT, "debian", "copyright"), encoding="utf-8") as f:
            self.assertEqual(copyright, f.read())
        self.assertRegex(copyright, r"(?m)^Files: \*\nCopyright: .+\nLicense: Expat$")
        # The AppStream metadata carries a licence of its own.
        self.assertRegex(copyright, r"(?m)^Files: desktop/org\.example\.chatclient\.metainfo\.xml\n"
                                    r"Copyright: .+\nLicense: CC0-1\.0$")
        # The licence text is the project's LICENSE, in the format's indented form.
        with open(os.path.join(ROOT, "LICENSE"), encoding="utf-8") as f:
            licence = f.read().split("\n\n", 2)[2].strip()
        text = copyright.split("\nLicense: Expat\n")[-1].split("\n\n")[0]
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
            version = run("dpkg-parsechangelog", "-l", plain.name, "-S", "Version").strip()
        self.assertEqual(version, self.field("Version"))
        self.assertEqual(self.field("Maintainer"), re.search(r"(?m)^ -- (.+?)  ", text)[1])

    @unittest.skipUnless(SECOND, "CHATCLIENT_PACKAGE_DIR_2 names no second build")
    def test_a_second_build_elsewhere_gives_the_same_bytes(self):
        for deb in (self.deb, self.dbgsym):
            other = one(os.path.basename(deb), SECOND)
            with self.subTest(deb=os.path.basename(deb)):
                with open(deb, "rb") as a, open(other, "rb") as b:
                    same = a.read() == b.read()
                if not same:
                    # Say which members differ, by their listing (modes, owners, sizes, times).
                    listing = [run("dpkg-deb", "--contents", d).splitlines() for d in (deb, other)]
                    self.fail("\n".join(sorted(set(listing[0]) ^ set(listing[1])))
                              or "the same members, different bytes")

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
