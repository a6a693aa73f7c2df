# SPDX-License-Identifier: MIT
"""Finding in the chat log as a user does it: the real program under Xvfb, Ctrl+F typed into
its window, a word and Enter typed into the find dialog, and the log's selection and caret read
back over AT-SPI as a screen reader reads them, with the events it hears as they follow each
match.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import os
import unittest

import pyatspi

import atspi
from desktop import wait_for
from test_accessibility import DesktopTestCase

FIND_ADDRESS = "127.0.0.137"


class FindTest(DesktopTestCase):
    def before_program(self):
        # What a screen reader hears of the log's caret and selection: it speaks the match
        # from these.
        self.heard = []
        events = ["object:text-caret-moved", "object:text-selection-changed"]

        def heard(event):
            if event.source.name == "Chat log":
                self.heard.append((event.type, event.detail1))
        pyatspi.Registry.registerEventListener(heard, *events)
        self.addCleanup(pyatspi.Registry.deregisterEventListener, heard, *events)

    def wait_heard(self, caret):
        """Waits for the log's events of a match that ends at `caret`; forgets what came
        before."""
        def told():
            atspi.pump()
            types = [t for t, _ in self.heard]
            return ("object:text-caret-moved", caret) in self.heard and \
                "object:text-selection-changed" in types
        wait_for(told, f"the caret moved to {caret} and the selection changed, over AT-SPI")
        self.heard.clear()

    def test_ctrl_f_a_word_and_enter_select_the_match_in_the_log(self):
        peer = self.connect(FIND_ADDRESS)
        lines = [f"line {i} of the chat".encode() for i in range(400)]
        lines[7] = "the word Kumquat, in a line near the start".encode()
        lines[300] = "été: a kumquat again".encode()
        peer.send(b"\r\n".join(lines) + b"\r\nthe last line\r\n")
        self.wait_log_contains("the last line")
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")
        text = log.queryText()

        # Ctrl+F from the input box: anywhere in the window opens the dialog.
        self.focus(pyatspi.ROLE_TEXT, "Message")
        self.keys("ctrl+f")
        dialog = self.program.wait_for_window("Find")
        self.x.type(dialog, "kumquat")
        self.x.keys(dialog, "Return")

        whole = atspi.text(log)
        start = whole.index("Kumquat")
        wait_for(lambda: text.getNSelections() == 1, "the match selected in the log")
        self.assertEqual(tuple(text.getSelection(0)), (start, start + len("Kumquat")))
        self.assertEqual(text.caretOffset, start + len("Kumquat"))
        self.assertEqual(text.getText(*text.getSelection(0)), "Kumquat")
        self.wait_heard(start + len("Kumquat"))

        # Enter again: the caret and the selection follow to the next match.
        self.x.keys(dialog, "Return")
        second = whole.index("kumquat again")
        wait_for(lambda: tuple(text.getSelection(0)) == (second, second + len("kumquat")),
                 "the next match selected in the log")
        self.assertEqual(text.caretOffset, second + len("kumquat"))
        self.wait_heard(second + len("kumquat"))
        # Back to the first, with Shift.
        self.x.keys(dialog, "shift+Return")
        wait_for(lambda: tuple(text.getSelection(0)) == (start, start + len("Kumquat")),
                 "the match before selected in the log")
        self.wait_heard(start + len("Kumquat"))

        # Nothing else: said in the dialog, and no box comes up.
        self.x.type(dialog, "\b" * 7 + "durian")
        self.x.keys(dialog, "Return")
        atspi.find(self.app, pyatspi.ROLE_LABEL, "Not found")
        self.assertEqual(self.program.windows("chatclient"), [])
        self.assertEqual(tuple(text.getSelection(0)), (start, start + len("Kumquat")))

        shots = os.environ.get("CHATCLIENT_SHOTS")
        if shots:
            self.x.save_screenshot(os.path.join(shots, "find.png"))

        # Esc closes the dialog.
        self.x.keys(dialog, "Escape")
        wait_for(lambda: not self.program.windows("Find"), "the find dialog to close")


if __name__ == "__main__":
    unittest.main(verbosity=2)
