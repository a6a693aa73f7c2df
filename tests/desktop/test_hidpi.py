# SPDX-License-Identifier: MIT
"""The window at scale factors 1 and 2 (QT_SCALE_FACTOR), measured in device pixels on a
screenshot of the real program under Xvfb: every control keeps its designed place and size
times the scale, and the address box's label is not clipped.

Each window edge is found by walking from a point of plain background towards the control until
the colour changes, so the check holds whatever the style draws inside the controls; an edge may
lie one device pixel inside, where the style draws a frame's outer line. The
screenshots are saved as window-<scale>x.png in the working folder.

CHATCLIENT_EXE names the program; WINDOW_GEOMETRY_EXE the tool that prints where the window
puts its controls."""

import json
import os
import subprocess
import unittest

from desktop import Peer, Program, XServer, chat_in_window

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "chatclient")
PEER_ADDRESS = "127.0.0.133"


def window_design():
    """The client area's size and each control's place in it at 96 ppi (left, top, width,
    height), as the window builds them from its description."""
    out = subprocess.run([os.environ["WINDOW_GEOMETRY_EXE"]], check=True, capture_output=True,
                         text=True, timeout=30).stdout
    design = json.loads(out)
    return tuple(design["client"]), {name: tuple(g) for name, g in design["controls"].items()}


CLIENT_SIZE, DESIGN = window_design()

# (control, edge, start point in the client area, direction): walking from the start point in
# the direction, the first pixel of another colour is the control's edge. Each start point lies
# on background (or, for the address box, inside the group box's frame) at any scale.
PROBES = [
    ("Memo1", "left", (40, 180), (1, 0)),
    ("Memo1", "right", (620, 180), (-1, 0)),
    ("Memo1", "top", (400, 72), (0, 1)),
    ("Panel1", "left", (40, 292), (1, 0)),
    ("Panel1", "right", (620, 292), (-1, 0)),
    ("Memo2", "left", (40, 308), (1, 0)),
    ("Memo2", "bottom", (300, 334), (0, -1)),
    ("Button1", "right", (620, 308), (-1, 0)),
    ("Button1", "bottom", (530, 334), (0, -1)),
    ("GroupBox1", "left", (40, 50), (1, 0)),
    ("GroupBox1", "right", (620, 50), (-1, 0)),
    ("GroupBox1", "bottom", (300, 74), (0, -1)),
    ("Edit1", "left", (262, 42), (1, 0)),
    ("Edit1", "right", (420, 42), (-1, 0)),
    ("Edit1", "top", (330, 22), (0, 1)),
    ("StatusBar1", "top", (400, 334), (0, 1)),
]


def expected_edge(name, edge, scale):
    """The device-pixel coordinate of the first pixel inside the control's edge."""
    left, top, width, height = DESIGN[name]
    return {"left": left * scale, "top": top * scale,
            "right": (left + width) * scale - 1, "bottom": (top + height) * scale - 1}[edge]


class Screen:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i:i + 3]

    def walk(self, x, y, dx, dy, limit):
        """The first point from (x, y) on whose colour differs from (x, y)'s, or None."""
        start = self.pixel(x, y)
        for _ in range(limit):
            x, y = x + dx, y + dy
            if not (0 <= x < self.width and 0 <= y < self.height):
                return None
            if self.pixel(x, y) != start:
                return x, y
        return None


class HighDpiTest(unittest.TestCase):
    def shoot(self, scale):
        """Starts the program at `scale` with a short chat in its log; returns the screen and
        the client area's origin in device pixels."""
        x = XServer(1800, 1200)
        self.addCleanup(x.close)
        peer = Peer(PEER_ADDRESS)
        self.addCleanup(peer.close)
        program = Program(x, EXECUTABLE, QT_SCALE_FACTOR=str(scale))
        self.addCleanup(program.close)

        chat_in_window(x, program, peer, PEER_ADDRESS)

        wx, wy, ww, wh = program.geometry()
        self.assertEqual(ww, CLIENT_SIZE[0] * scale, "window width")
        # The menu bar sits above the client area; the client area is the designed height.
        self.assertEqual(wh % scale, 0)
        menu_height = wh - CLIENT_SIZE[1] * scale
        self.assertGreater(menu_height, 0)
        # Wait for the last message to be drawn, then take the picture that is checked. The
        # status bar, whose clock ticks, is left out of the wait.
        status_bar_top = wy + menu_height + DESIGN["StatusBar1"][1] * scale
        x.wait_settled(above=status_bar_top)
        screen = Screen(*x.screenshot())
        x.save_screenshot(f"window-{scale}x.png", (wx, wy, ww, wh))
        return screen, (wx, wy + menu_height)

    def check_scale(self, scale):
        screen, (ox, oy) = self.shoot(scale)
        background = screen.pixel(ox + 40 * scale, oy + 200 * scale)
        # The menu bar ends where the client area's background begins.
        self.assertNotEqual(screen.pixel(ox + 620 * scale, oy - 1), background, "menu bar")
        self.assertEqual(screen.pixel(ox + 620 * scale, oy), background, "client area top")

        for name, edge, (sx, sy), (dx, dy) in PROBES:
            with self.subTest(control=name, edge=edge):
                found = screen.walk(ox + sx * scale, oy + sy * scale, dx, dy, 400 * scale)
                self.assertIsNotNone(found)
                measured = found[0] - ox if dx else found[1] - oy
                # A style may draw a frame's outer line a device pixel inside the control.
                self.assertLessEqual(abs(measured - expected_edge(name, edge, scale)), 1,
                                     f"measured {measured}")

        # The label's text (black on a light ground) ends before the label does: its last
        # columns and rows are clear.
        left, top, width, height = (v * scale for v in DESIGN["Label1"])
        ink = [(x, y) for x in range(left, left + width) for y in range(top, top + height)
               if sum(screen.pixel(ox + x, oy + y)) < 3 * 128]
        self.assertTrue(ink, "the label's text is drawn")
        self.assertLess(max(x for x, _ in ink), left + width - scale, "label clipped at the right")
        self.assertLess(max(y for _, y in ink), top + height - 1, "label clipped at the bottom")
        self.assertGreater(min(y for _, y in ink), top, "label clipped at the top")

    def test_designed_geometry_at_1x(self):
        self.check_scale(1)

    def test_designed_geometry_times_two_at_2x(self):
        self.check_scale(2)

    def test_the_window_stays_on_its_screen(self):
        # At scale 2 the window (1286 pixels wide) opened at its designed place times two,
        # 418,408, mostly off a 1280x1024 screen.
        for scale, (width, height) in ((1, (1280, 1024)), (2, (1280, 1024)), (1, (600, 400))):
            with self.subTest(scale=scale, screen=(width, height)):
                x = XServer(width, height)
                self.addCleanup(x.close)
                program = Program(x, EXECUTABLE, QT_SCALE_FACTOR=str(scale))
                self.addCleanup(program.close)
                wx, wy, ww, wh = program.geometry()
                self.assertGreaterEqual(min(wx, wy), 0)
                self.assertLessEqual(wx + ww, width)
                self.assertLessEqual(wy + wh, height)
                designed_width = CLIENT_SIZE[0] * scale
                if designed_width <= width:
                    self.assertEqual(ww, designed_width)
                if (209 + CLIENT_SIZE[0]) * scale <= width and 204 * scale + wh <= height:
                    # Where the screen holds it, the window is where it was designed to be.
                    self.assertEqual((wx, wy), (209 * scale, 204 * scale))
                program.close()
                x.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
