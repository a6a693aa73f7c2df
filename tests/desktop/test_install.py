# SPDX-License-Identifier: MIT
"""What `cmake --install` puts under a prefix: the program, its desktop entry and AppStream
metainfo (both passed through their validators), its manual page (through man's own checks), and
the icon in the standard places of the hicolor theme, the 32 x 32 one with 16 colours.

CHATCLIENT_BUILD_DIR names the build folder."""

import glob
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

from desktop import desktop_entry, web_addresses

BUILD_DIR = os.environ.get("CHATCLIENT_BUILD_DIR", "build")


def project_version():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        return re.search(r"(?m)^CMAKE_PROJECT_VERSION:\w+=(.+)$", f.read())[1]


def png_header(path):
    """(width, height, bit depth, colour type) from a PNG's IHDR chunk."""
    with open(path, "rb") as f:
        data = f.read(33)
    assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
    width, height, depth, colour_type = struct.unpack(">IIBB", data[16:26])
    return width, height, depth, colour_type


def png_palette_size(path):
    """The number of entries in a PNG's PLTE chunk."""
    with open(path, "rb") as f:
        data = f.read()
    i = 8
    while i < len(data):
        length, kind = struct.unpack(">I4s", data[i:i + 8])
        if kind == b"PLTE":
            return length // 3
        i += 12 + length
    return None


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="chatclient-install-")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
                       check=True, capture_output=True)
        cls.share = os.path.join(cls.prefix, "share")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def entry(self):
        return desktop_entry(os.path.join(self.share, "applications", "chatclient.desktop"))

    def test_desktop_entry_is_valid_and_starts_the_installed_program(self):
        path = os.path.join(self.share, "applications", "chatclient.desktop")
        done = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(done.stdout.strip(), "", "no hints either")
        entry = self.entry()
        program = os.path.join(self.prefix, "bin", entry["Exec"].split()[0])
        self.assertTrue(os.access(program, os.X_OK), program)
        self.assertEqual(entry["StartupWMClass"], "chatclient")
        self.assertEqual(entry["Icon"], "chatclient")

    def test_metainfo_is_valid_and_names_the_desktop_entry(self):
        files = glob.glob(os.path.join(self.share, "metainfo", "*.metainfo.xml"))
        self.assertEqual(len(files), 1)
        # With the network's checks too, as a packager runs it: it names no address to fetch
        # (test_no_file_names_a_web_address below), so they pass with no network as well.
        done = subprocess.run(["appstreamcli", "validate", "--pedantic", files[0]],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        issues = re.findall(r"(?m)^([EWIP]): [^:]+:[~\d]*:? ?(\S+) ?(.*)$", done.stdout)
        # AppStream 1.0 (Debian 13) asks for the developer in a <developer> element, which 0.16
        # (Debian 12) does not know: the file keeps <developer_name>, which both read.
        newer = {("I", "developer-name-tag-deprecated", ""), ("I", "developer-info-missing", "")}
        self.assertEqual([i for i in issues if i not in newer], [], done.stdout)
        component = ET.parse(files[0]).getroot()
        self.assertEqual(os.path.basename(files[0]), component.findtext("id") + ".metainfo.xml")
        self.assertEqual(component.findtext("launchable"), "chatclient.desktop")
        self.assertEqual(component.findtext("provides/binary"), self.entry()["Exec"].split()[0])

    def test_metainfo_licence_rating_and_release(self):
        path = os.path.join(self.share, "metainfo", "org.example.chatclient.metainfo.xml")
        component = ET.parse(path).getroot()
        self.assertEqual(component.findtext("project_license"), "MIT")
        self.assertEqual(component.findtext("developer_name"), "The chatclient developers")
        # A server passes on whatever anyone writes: unmoderated chat with strangers.
        rating = component.find("content_rating")
        self.assertEqual(rating.get("type"), "oars-1.1")
        self.assertEqual({a.get("id"): a.text for a in rating}, {"social-chat": "intense"})
        release = component.find("releases/release")
        self.assertEqual(release.get("version"), project_version())
        self.assertTrue(release.findtext("description/p").strip())

    def test_no_file_names_a_web_address(self):
        files = [os.path.join(folder, name)
                 for folder, _, names in os.walk(self.prefix) for name in names]
        self.assertEqual(web_addresses(files), [])

    def test_manual_page_reads_without_warnings(self):
        page = os.path.join(self.share, "man", "man1", "chatclient.1.gz")
        env = dict(os.environ, LC_ALL="C.UTF-8", MANWIDTH="80")
        done = subprocess.run(["man", "--warnings", "-l", page], env=env, capture_output=True,
                              text=True, timeout=30)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        text = done.stdout
        self.assertRegex(text, r"NAME\s+chatclient - ")
        for needed in ("--help", "--version", "Alt+L C", "Alt+L D", "Alt+S H", "Alt+F X",
                       "Enter", "Tab", "10061", "10060", "10054", "10065",
                       "Server Not Available", "Nothing is kept", "Ctrl+F", "Shift+F3",
                       "Match case", "Ctrl+C", "Show Times", "\u2400", "NEL", "RLO", "\ufffd",
                       "Ctrl+S", "SAVING THE LOG",
                       "ncat --broker --listen 127.0.0.1 4500"):
            with self.subTest(needed=needed):
                self.assertIn(needed, text)

    def test_icon_sizes_in_the_hicolor_theme(self):
        theme = os.path.join(self.share, "icons", "hicolor")
        for size in (32, 48, 64, 128, 256):
            with self.subTest(size=size):
                path = os.path.join(theme, f"{size}x{size}", "apps", "chatclient.png")
                self.assertEqual(png_header(path)[:2], (size, size))
        ET.parse(os.path.join(theme, "scalable", "apps", "chatclient.svg"))

    def test_application_icon_is_32_by_32_with_16_colours(self):
        path = os.path.join(self.share, "icons", "hicolor", "32x32", "apps", "chatclient.png")
        # Colour type 3 is a palette; 4 bits a pixel allow 16 entries.
        self.assertEqual(png_header(path), (32, 32, 4, 3))
        self.assertLessEqual(png_palette_size(path), 16)


if __name__ == "__main__":
    unittest.main(verbosity=2)
