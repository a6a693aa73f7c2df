# SPDX-License-Identifier: MIT
"""The real program native on Wayland: under weston's headless backend, with Qt's wayland
platform and no X display at all, it starts, chats with a server on a loopback address, driven
over AT-SPI as assistive technology drives it (the menu items' actions, the text boxes' editable
text, the send button's action), and exits with code 0. The compositor's screenshot with the
window on it is saved as wayland.png in the working folder.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import os
import subprocess
import tempfile
import unittest

import pyatspi

import atspi
from desktop import Peer, Weston, stop, wait_for

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "chatclient")
PEER_ADDRESS = "127.0.0.140"

# The designed place and size of some controls in the client area, at 96 ppi.
DESIGN = {
    (pyatspi.ROLE_TEXT, "Chat log"): (96, 80, 449, 209),
    (pyatspi.ROLE_TEXT, "Message"): (96, 296, 417, 25),
    (pyatspi.ROLE_PUSH_BUTTON, "Send"): (513, 296, 34, 27),
    (pyatspi.ROLE_TEXT, "Sever IP Address : "): (272, 32, 121, 21),
}


class WaylandTest(unittest.TestCase):
    def setUp(self):
        self.weston = Weston()
        self.addCleanup(self.weston.close)
        self.empty_screen = self.weston.screenshot(os.path.join(self.weston.runtime_dir,
                                                                "empty.png"))
        self.errors = tempfile.TemporaryFile()
        self.addCleanup(self.errors.close)
        atspi.bring_up()
        # Only wayland, with no fallback: a program that cannot reach the compositor fails.
        self.proc = subprocess.Popen(
            [EXECUTABLE],
            env=self.weston.env(QT_QPA_PLATFORM="wayland", **atspi.ENV),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.errors)
        self.addCleanup(stop, self.proc)
        try:
            self.app = atspi.application(self.proc.pid)
        except AssertionError as e:
            raise AssertionError(f"{e}\nchatclient said: {self.stderr()}"
                                 f"\nweston said: {self.weston.log_text()}") from None

    def stderr(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")

    def control(self, role, name=None):
        return atspi.find(self.app, role, name)

    def act(self, role, name):
        """Does the first action of a control (a menu item's "press", a button's "Press")."""
        action = self.control(role, name).queryAction()
        self.assertGreater(action.nActions, 0, name)
        self.assertTrue(action.doAction(0), name)

    def extents(self, role, name):
        e = self.control(role, name).queryComponent().getExtents(pyatspi.WINDOW_COORDS)
        return e.x, e.y, e.width, e.height

    def text_of(self, name):
        return atspi.text(self.control(pyatspi.ROLE_TEXT, name))

    def connection_panel(self):
        bar = self.control(pyatspi.ROLE_STATUS_BAR)
        labels = [atspi.fresh(bar.getChildAtIndex(i)) for i in range(bar.childCount)]
        return [a.name for a in labels if a.getRole() == pyatspi.ROLE_LABEL][-1]

    def changed_pixels(self, path):
        width, height, rgb = self.weston.screenshot(path)
        self.assertEqual((width, height), self.empty_screen[:2])
        before = self.empty_screen[2]
        return sum(rgb[i:i + 3] != before[i:i + 3] for i in range(0, len(rgb), 3))

    def test_chats_with_a_server_and_exits_with_code_0(self):
        self.control(pyatspi.ROLE_FRAME, "CLIENT")
        # The compositor shows the window: at least its client area differs from the desktop.
        wait_for(lambda: self.changed_pixels("wayland.png") >= 643 * 362, "the window on screen")
        # The compositor places the window; inside it every control keeps its designed place
        # and size relative to the others.
        controls = {name: self.extents(role, name) for role, name in DESIGN}
        origin = controls["Chat log"][0] - 96, controls["Chat log"][1] - 80
        for (_, name), (left, top, width, height) in DESIGN.items():
            with self.subTest(control=name):
                self.assertEqual(controls[name],
                                 (origin[0] + left, origin[1] + top, width, height))
        peer = Peer(PEER_ADDRESS)
        self.addCleanup(peer.close)

        address = self.control(pyatspi.ROLE_TEXT, "Sever IP Address : ")
        self.assertTrue(address.queryEditableText().setTextContents(PEER_ADDRESS))
        wait_for(lambda: atspi.text(address) == PEER_ADDRESS, "the address in its box")
        self.act(pyatspi.ROLE_MENU_ITEM, "Connect to Server")
        peer.wait_connected()
        wait_for(lambda: self.connection_panel() == f"Connected to {PEER_ADDRESS}",
                 "the connection panel")

        # Text put in the input box waits there until the send button is pressed ...
        message = self.control(pyatspi.ROLE_TEXT, "Message")
        self.assertTrue(message.queryEditableText().insertText(0, "typed on wayland", 16))
        wait_for(lambda: self.text_of("Message") == "typed on wayland", "the input box's text")
        self.act(pyatspi.ROLE_PUSH_BUTTON, "Send")
        peer.wait_received(b"typed on wayland")
        wait_for(lambda: ">>  typed on wayland" in self.text_of("Chat log"), "the echo")
        wait_for(lambda: self.text_of("Message") == "", "the input box to clear")

        # ... and a line break at its end sends it at once, as Enter does.
        self.assertTrue(message.queryEditableText().insertText(0, "and a line\n", 11))
        peer.wait_received(b"typed on waylandand a line\r\n")

        peer.send(b"hello from the server\r\n")
        wait_for(lambda: "hello from the server" in self.text_of("Chat log"), "the server's text")

        self.act(pyatspi.ROLE_MENU_ITEM, "Disconnect from Server")
        wait_for(lambda: peer.closed, "the client to disconnect")
        wait_for(lambda: self.connection_panel() == "Disconnected", "the connection panel")

        self.act(pyatspi.ROLE_MENU_ITEM, "Exit")
        self.assertEqual(self.proc.wait(10), 0, self.stderr())
        self.assertNotIn("xcb", self.stderr())


if __name__ == "__main__":
    unittest.main(verbosity=2)
