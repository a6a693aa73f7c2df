# SPDX-License-Identifier: MIT
"""The real program under Xvfb with its log's file on a small file system of its own ($TMPDIR,
which smallfs.sh mounts; root only): the disk filled but for 16 MiB while a server floods the
window, and emptied again while the flood waits; again with the socket saying less at first than
it holds (every other FIONREAD capped at 64 bytes by a shim preloaded into the program). One box
says why, the log stops at its bound
and the server's sends wait; once there is room again every byte the server sent is in the log,
read back over AT-SPI and compared, and Exit ends the program.

Run under smallfs.sh and dbus-run-session; CHATCLIENT_EXE names the program."""

import os
import threading
import time
import unittest

import pyatspi

import atspi
from desktop import Program, XServer, wait_for
from test_accessibility import EXECUTABLE, DesktopTestCase

ADDRESS = "127.0.0.212"
LEFT = 16 << 20
FLOOD = 64 << 20
BOX_TEXT = "No space left on device"


def flood_lines(size):
    """Lines of 60 to 80 bytes, each numbered, ending in CR LF, to `size` bytes."""
    out, total, i = [], 0, 0
    while total < size:
        line = b"line %d " % i
        line += bytes(97 + (len(line) + k) % 26 for k in range(58 + i % 21 - len(line))) + b"\r\n"
        out.append(line)
        total += len(line)
        i += 1
    return b"".join(out)[:size]


class FullDiskTest(DesktopTestCase):
    """The socket's count as it is."""
    PRELOAD = {}

    def setUp(self):
        self.dir = os.environ.get("CHATCLIENT_SMALLFS")
        if not self.dir:
            self.skipTest("no small file system for the log (smallfs.sh makes one)")
        self.x = XServer()
        self.addCleanup(self.x.close)
        atspi.bring_up()
        self.program = Program(self.x, EXECUTABLE, **atspi.ENV, **self.PRELOAD)
        self.addCleanup(self.program.close)
        self.app = atspi.application(self.program.proc.pid)
        self.window = self.program.window
        self.x.focus(self.window)

    def log(self):
        return self.control(pyatspi.ROLE_TEXT, "Chat log").queryText()

    def boxes(self):
        return atspi.descendants(self.app, lambda a: a.getRole() == pyatspi.ROLE_LABEL
                                 and a.name.startswith(BOX_TEXT))

    def log_text(self):
        text = self.log()
        count = text.characterCount
        chunk = 1 << 20
        return "".join(text.getText(at, min(at + chunk, count)) for at in range(0, count, chunk))

    def test_a_full_disk_stops_the_flood_once_and_room_brings_every_byte(self):
        peer = self.connect(ADDRESS)
        flood = flood_lines(FLOOD)
        filler = os.path.join(self.dir, "filler")
        self.addCleanup(lambda: os.path.exists(filler) and os.unlink(filler))
        fs = os.statvfs(self.dir)
        with open(filler, "wb") as f:
            os.posix_fallocate(f.fileno(), 0, fs.f_bavail * fs.f_frsize - LEFT)

        sent = [0]

        def send():
            for at in range(0, len(flood), 64 << 10):
                peer.connection.sendall(flood[at:at + (64 << 10)])
                sent[0] = at + len(flood[at:at + (64 << 10)])
        sender = threading.Thread(target=send, daemon=True)
        sender.start()

        # One box, with the system's reason; the log stops and the server's sends wait.
        wait_for(self.boxes, "the full disk's box", timeout=60, interval=0.2)
        time.sleep(1)  # drawn
        shot = os.path.join(os.environ.get("CHATCLIENT_BUILD_DIR", self.dir), "fulldisk-box.png")
        self.x.save_screenshot(shot)
        print(f"the box on screen: {shot}")
        counts = [self.log().characterCount]

        def stopped():
            time.sleep(1.5)
            counts.append(self.log().characterCount)
            return counts[-1] == counts[-2]
        wait_for(stopped, "the log to stop", timeout=60, interval=0)
        self.assertLess(sent[0], len(flood), "the server's sends wait")
        # Where the free room is used up, not long before (a line index that took room for a
        # line a byte stopped it at a tenth of it).
        self.assertGreaterEqual(counts[-1], LEFT * 3 // 4)
        print(f"stopped at {counts[-1]} characters of {len(flood)} bytes sent with "
              f"{LEFT >> 20} MiB free; {sent[0]} sent so far")
        self.assertEqual(len(self.boxes()), 1)

        # Room again, the box closed: the flood goes on, and no box comes.
        os.unlink(filler)
        ok = atspi.find(self.app, pyatspi.ROLE_PUSH_BUTTON, "OK")
        self.assertTrue(ok.queryAction().doAction(0))
        sender.join(120)
        self.assertFalse(sender.is_alive(), "the whole flood sent")
        # The log breaks a line where a read ended: the ends compared without line breaks.
        last = flood.replace(b"\r\n", b"")[-100:].decode()

        def tail():
            text = self.log()
            count = text.characterCount
            return text.getText(max(0, count - 400), count).replace("\n", "").endswith(last)
        wait_for(tail, "the flood's end in the log", timeout=60, interval=0.5)
        self.assertEqual(self.boxes(), [])
        self.assertEqual(self.log_text().replace("\n", ""),
                         flood.replace(b"\r\n", b"").decode())

        # Exit is there to take.
        exit_item = atspi.find(self.app, pyatspi.ROLE_MENU_ITEM, "Exit")
        self.assertTrue(exit_item.queryAction().doAction(0))
        self.assertEqual(self.program.wait(15), 0)


class ShortCountTest(FullDiskTest):
    """The socket holding more at the read than it counted when the log made room for it (the
    shim preloaded into the program caps every other FIONREAD at 64 bytes): what was read is
    never dropped, and the one box leaves Exit within reach."""
    # AddressSanitizer wants its runtime first; the shim, loaded before it, wants only dlsym.
    PRELOAD = {"LD_PRELOAD": os.environ.get("FIONREAD_SHIM", ""),
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}


if __name__ == "__main__":
    unittest.main()
