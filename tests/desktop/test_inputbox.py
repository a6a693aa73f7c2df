# SPDX-License-Identifier: MIT
"""The input box holding a line longer than the document's longest block, read back and edited
over AT-SPI from the real program under Xvfb: its text is what was entered, with no character
where the line goes on in another block, and every offset (caret, ranges, the change events)
is one in that text.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import subprocess
import unittest

import pyatspi

import atspi
from desktop import stop, wait_for
from test_accessibility import DesktopTestCase

# A line of 5,000 characters (a thousand words, none alike) and a short one.
LONG = "".join(f"{i:04} " for i in range(1000))
TEXT = LONG + "\nshort"


class LongLineTest(DesktopTestCase):
    def before_program(self):
        self.heard = []

        def heard(event):
            if event.source.name == "Message":
                self.heard.append((event.type, event.detail1, event.detail2, event.any_data))
        self.events = ("object:text-changed:insert", "object:text-changed:delete",
                       "object:text-caret-moved")
        for name in self.events:
            pyatspi.Registry.registerEventListener(heard, name)
            self.addCleanup(pyatspi.Registry.deregisterEventListener, heard, name)

    def changes(self, kind):
        atspi.pump()
        return [(offset, length, text) for type_, offset, length, text in self.heard
                if type_ == kind]

    def paste(self, pasted):
        """Ctrl+V of another program's clipboard holding `pasted`."""
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i"],
                                 env=self.x.env(), stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, owner)
        owner.stdin.write(pasted.encode())
        owner.stdin.close()

        def held():
            # Until xclip owns the clipboard, a read fails.
            return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.x.env(),
                                  capture_output=True, text=True).stdout == pasted
        wait_for(held, "the clipboard to hold the paste")
        self.keys("ctrl+v")

    def test_a_long_line_and_a_short_one_read_back_exactly(self):
        box = self.focus(pyatspi.ROLE_TEXT, "Message")
        self.paste(TEXT)
        text = box.queryText()
        wait_for(lambda: atspi.text(box) == TEXT, "the long line and the short one in the box")
        self.assertEqual(text.characterCount, len(TEXT))
        # Ranges across the places the line goes on in another block, and the short line.
        for start in range(0, len(TEXT) - 40, 997):
            self.assertEqual(text.getText(start, start + 40), TEXT[start:start + 40])
        word = text.getTextAtOffset(4992, pyatspi.TEXT_BOUNDARY_WORD_START)
        self.assertEqual((word[0].strip(), word[1]), ("0998", 4990))
        line = text.getTextAtOffset(len(TEXT) - 2, pyatspi.TEXT_BOUNDARY_LINE_START)
        self.assertEqual((line[0], line[1], line[2]), ("short", len(TEXT) - 5, len(TEXT)))

        # The caret, a key typed and Backspace, in offsets of the text.
        at = 4500
        self.heard.clear()
        text.setCaretOffset(at)
        wait_for(lambda: text.caretOffset == at, "the caret at 4500")
        self.keys("Q")
        wait_for(lambda: atspi.text(box) == TEXT[:at] + "Q" + TEXT[at:], "Q at 4500")
        wait_for(lambda: self.changes("object:text-changed:insert"), "an insert event")
        self.assertEqual(self.changes("object:text-changed:insert"), [(at, 1, "Q")])
        self.assertEqual(text.caretOffset, at + 1)
        wait_for(lambda: [c[0] for c in self.changes("object:text-caret-moved")][-1:] == [at + 1],
                 "a caret event after Q")
        self.keys("BackSpace")
        wait_for(lambda: atspi.text(box) == TEXT, "the text as it was")
        wait_for(lambda: self.changes("object:text-changed:delete"), "a delete event")
        self.assertEqual([c[:2] for c in self.changes("object:text-changed:delete")], [(at, 1)])
        self.assertEqual(text.caretOffset, at)
        wait_for(lambda: [c[0] for c in self.changes("object:text-caret-moved")][-1:] == [at],
                 "a caret event after BackSpace")


if __name__ == "__main__":
    unittest.main()
