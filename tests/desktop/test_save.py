# SPDX-License-Identifier: MIT
"""Saving the chat log as a user does it: the real program under Xvfb, a chat with every kind of
text in its log, Ctrl+S typed into its window, a full path typed into the file dialog's name
field and Enter; the file compared, byte for byte, with what Copy of the whole log puts on the
clipboard (read with xclip).

CHATCLIENT_EXE names the program."""

import os
import shutil
import subprocess
import tempfile
import unittest

from desktop import Peer, Program, XServer, wait_for

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "build/app/chatclient")
PEER_ADDRESS = "127.0.0.151"


class SaveTest(unittest.TestCase):
    def clipboard(self, x):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=x.env(),
                              capture_output=True, timeout=10, check=True).stdout

    def copy_whole_log(self, x, window):
        """Select All and Copy in the log (which has the focus); what the clipboard holds."""
        x.keys(window, "ctrl+a", "ctrl+c")
        return self.clipboard(x)

    def test_ctrl_s_a_path_and_enter_save_what_copy_gives(self):
        home = tempfile.mkdtemp(prefix="chatclient-save-home-")
        self.addCleanup(shutil.rmtree, home, True)
        os.mkdir(os.path.join(home, "Documents"))
        x = XServer()
        self.addCleanup(x.close)
        peer = Peer(PEER_ADDRESS)
        self.addCleanup(peer.close)
        program = Program(x, EXECUTABLE, HOME=home)
        self.addCleanup(program.close)
        window = program.window

        # The log has the focus first; the address box is before it.
        x.keys(window, "shift+Tab", "ctrl+a", "BackSpace")
        x.type(window, PEER_ADDRESS)
        x.keys(window, "alt+l", "c")
        peer.wait_connected()
        # Every kind of text: plain, multi-byte, controls (their pictures), invalid UTF-8 (the
        # replacement character), the user's own echo, a last line with no break.
        peer.send(b"plain text\r\nGr\xc3\xbc\xc3\x9fe \xe2\x82\xac \xf0\x9f\x98\x80\r\n"
                  b"controls \x01\x1b\x07\x7f\r\ninvalid \xff\xc3( end\r\n")
        x.keys(window, "Tab", "Tab")  # to the input box
        x.type(window, "my own line")
        x.keys(window, "Return")
        peer.wait_received(b"my own line\r\n")
        peer.send(b"the last line, no break")
        x.keys(window, "shift+Tab")  # back to the log
        copied = wait_for(lambda: (lambda c: c if b"no break" in c else None)(
            self.copy_whole_log(x, window)), "the whole log on the clipboard")
        self.assertIn(">>  my own line\n".encode(), copied)
        self.assertIn("\u2401\u241b\u2407\u2421".encode(), copied)
        self.assertIn("\ufffd".encode(), copied)

        path = os.path.join(home, "saved", "the chat.txt")
        os.mkdir(os.path.dirname(path))
        x.keys(window, "ctrl+s")
        dialog = program.wait_for_window("Save Log As")
        x.type(dialog, path)
        x.keys(dialog, "Return")
        wait_for(lambda: os.path.exists(path), f"{path} to be saved")
        wait_for(lambda: os.listdir(os.path.dirname(path)) == ["the chat.txt"],
                 "nothing but the file in its folder")
        with open(path, "rb") as saved:
            self.assertEqual(saved.read(), copied)
        self.assertEqual(program.windows("Save Log As"), [])
        self.assertIsNone(program.proc.poll())


if __name__ == "__main__":
    unittest.main(verbosity=2)
