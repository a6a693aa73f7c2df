# SPDX-License-Identifier: MIT
"""What the window says of a message and of the connection, read back over AT-SPI from the real
program under Xvfb against real servers on loopback: a message with no connection to take it is
neither echoed nor lost (it stays in the input box, and a notice says why), and the connection
panel names the address connected to.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import unittest

import pyatspi

import atspi
from desktop import JammedPeer, Peer, wait_for
from test_accessibility import DesktopTestCase

FIRST_ADDRESS = "127.0.0.160"
SECOND_ADDRESS = "127.0.0.161"
THIRD_ADDRESS = "127.0.0.162"
FOURTH_ADDRESS = "127.0.0.163"
JAMMED_ADDRESS = "127.0.0.164"
EDITED_ADDRESS = "127.0.0.165"

NOT_CONNECTED = "Not sent: not connected"
STILL_CONNECTING = "Not sent: still connecting"


class SendingTest(DesktopTestCase):
    def input_box(self):
        return self.control(pyatspi.ROLE_TEXT, "Message")

    def notice(self):
        """The notice under the input box, as a screen reader finds it: a label."""
        labels = atspi.descendants(self.app, lambda a: a.getRole() == pyatspi.ROLE_LABEL
                                   and a.name.startswith("Not sent"))
        return labels[0].name if labels else ""

    def type_message(self, text):
        self.focus(pyatspi.ROLE_TEXT, "Message")
        self.keys("ctrl+a", "BackSpace")
        self.x.type(self.window, text)
        wait_for(lambda: atspi.text(self.input_box()) == text, f"{text!r} in the input box")

    def assert_not_sent(self, text, notice, peers=()):
        """Enter and the send button, with no connection to take `text`: nothing echoed, nothing
        at any server, the text in the box as it was before (no line break), the notice shown."""
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")
        for press in ("Return", "Send"):
            with self.subTest(notice=notice, press=press):
                if press == "Return":
                    self.focus(pyatspi.ROLE_TEXT, "Message")
                    self.keys("End", "Return")
                else:
                    self.focus(pyatspi.ROLE_PUSH_BUTTON, "Send")
                    self.keys("space")
                wait_for(lambda: self.notice() == notice, f"the notice {notice!r}")
                self.assertEqual(atspi.text(self.input_box()), text)
                self.assertNotIn(">>  " + text, atspi.text(log))
                for peer in peers:
                    self.assertNotIn(text.encode(), peer.received)

    def send_once(self, peer, text):
        """Enter, once connected, sends the text left in the box, once."""
        self.focus(pyatspi.ROLE_TEXT, "Message")
        self.keys("End", "Return")
        peer.wait_received(text.encode() + b"\r\n")
        self.wait_log_contains(">>  " + text)
        self.assertEqual(peer.received.count(text.encode()), 1)
        wait_for(lambda: atspi.text(self.input_box()) == "", "the input box cleared")
        self.assertEqual(self.notice(), "")

    def test_a_message_with_no_connection_stays_in_the_box(self):
        # Never connected.
        self.type_message("never connected")
        self.assert_not_sent("never connected", NOT_CONNECTED)
        first = self.connect(FIRST_ADDRESS)
        self.send_once(first, "never connected")

        # After Disconnect.
        self.keys("alt+l", "d")
        wait_for(lambda: first.closed, "the client to disconnect")
        self.type_message("after Disconnect")
        self.assert_not_sent("after Disconnect", NOT_CONNECTED, [first])
        second = self.connect(SECOND_ADDRESS)
        self.send_once(second, "after Disconnect")

        # After the server's close.
        second.hang_up()
        wait_for(lambda: self.panels()[-1][2] == "Disconnected", "the panel to say Disconnected")
        self.type_message("after a close")
        self.assert_not_sent("after a close", NOT_CONNECTED)
        third = self.connect(THIRD_ADDRESS)
        self.send_once(third, "after a close")

        # After a reset, which the error box reports.
        third.hang_up(reset=True)
        box = self.program.wait_for_window("chatclient")
        self.x.keys(box, "Return")
        wait_for(lambda: not self.program.windows("chatclient"), "the error box to close")
        self.x.focus(self.window)  # no window manager gives it back
        self.type_message("after a reset")
        self.assert_not_sent("after a reset", NOT_CONNECTED)

        # While an attempt is pending the text stays in the box too; the attempt completes, and
        # Enter sends it.
        jammed = JammedPeer(JAMMED_ADDRESS)
        self.addCleanup(jammed.close)
        self.set_address(JAMMED_ADDRESS)
        self.keys("alt+l", "c")
        self.type_message("while connecting")
        self.assert_not_sent("while connecting", STILL_CONNECTING)
        jammed.release()
        jammed.wait_connected()
        wait_for(lambda: self.panels()[-1][2] == f"Connected to {JAMMED_ADDRESS}",
                 "the connection panel")
        self.send_once(jammed, "while connecting")

    def test_the_panel_names_the_address_connected_to(self):
        # The box edited while the attempt is pending: the panel names the address the attempt
        # was made to, not the box's text when it completes.
        jammed = JammedPeer(EDITED_ADDRESS)
        self.addCleanup(jammed.close)
        self.set_address(EDITED_ADDRESS)
        self.keys("alt+l", "c")
        self.set_address("10.66.66.66")
        jammed.release()
        jammed.wait_connected()
        wait_for(lambda: self.panels()[-1][2].startswith("Connected to "), "the panel")
        self.assertEqual(self.panels()[-1][2], f"Connected to {EDITED_ADDRESS}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
