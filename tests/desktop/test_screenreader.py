# SPDX-License-Identifier: MIT
"""What a screen reader user hears of the real program under Xvfb: Orca itself runs on the
private accessibility bus, and what it says is read from its debug file. Text that arrives is
spoken, with the focus in the input box or in the log (where the caret stays put), and a flood
is told in a few bounded utterances; so are the program's own words that show without taking
the focus: Find's outcome, the connection's state and a message not sent.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import re
import time
import unittest

import pyatspi

import atspi
from desktop import Peer, wait_for
from test_accessibility import DesktopTestCase

MESSAGE_ADDRESS = "127.0.0.142"
FLOOD_ADDRESS = "127.0.0.143"
LOG_ADDRESS = "127.0.0.166"
CONNECTION_ADDRESS = "127.0.0.167"
FIND_ADDRESS = "127.0.0.168"
WHOLE_ADDRESS = "127.0.0.169"

# What the program tells of new text at most: its first 300 characters and the number of the
# rest.
MAX_TOLD = 300


class ScreenReaderTest(DesktopTestCase):
    def before_program(self):
        # What the program tells, as this test hears it on the bus: a notification that shows
        # (Qt 6.4), an announcement (Qt 6.8).
        self.told = []

        def heard(event):
            if event.type.startswith("object:announcement"):
                self.told.append(event.any_data)
            elif event.detail1 and event.source.getRole() == pyatspi.ROLE_NOTIFICATION:
                self.told.append(atspi.fresh(event.source).name)
        for events in ("object:announcement", "object:state-changed:showing"):
            pyatspi.Registry.registerEventListener(heard, events)
            self.addCleanup(pyatspi.Registry.deregisterEventListener, heard, events)

    def connect_and_start_orca(self, address):
        """Connects to a peer at `address`, then starts Orca, once the program has told of the
        connection, and puts the focus in the input box. Orca comes second: it answers every
        key the program passes it, late when it is busy, and the program holds each key until
        it has (the address typed in would take long)."""
        peer = self.connect(address)
        told = f"Connected to {address}"
        wait_for(lambda: atspi.pump() or told in self.told, f"the program to tell {told!r}")
        return peer, self.start_orca()

    def start_orca(self):
        """Starts Orca with the focus in the input box, which Orca speaks as it finds it;
        returns the count of utterances so far."""
        self.focus(pyatspi.ROLE_TEXT, "Message")
        self.orca = atspi.Orca(self.x)
        self.addCleanup(self.orca.close)
        self.orca.wait_said(lambda s: "Message" in s, "Orca to speak the input box")
        return len(self.orca.spoken())

    def wait_told(self, since, text):
        """Waits for Orca to tell `text` after utterance `since`."""
        wait_for(lambda: text in self.notifications(since), f"Orca to tell {text!r}")
        return len(self.orca.spoken())

    def notifications(self, since):
        """What Orca has told of the program's words since utterance `since`."""
        return self.orca.told(since)

    def test_text_that_arrives_while_typing_is_spoken(self):
        peer, since = self.connect_and_start_orca(MESSAGE_ADDRESS)
        self.x.type(self.window, "typing")
        peer.send(b"INCOMING-ONE from bob\r\n")
        wait_for(lambda: self.notifications(since), "Orca to speak the message")
        self.assertEqual(self.notifications(since), ["INCOMING-ONE from bob"])

        # Lines that come together are told together; a long one is cut.
        since = len(self.orca.spoken())
        long_line = "".join(f"{i:04} " for i in range(600))  # 3,000 characters
        peer.send(b"first of two\r\nsecond of two\r\n")
        wait_for(lambda: self.notifications(since), "Orca to speak the two lines")
        time.sleep(0.5)
        peer.send(long_line.encode() + b"\r\n")
        told = wait_for(lambda: self.notifications(since)[1:], "Orca to speak the long line")
        self.assertEqual(self.notifications(since)[0],
                         "first of two\nsecond of two")
        match = re.fullmatch(r"(.*) and (\d+) more characters", told[0], re.S)
        self.assertTrue(match, told)
        self.assertEqual(match[1], long_line[:MAX_TOLD])
        self.assertEqual(int(match[2]), len(long_line) - MAX_TOLD)

        # The log's own events are as they were: all of the text, in the log.
        self.wait_log_contains(long_line)

        # What the user sends is not told back to them (a notification would come a gap after
        # the last at most).
        since = len(self.orca.spoken())
        self.keys("Return")
        peer.wait_received(b"typing\r\n")
        self.wait_log_contains(">>  typing")
        time.sleep(3)
        self.assertEqual(self.notifications(since), [])

    def test_text_that_arrives_while_in_the_log_is_spoken_and_the_caret_stays(self):
        # Orca reads the log's text where the user moves, but does not speak what is added to
        # it: that was silent.
        peer, since = self.connect_and_start_orca(LOG_ADDRESS)
        peer.send(b"first line\r\nsecond line\r\n")
        self.wait_told(since, "first line\nsecond line")
        log = self.focus(pyatspi.ROLE_TEXT, "Chat log")
        self.keys("ctrl+Home", "End")
        text = log.queryText()
        caret = len("first line")
        wait_for(lambda: text.caretOffset == caret, "the caret at the end of the first line")
        since = len(self.orca.spoken())
        peer.send(b"WHILE-IN-LOG\r\n")
        self.wait_told(since, "WHILE-IN-LOG")
        self.assertEqual(text.caretOffset, caret)
        self.assertEqual(atspi.focused(self.app).name, "Chat log")

    def test_the_connection_and_a_message_not_sent_are_spoken(self):
        peer = Peer(CONNECTION_ADDRESS)
        self.addCleanup(peer.close)
        self.set_address(CONNECTION_ADDRESS)
        since = self.start_orca()

        # With no connection, Enter sends nothing, and says so.
        self.x.type(self.window, "hi")
        self.keys("Return")
        since = self.wait_told(since, "Not sent: not connected")

        self.keys("alt+l", "c")
        peer.wait_connected()
        since = self.wait_told(since, f"Connected to {CONNECTION_ADDRESS}")
        peer.hang_up()
        self.wait_told(since, "Disconnected")

    def test_what_find_says_is_spoken(self):
        peer, since = self.connect_and_start_orca(FIND_ADDRESS)
        peer.send(b"hello there\r\nthe last line\r\n")
        since = self.wait_told(since, "hello there\nthe last line")
        # The log's caret is at its start: forward from the end of the one match, the search
        # goes on round the end.
        self.keys("ctrl+f")
        dialog = self.program.wait_for_window("Find")
        self.x.type(dialog, "hello")
        self.x.keys(dialog, "Return")
        text = self.control(pyatspi.ROLE_TEXT, "Chat log").queryText()
        wait_for(lambda: text.getNSelections() == 1, "the match selected in the log")
        since = len(self.orca.spoken())
        self.x.keys(dialog, "Return")
        since = self.wait_told(since, "Went on from the start of the log")
        self.x.type(dialog, "\b" * 5 + "durian")
        self.x.keys(dialog, "Return")
        self.wait_told(since, "Not found")

    def test_single_line_boxes_are_read_whole(self):
        # Every attribute run of a line edit was empty (start = end = offset), and Orca read the
        # boxes cut short: "127.0.0." for 127.0.0.1, "MS Sans Seri." for MS Sans Serif.
        self.set_address(WHOLE_ADDRESS)
        since = self.start_orca()
        self.focus(pyatspi.ROLE_TEXT, "Sever IP Address : ")
        said = self.orca.wait_said(lambda s: s.startswith("127."), "Orca to read the address box",
                                   since=since)
        self.assertEqual(said, f"{WHOLE_ADDRESS}.")
        message = self.focus(pyatspi.ROLE_TEXT, "Message")
        self.x.type(self.window, "a message")
        wait_for(lambda: atspi.text(message) == "a message", "the message typed")

        # The font dialog from its menu item's action, as Orca's user may open it. Not with
        # Alt+S, H: while Orca runs, Qt holds each key until Orca has answered for it and then
        # hands it to the control that was to get it when it came, so an H that comes before the
        # menu has opened can go to the input box, and the Font window never comes.
        since = len(self.orca.spoken())
        self.press_without_waiting(self.control(pyatspi.ROLE_MENU_ITEM, "Chat Font"))
        dialog = self.program.wait_for_window("Font")
        face = atspi.find(self.app, pyatspi.ROLE_TEXT, "Font:")
        shown = atspi.text(face)
        self.assertTrue(shown)
        spoken = self.orca.wait_said(lambda s: s.startswith(shown[:2]),
                                     "Orca to read the face box", since=since)
        self.assertEqual(spoken, f"{shown}.")

        # Every text control, the window's and the dialog's: the run at each offset holds it,
        # over the whole run of the same attributes (one, in a single-line box).
        controls = atspi.descendants(self.app, lambda a: a.getRole() == pyatspi.ROLE_TEXT)
        self.assertGreaterEqual(len(controls), 5, [c.name for c in controls])
        for control in controls:
            text = control.queryText()
            count = text.characterCount
            for offset in range(count):
                with self.subTest(control=control.name, offset=offset):
                    attributes, start, end = text.getAttributeRun(offset, False)
                    self.assertLessEqual(start, offset)
                    self.assertLess(offset, end)
                    if control.name != "Chat log":
                        self.assertEqual((start, end), (0, count))
                        # Its font, as the log tells its own.
                        attributes = dict(a.split(":", 1) for a in attributes)
                        self.assertTrue(attributes.get("family-name"), attributes)
        self.x.keys(dialog, "Escape")

    def test_a_flood_is_told_in_a_few_bounded_utterances(self):
        peer, since = self.connect_and_start_orca(FLOOD_ADDRESS)
        lines = [f"flood line {i:06} " + "x" * 80 for i in range(110_000)]  # 10 MB
        flood = "".join(line + "\r\n" for line in lines).encode()
        peer.send(flood)
        self.wait_log_contains(lines[-1])
        # Whatever waited to be told, it has been by now (a summary at most 3 s after the flood's
        # start, then 2 s apart).
        wait_for(lambda: self.notifications(since), "Orca to tell of the flood")
        time.sleep(6)
        told = self.notifications(since)
        self.assertLessEqual(len(told), 6, told)
        counts = []
        for utterance in told:
            match = re.fullmatch(r"(\d+) new lines", utterance)
            self.assertTrue(match, utterance[:MAX_TOLD * 2])
            counts.append(int(match[1]))
        # Each summary counts the lines that arrived since the one before: every line sent, and
        # a few more where a read ended inside a line (the next read starts a line of its own).
        self.assertGreaterEqual(sum(counts), len(lines))
        self.assertLess(sum(counts), 2 * len(lines))

        # The program answers on.
        since = len(self.orca.spoken())
        peer.send(b"after the flood\r\n")
        wait_for(lambda: self.notifications(since), "Orca to speak the line after the flood")
        self.assertEqual(self.notifications(since), ["after the flood"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
