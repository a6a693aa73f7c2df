# SPDX-License-Identifier: MIT
"""The real program under Xvfb with the accessibility bus, out of descriptors: its open-file limit
lowered from outside (prlimit) to its lowest free descriptor. Connect has no socket then and says
"Server Not Available"; everything else the window does (the box, the menus, the font dialog,
drawing after a long idle) goes on, and once the limit is back a connection is made and chats.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import os
import subprocess
import time
import unittest

import pyatspi
from gi.repository import GLib

import atspi
from desktop import wait_for
from test_accessibility import DesktopTestCase

BOX_ADDRESS = "127.0.0.190"
IDLE_ADDRESS = "127.0.0.191"
NOTICE_ADDRESS = "127.0.0.192"

# Qt's thread pool ends a thread that has been idle this long (QThreadPool's expiryTimeout).
POOL_EXPIRY = 30


# UndefinedBehaviorSanitizer checks each new dynamic type by writing the object to a pipe it
# opens: out of descriptors it finds none and stops the program with a report of its own.
@unittest.skipIf(os.environ.get("CHATCLIENT_SANITIZED"),
                 "the sanitizers need descriptors of their own")
class OutOfDescriptorsTest(DesktopTestCase):
    def lowest_free_descriptor(self):
        held = {int(fd) for fd in os.listdir(f"/proc/{self.program.proc.pid}/fd")}
        return next(fd for fd in range(len(held) + 1) if fd not in held)

    def set_limit(self, soft):
        subprocess.run(["prlimit", "--pid", str(self.program.proc.pid), f"--nofile={soft}:"],
                       check=True)

    def lower_limit(self, limit=None):
        """Lowers the program's open-file limit to `limit`, or to its lowest free descriptor,
        below which every number is taken (a limit lets the system hand out only numbers below
        it); the old limit comes back at the end of the test, or with the returned function."""
        with open(f"/proc/{self.program.proc.pid}/limits", encoding="ascii") as f:
            line = next(line for line in f if line.startswith("Max open files"))
        soft = line.split()[3]
        self.set_limit(self.lowest_free_descriptor() if limit is None else limit)

        def restore():
            if self.program.proc.poll() is None:
                self.set_limit(soft)
        self.addCleanup(restore)
        return restore

    def assert_alive(self):
        self.assertIsNone(self.program.proc.poll(),
                          f"the program ended (exit status {self.program.proc.returncode})")

    def answer(self, what, ask):
        """What ask() returns; a failure tells a program that ended from one that hangs."""
        try:
            return ask()
        # pyatspi gives None for the children of an application that stopped answering.
        except (AssertionError, GLib.Error, TypeError) as e:
            self.assert_alive()
            self.fail(f"the program runs but does not answer: {what}: {e}")

    def read_and_dismiss_server_not_available(self):
        """The "Server Not Available" box as a screen reader reads it, then closed with Enter."""
        def texts():
            box = self.control(pyatspi.ROLE_DIALOG, "chatclient")
            labels = atspi.descendants(box, lambda a: a.getRole() == pyatspi.ROLE_LABEL)
            return [a.name for a in labels]
        self.assertIn("Server Not Available", self.answer("the box's text", texts))
        window = self.program.wait_for_window("chatclient")
        self.x.keys(window, "Return")
        wait_for(lambda: not self.program.windows("chatclient"), "the box to close")
        self.assert_alive()

    def assert_ticking(self):
        def ticked():
            wait_for(lambda: self.panels()[0][2], "the first clock tick")
            first = self.panels()[0][2]
            wait_for(lambda: self.panels()[0][2] != first, "the next clock tick", timeout=5)
        self.answer("a clock tick", ticked)

    def test_connect_says_server_not_available_and_every_window_still_opens(self):
        self.set_address(BOX_ADDRESS)
        self.assert_ticking()
        restore = self.lower_limit()

        # Connect as a screen reader's user does: the menu item's action.
        self.press_without_waiting(self.control(pyatspi.ROLE_MENU_ITEM, "Connect to Server"))
        self.read_and_dismiss_server_not_available()
        self.assert_ticking()

        # A menu and the font dialog are windows of their own, drawn while still out of
        # descriptors.
        self.keys("alt+l")
        item = self.control(pyatspi.ROLE_MENU_ITEM, "Connect to Server")
        self.answer("the Client menu", lambda: wait_for(
            lambda: atspi.has_state(item, pyatspi.STATE_SHOWING), "the Client menu to open"))
        self.keys("Escape", "Escape")
        self.keys("alt+s", "h")
        font = self.program.wait_for_window("Font")
        self.answer("the font dialog", lambda: self.control(pyatspi.ROLE_DIALOG, "Font"))
        self.x.keys(font, "Escape")
        wait_for(lambda: not self.program.windows("Font"), "the font dialog to close")
        self.assert_ticking()

        # The limit back, Connect works again.
        restore()
        self.x.focus(self.window)  # no window manager gives it back after the dialog
        peer = self.connect(BOX_ADDRESS)
        self.assert_still_answering(peer, "connected after all")

    def test_connect_with_no_descriptor_to_spare_says_so_in_the_window(self):
        # A box that cannot be made (the limit below the descriptors held in reserve) was shown
        # all the same, and the program hung waiting for its backing store. Its text is the
        # notice under the input box instead; once the limit is back, Connect works.
        self.set_address(NOTICE_ADDRESS)
        self.assert_ticking()
        restore = self.lower_limit(3)
        self.press_without_waiting(self.control(pyatspi.ROLE_MENU_ITEM, "Connect to Server"))
        self.answer("the notice", lambda: self.control(pyatspi.ROLE_LABEL, "Server Not Available"))
        self.assertEqual(self.program.windows("chatclient"), [])
        self.assert_ticking()

        restore()
        peer = self.connect(NOTICE_ADDRESS)
        self.assert_still_answering(peer, "connected after all")

    def test_a_window_idle_past_the_thread_pools_expiry_still_draws(self):
        # Drawing splits a large fill over pooled threads, which Qt ends after an idle time and
        # starts again when a fill needs them; each new thread takes a descriptor. Qt 6.8 drew
        # the font dialog with threads of a pool of its own, whose ends left holes below the
        # descriptors held in reserve: at a limit of the lowest free one, the reserve let go
        # gave none, and Connect's box never came (the program hung waiting for it).
        self.set_address(IDLE_ADDRESS)
        self.keys("alt+s", "h")
        font = self.program.wait_for_window("Font")
        self.x.keys(font, "Escape")
        wait_for(lambda: not self.program.windows("Font"), "the font dialog to close")
        self.x.focus(self.window)
        time.sleep(POOL_EXPIRY + 2)
        self.lower_limit()

        # The Client menu by keyboard, Connect in it: the menu bar and the menu are drawn, then
        # the box.
        self.keys("alt+l", "c")
        self.read_and_dismiss_server_not_available()
        self.assert_ticking()


if __name__ == "__main__":
    unittest.main(verbosity=2)
