# SPDX-License-Identifier: MIT
"""A send the real program refuses because its log's file can take no more, the program under a
file size limit of 1 MiB (as `prlimit --fsize=1048576:unlimited` puts it) and its log at the
bound of what it keeps in memory, read back over AT-SPI under Xvfb: Enter and the send button
each bring a box with the system's reason, while the input box already holds exactly what was
typed, and still does once the box is closed; nothing reaches the server, nothing is echoed.
An Enter's refusal left its line break in the box, whose one visible line was then the empty
one after it: the box looked empty.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import resource
import threading
import time
import unittest

import pyatspi

import atspi
from desktop import wait_for
from test_accessibility import DesktopTestCase

ADDRESS = "127.0.0.214"
FLOOD = 48 << 20


def flood_lines(size):
    """Lines of 70 letters and CR LF, to `size` bytes."""
    line = b"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr\r\n"
    return line * (size // len(line))


class RefusedSendChecks:
    """For a DesktopTestCase whose log can take no more."""

    def log_size(self):
        return self.control(pyatspi.ROLE_TEXT, "Chat log").queryText().characterCount

    def error_boxes(self, text):
        return atspi.descendants(self.app, lambda a: a.getRole() == pyatspi.ROLE_LABEL
                                 and a.name == text)

    def close_box(self, text):
        ok = atspi.find(self.app, pyatspi.ROLE_PUSH_BUTTON, "OK")
        self.assertTrue(ok.queryAction().doAction(0))
        wait_for(lambda: not self.error_boxes(text), "the box closed")
        self.x.focus(self.window)

    def wait_stopped(self):
        """Until the log has stopped growing: reading waits for room, with no event to show it."""
        counts = [self.log_size()]

        def stopped():
            time.sleep(1.5)
            counts.append(self.log_size())
            return counts[-1] == counts[-2]
        wait_for(stopped, "the log to stop", timeout=60, interval=0)

    def assert_refused_keeping_the_text(self, peer, box_text):
        """Enter and the send button once the log can take no more: the box `box_text`, and the
        input box as typed all along. A log that had room after all (its stop was the program
        held up, as a busy machine does) takes the message, clears the box and echoes it: the
        press is made again once the log stops anew. Returns the messages that went out so."""
        box = self.control(pyatspi.ROLE_TEXT, "Message")
        went = []
        for press in ("Return", "Send"):
            with self.subTest(press=press):
                for attempt in range(5):
                    typed = f"hello-echo-{press}-{attempt}"
                    self.wait_stopped()
                    size = self.log_size()
                    self.focus(pyatspi.ROLE_TEXT, "Message")
                    self.keys("ctrl+a", "BackSpace")
                    self.x.type(self.window, typed)
                    wait_for(lambda: atspi.text(box) == typed, f"{typed!r} in the input box")
                    if press == "Return":
                        self.keys("Return")
                    else:
                        # The button's Press over AT-SPI would wait for the box it opens.
                        self.press_without_waiting(self.control(pyatspi.ROLE_PUSH_BUTTON, "Send"))
                    wait_for(lambda: self.error_boxes(box_text) or atspi.text(box) == "",
                             f"the box {box_text!r}, or the message sent")
                    if not self.error_boxes(box_text):
                        went.append(typed)
                        continue
                    self.assertEqual(atspi.text(box), typed)
                    self.close_box(box_text)
                    self.assertEqual(atspi.text(box), typed)
                    self.assertEqual(self.log_size(), size)
                    self.assertNotIn(typed.encode(), peer.received)
                    break
                else:
                    self.fail(f"the log took every message: {went}")
        return went


class FileSizeLimitTest(RefusedSendChecks, DesktopTestCase):
    def before_program(self):
        # The program inherits the limit; this process goes back to its own once it started.
        self.limit = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, self.limit[1]))

    def setUp(self):
        try:
            super().setUp()
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, self.limit)

    def test_enter_and_the_button_keep_the_text_when_the_log_is_full(self):
        peer = self.connect(ADDRESS)
        flood = flood_lines(FLOOD)
        def send():
            try:
                peer.send(flood)
            except OSError:
                pass  # the connection went with the test, its flood held up
        threading.Thread(target=send, daemon=True).start()
        # The log says why once, goes on in memory to its bound, and stops there.
        wait_for(lambda: self.error_boxes("File too large."), "the log's box", timeout=60,
                 interval=0.2)
        self.close_box("File too large.")
        self.wait_stopped()
        self.assert_refused_keeping_the_text(peer, "File too large.")


if __name__ == "__main__":
    unittest.main()
