# SPDX-License-Identifier: MIT
"""Large pastes from another program stopped half-way, as a user meets them: the real program
under Xvfb, connected to a loopback peer, pastes 64 MiB that xclip sends in pieces (an INCR
transfer); xclip is stopped once the transfer has begun, and Esc (or the next paste) stops the
paste. The window the program read with then waits for the rest of the pieces, to drop them:
xclip never sends them while it is stopped, and the window is gone within a few seconds after
the program's own five seconds of silence (the program's windows as they were before the
paste); of many such pastes in a row, a few windows are kept at most. Then xclip goes on, and a
later paste from another xclip arrives whole in the input box, with nothing of the first one:
Enter sends only it.

CHATCLIENT_EXE names the program."""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

from desktop import Peer, Program, XServer, stop, wait_for

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "build/app/chatclient")
PEER_ADDRESS = "127.0.0.213"
# The program's limit on an owner's silence.
TIMEOUT_S = 5


def written(pid):
    """What a process has written so far, in bytes (its wchar)."""
    with open(f"/proc/{pid}/io", encoding="ascii") as io:
        for line in io:
            if line.startswith("wchar:"):
                return int(line.split()[1])
    raise AssertionError("no wchar in /proc/PID/io")


class StoppedPasteTest(unittest.TestCase):
    def setUp(self):
        self.x = XServer()
        self.addCleanup(self.x.close)
        self.peer = Peer(PEER_ADDRESS)
        self.addCleanup(self.peer.close)
        self.program = Program(self.x, EXECUTABLE)
        self.addCleanup(self.program.close)
        window = self.program.window
        # The X ids of one client share the bits outside the server's resource mask: 21 bits
        # on an X server of 256 clients, as the test's Xvfb is.
        self.mask = 0x1FFFFF
        self.base = int(window, 0) & ~self.mask
        # The log has the focus first; the address box is before it, the input box after.
        self.x.keys(window, "shift+Tab", "ctrl+a", "BackSpace")
        self.x.type(window, PEER_ADDRESS)
        self.x.keys(window, "alt+l", "c")
        self.peer.wait_connected()
        self.x.keys(window, "Tab", "Tab")

    def windows(self):
        """The program's X windows, the 1x1 ones its paste reads with among them."""
        def whole_tree():
            # xwininfo stops at an X error when a window goes while it walks the tree, as the
            # program's do once it gives a paste up: it is asked again.
            try:
                return self.x.run("xwininfo", "-root", "-tree")
            except subprocess.CalledProcessError:
                return None
        tree = wait_for(whole_tree, "a walk of the window tree", interval=0.01)
        return {wid for wid in (int(w, 16) for w in re.findall(r"^\s*(0x[0-9a-f]+)", tree, re.M))
                if wid & ~self.mask == self.base}

    def owner(self, path):
        """xclip serving `path` as the clipboard, in the foreground (its PID is the server's),
        once it owns the clipboard."""
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-i", path],
                                 env=self.x.env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, owner)
        # Woken first, or the ending signal waits for a stopped xclip to go on.
        self.addCleanup(lambda: owner.poll() is None and owner.send_signal(signal.SIGCONT))

        def owns():
            # An owner stopped before it never answers: asked again until this one does.
            try:
                targets = subprocess.run(
                    ["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                    env=self.x.env(), capture_output=True, timeout=1)
            except subprocess.TimeoutExpired:
                return False
            return targets.returncode == 0
        wait_for(owns, "xclip to own the clipboard")
        return owner

    def file(self, data):
        f = tempfile.NamedTemporaryFile(prefix="chatclient-paste-")
        self.addCleanup(f.close)
        f.write(data)
        f.flush()
        return f.name

    def stopped_paste(self, path):
        """Ctrl+V of `path`, served by an xclip of its own that is stopped once it has sent
        1 MiB; the xclip. The program reads hundreds of MB a second: what xclip has sent is
        watched without a pause meanwhile, and it is stopped long before its last piece."""
        owner = self.owner(path)
        sent = written(owner.pid)
        self.x.focus(self.program.window)
        keys = subprocess.Popen(["xdotool", "key", "ctrl+v"], env=self.x.env())
        deadline = time.monotonic() + 20
        while written(owner.pid) < sent + (1 << 20):
            self.assertLess(time.monotonic(), deadline, "xclip sent nothing")
        owner.send_signal(signal.SIGSTOP)
        self.assertEqual(keys.wait(20), 0)
        return owner

    def big_file(self):
        lines = (b"line %07d of a paste stopped\n" % i for i in range(64 << 20 >> 5))
        return self.file(b"".join(lines))

    def test_a_stopped_owner_leaves_no_window_behind_and_a_later_paste_is_whole(self):
        window = self.program.window
        before = self.windows()
        big = self.stopped_paste(self.big_file())
        reading = self.windows() - before
        self.assertEqual(len(reading), 1, "one window of the program's own reads the paste")
        self.x.keys(window, "Escape")

        # xclip, stopped, sends nothing more: the window goes once it has been silent that long.
        wait_for(lambda: self.windows() == before, "the program's windows as they were",
                 timeout=TIMEOUT_S + 5)
        self.assertIsNone(self.program.proc.poll())

        # xclip goes on (what it sends now has nowhere to go); a later paste arrives whole.
        big.send_signal(signal.SIGCONT)
        later = self.owner(self.file(b"a later paste"))
        sent = written(later.pid)
        self.x.keys(window, "ctrl+v")
        # Read once xclip has sent it and the program's window for it is gone.
        wait_for(lambda: written(later.pid) >= sent + len(b"a later paste"), "xclip to send it")
        wait_for(lambda: self.windows() == before, "no window left by the later paste")
        self.x.keys(window, "Return")
        self.peer.wait_received(b"\r\n")
        self.assertEqual(self.peer.received, b"a later paste\r\n")
        self.assertIsNone(self.program.proc.poll())

    def test_stopped_pastes_keep_few_windows(self):
        """Six pastes in a row, each stopped half-way by the next Ctrl+V (the last by Esc), their
        owners stopped: the program keeps the windows of four at most, then none."""
        before = self.windows()
        path = self.big_file()
        owners = []
        most = 0
        for _ in range(6):
            owners.append(self.stopped_paste(path))
            most = max(most, len(self.windows() - before))
        self.x.keys(self.program.window, "Escape")
        most = max(most, len(self.windows() - before))
        # The one reading, and four stopped before it.
        self.assertLessEqual(most, 5)
        wait_for(lambda: self.windows() == before, "the program's windows as they were",
                 timeout=TIMEOUT_S + 5)
        for owner in owners:
            owner.send_signal(signal.SIGCONT)
        self.assertIsNone(self.program.proc.poll())


if __name__ == "__main__":
    unittest.main()
