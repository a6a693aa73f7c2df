# SPDX-License-Identifier: MIT
"""The real program's dialogs and boxes as their users meet them: the Chat Font dialog driven
from the keyboard and read back over AT-SPI and through Orca under Xvfb; the boxes' captions and
texts on screenshots under weston, where Qt draws the title bars itself; and the window under a
right-to-left language, on screenshots under Xvfb.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import os
import subprocess
import threading
import time
import unittest

import pyatspi

import atspi
from desktop import Peer, Program, Weston, XServer, read_image, stop, wait_for
from test_accessibility import DesktopTestCase

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "chatclient")
FONT_ADDRESS = "127.0.0.210"
FULL_DISK_ADDRESS = "127.0.0.211"


def font_attributes(log):
    """The log's font as assistive technology reads it at its first character."""
    attributes, _, _ = log.queryText().getAttributeRun(0, False)
    attributes = dict(pair.split(":", 1) for pair in attributes)
    return {k: attributes.get(k) for k in ("family-name", "size", "weight", "style", "underline",
                                           "fg-color")}


class FontDialogTest(DesktopTestCase):
    def open_dialog(self):
        self.keys("alt+s", "h")
        window = self.program.wait_for_window("Font")
        return window, self.control(pyatspi.ROLE_DIALOG, "Font")

    def wait_closed(self):
        wait_for(lambda: not self.program.windows("Font"), "the font dialog to close")

    def size_box(self, dialog):
        """The size box's text: the one combo box that can be typed into."""
        (text,) = atspi.descendants(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT
                                    and a.parent.getRole() == pyatspi.ROLE_COMBO_BOX)
        return text

    def test_the_dialog_opens_on_the_logs_font_and_only_ok_changes_it(self):
        # Cancel gave the log the dialog's own font: the first Cancel turned Verdana 9 point bold
        # into MS Sans Serif 8 point regular.
        peer = self.connect(FONT_ADDRESS)
        peer.send(b"some text\r\n")
        self.wait_log_contains("some text")
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")
        before = font_attributes(log)
        self.assertEqual((before["family-name"], before["size"], before["weight"]),
                         ('"Verdana"', "9", "700"))

        for close in ("Escape", "Cancel"):
            with self.subTest(close=close):
                window, dialog = self.open_dialog()
                # The dialog shows the log's font.
                face = atspi.find(dialog, pyatspi.ROLE_TEXT, "Font:")
                wait_for(lambda: atspi.text(face) == "Verdana", "the log's face in the face box")
                self.assertEqual(atspi.text(self.size_box(dialog)), "9")
                # A style and a face chosen, then the dialog closed without OK.
                self.x.keys(window, "alt+y", "Home")
                self.x.keys(window, "alt+f", "ctrl+a")
                self.x.type(window, "DejaVu Sans Mono")
                wait_for(lambda: atspi.text(face) == "DejaVu Sans Mono", "the typed face")
                if close == "Escape":
                    self.x.keys(window, "Escape")
                else:
                    button = atspi.find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel")
                    self.assertTrue(button.queryAction().doAction(0))
                self.wait_closed()
                self.assertEqual(font_attributes(log), before)

        # OK applies what the dialog shows: the style chosen, the rest as the log had it.
        window, dialog = self.open_dialog()
        self.x.keys(window, "alt+y", "Home", "Return")
        self.wait_closed()
        wait_for(lambda: font_attributes(log) == dict(before, weight="400"), "regular Verdana")

    def test_lists_sizes_and_ok_tell_a_screen_reader_what_they_are(self):
        # The lists were "List with 37 items." with no name and no current item; Down from 8 in
        # the size box gave 7; a typed 1 became 10; OK was disabled with no word why.
        self.orca = atspi.Orca(self.x)
        self.addCleanup(self.orca.close)
        window, dialog = self.open_dialog()
        self.orca.wait_said(lambda s: s.startswith("Font dialog"), "Orca to speak the dialog")

        for label, current in (("Font:", "Verdana"), ("Font style:", "Bold")):
            with self.subTest(list=label):
                since = len(self.orca.spoken())
                self.x.keys(window, "Tab")
                named = wait_for(lambda: label in self.orca.spoken()[since:],
                                 f"Orca to name the list {label!r}")
                self.assertTrue(named)
                after = since + self.orca.spoken()[since:].index(label)
                wait_for(lambda: any(s.startswith(current) for s in self.orca.spoken()[after:]),
                         f"Orca to say the list's current item {current!r}")
                self.control(pyatspi.ROLE_LIST, label)

        # The arrows step from the size shown, the log's 9 points.
        self.x.keys(window, "Tab")
        size = self.size_box(dialog)
        wait_for(lambda: atspi.has_state(size.parent, pyatspi.STATE_FOCUSED), "the size box")
        for key, shown in (("Down", "10"), ("Up", "9"), ("Up", "8")):
            self.x.keys(window, key)
            wait_for(lambda: atspi.text(size) == shown, f"{key} to show {shown}")
        # A size typed is the size typed.
        self.x.keys(window, "ctrl+a")
        self.x.type(window, "1")
        wait_for(lambda: atspi.text(size) == "1", "the typed size")
        time.sleep(0.5)
        self.assertEqual(atspi.text(size), "1")

        # A face no list entry has: OK is not offered, and the dialog says why, aloud too.
        ok = atspi.find(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK")
        self.assertTrue(atspi.has_state(ok, pyatspi.STATE_SENSITIVE))
        since = len(self.orca.spoken())
        self.x.keys(window, "alt+f", "ctrl+a")
        self.x.type(window, "Zzz")
        wait_for(lambda: not atspi.has_state(ok, pyatspi.STATE_SENSITIVE), "OK to be disabled")
        reasons = atspi.descendants(dialog, lambda a: a.getRole() == pyatspi.ROLE_NOTIFICATION
                                    and a.getState().contains(pyatspi.STATE_SHOWING))
        self.assertEqual(len(reasons), 1, "a reason shown in the dialog")
        reason = reasons[0].name
        self.assertTrue(reason)
        self.assertEqual(atspi.fresh(ok).description, reason)
        self.orca.wait_said(lambda s: s == f"notification {reason}", "Orca to say why")
        self.assertIn(f"notification {reason}", self.orca.spoken()[since:])

        # Back to a face the list has: OK again, and the reason gone.
        self.x.keys(window, "ctrl+a")
        self.x.type(window, "DejaVu Sans")
        wait_for(lambda: atspi.has_state(ok, pyatspi.STATE_SENSITIVE), "OK to be offered")
        self.assertFalse(atspi.has_state(reasons[0], pyatspi.STATE_SHOWING))
        self.x.keys(window, "Escape")
        self.wait_closed()


if __name__ == "__main__":
    unittest.main(verbosity=2)
