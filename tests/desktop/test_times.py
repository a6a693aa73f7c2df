# SPDX-License-Identifier: MIT
"""When each entry arrived, in the real program under Xvfb as a user meets it: the log's context
menu opened with the mouse, Show Times chosen there, the times drawn in a column left of the
text (read off a screenshot), over AT-SPI the log's text as it was, each entry a run of
attributes of its own, and a save with Ctrl+S that writes each entry's time before it.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import os
import shutil
import tempfile
import unittest

import pyatspi

import atspi
from desktop import wait_for
from test_accessibility import DesktopTestCase

TIMES_ADDRESS = "127.0.0.175"


class ShowTimesTest(DesktopTestCase):
    def before_program(self):
        # The log's menu is a popup, which the tree does not hold: a screen reader follows it
        # by the focus, and so does this test.
        self.focused = []

        def heard(event):
            if event.detail1:
                self.focused.append(event.source)
        pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, heard,
                        "object:state-changed:focused")

    def choose_show_times(self, log):
        """Opens the log's context menu with the mouse, moves to Show Times with the arrow
        keys as a screen reader user would, and chooses it; returns whether it was checked."""
        x, y, w, h = log.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        shown = set(self.program.windows(".*"))
        self.x.run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2),
                   "click", "3")
        # The keys once the menu's window shows: a Down that came before it would move the log's
        # caret, and no item would take the focus.
        wait_for(lambda: set(self.program.windows(".*")) - shown, "the log's menu to open")
        for _ in range(8):
            self.focused.clear()
            self.x.run("xdotool", "key", "Down")

            def item():
                atspi.pump()
                return self.focused[-1] if self.focused else None
            focused = wait_for(item, "a menu item to take the focus")
            if focused.name == "Show Times":
                # Qt 6.4's bridge calls a check item a menu item and tells no "checkable",
                # but tells "checked".
                checked = focused.getState().contains(pyatspi.STATE_CHECKED)
                self.x.run("xdotool", "key", "Return")
                return checked
        self.fail("no Show Times in the log's menu")

    def ink(self, shot, x0, x1, y0, y1):
        """Whether the screen holds anything darker than the log's light ground in the box."""
        width, _, pixels = shot
        for y in range(y0, y1):
            row = pixels[(y * width + x0) * 3:(y * width + x1) * 3]
            if min(row, default=255) < 128:
                return True
        return False

    def test_show_times_from_the_menu_draws_each_entrys_time_beside_it(self):
        peer = self.connect(TIMES_ADDRESS)
        # Each read is an entry; its text and then a line break.
        entries = [b"the first entry", b"a second entry\r\nof two lines", b"the third"]
        for entry in entries:
            peer.send(entry)
            self.wait_log_contains(entry.decode().splitlines()[0])
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")
        text = log.queryText()
        before = atspi.text(log)
        self.assertEqual(before, "".join(e.decode().replace("\r\n", "\n") + "\n" for e in entries))

        # Each entry is a run of attributes of its own, the whole of it.
        starts = [0]
        for entry in entries[:-1]:
            starts.append(starts[-1] + len(entry.decode().replace("\r\n", "\n")) + 1)
        ends = starts[1:] + [text.characterCount]
        for start, end in zip(starts, ends):
            for offset in (start, end - 1):
                _, run_start, run_end = text.getAttributeRun(offset, False)
                self.assertEqual((run_start, run_end), (start, end), offset)

        first_x, first_y, _, line_height = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)
        self.assertFalse(self.choose_show_times(log))
        wait_for(lambda: text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)[0] > first_x + 30,
                 "the text to move right of the times")
        self.x.wait_settled()
        shot = self.x.screenshot()
        if os.environ.get("CHATCLIENT_SHOTS"):
            self.x.save_screenshot(os.path.join(os.environ["CHATCLIENT_SHOTS"], "times.png"))

        # A time beside the first line of each entry, none beside the second line of the
        # second; the text as it was.
        text_x = text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)[0]
        second_line = starts[1] + len("a second entry\n")
        for offset, drawn in ((starts[0], True), (starts[1], True), (second_line, False),
                              (starts[2], True)):
            _, y, _, h = text.getCharacterExtents(offset, pyatspi.DESKTOP_COORDS)
            self.assertEqual(self.ink(shot, first_x - 2, text_x - 10, y, y + h), drawn, offset)
        self.assertEqual(atspi.text(log), before)
        _, run_start, run_end = text.getAttributeRun(starts[1], False)
        self.assertEqual((run_start, run_end), (starts[1], ends[1]))

        # Saved while the times show: each entry's first line after its time, the rest as it is.
        folder = tempfile.mkdtemp(prefix="chatclient-times-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, "with times.txt")
        self.keys("ctrl+s")
        dialog = self.program.wait_for_window("Save Log As")
        self.x.type(dialog, path)
        self.x.keys(dialog, "Return")
        wait_for(lambda: os.path.exists(path), f"{path} to be saved")
        with open(path, encoding="utf-8") as saved:
            self.assertRegex(saved.read(), r"\A\[\d\d:\d\d:\d\d\] the first entry\n"
                             r"\[\d\d:\d\d:\d\d\] a second entry\nof two lines\n"
                             r"\[\d\d:\d\d:\d\d\] the third\n\Z")

        # The item is checked now; unchecked again, the times go.
        self.assertTrue(self.choose_show_times(log))
        wait_for(lambda: text.getCharacterExtents(0, pyatspi.DESKTOP_COORDS)[0] == first_x,
                 "the text back in its place")


if __name__ == "__main__":
    unittest.main()
