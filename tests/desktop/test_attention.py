# SPDX-License-Identifier: MIT
"""Text from the server while the user is in another window: the real program under Xvfb asks
for the user's attention (the state taskbars show), and does not when its window is the active
one.

CHATCLIENT_EXE names the program, XATTENTION the helper that watches for the request."""

import os
import subprocess
import time
import unittest

from desktop import Peer, Program, XServer, stop

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "build/app/chatclient")
XATTENTION = os.environ.get("XATTENTION", "build/tests/desktop/xattention")
PEER_ADDRESS = "127.0.0.150"


class AttentionTest(unittest.TestCase):
    def watch(self, x, program, seconds, *options):
        """Starts the helper; returns it once it watches."""
        helper = subprocess.Popen([XATTENTION, *options, str(int(program.window, 0)),
                                   str(seconds)], env=x.env(), stdout=subprocess.PIPE,
                                  text=True)
        self.addCleanup(stop, helper)
        self.assertEqual(helper.stdout.readline(), "listening\n")
        return helper

    def test_text_in_an_inactive_window_asks_for_attention(self):
        x = XServer()
        self.addCleanup(x.close)
        peer = Peer(PEER_ADDRESS)
        self.addCleanup(peer.close)
        program = Program(x, EXECUTABLE)
        self.addCleanup(program.close)
        x.keys(program.window, "shift+Tab", "ctrl+a", "BackSpace")
        x.type(program.window, PEER_ADDRESS)
        x.keys(program.window, "alt+l", "c")
        peer.wait_connected()

        # The window is active: the text shows in it, and nothing more is asked.
        x.focus(program.window)
        helper = self.watch(x, program, 2, "--leave-focus")
        peer.send(b"while you look\r\n")
        self.assertEqual(helper.wait(10), 1, "no request while the window is active")

        # Another window has the focus: the same text asks for the user's attention.
        helper = self.watch(x, program, 10)
        # Qt waits a moment after losing the focus, in case it comes straight back, before it
        # takes its window as inactive.
        time.sleep(1)
        peer.send(b"while you are away\r\n")
        self.assertEqual(helper.wait(15), 0, "a request for attention")
        self.assertIsNone(program.proc.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
