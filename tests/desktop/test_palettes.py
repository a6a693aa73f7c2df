# SPDX-License-Identifier: MIT
"""Every text in the real window is readable under a light, a dark and a high-contrast desktop
palette: on a screenshot under Xvfb, each text reaches a contrast ratio of 4.5:1 (WCAG 2 relative
luminance) against its own background.

The palettes reach the program the way a KDE desktop gives them to every Qt program: a
kdeglobals colour scheme in XDG_CONFIG_HOME, read by Qt's own KDE platform theme, which a KDE
session selects (XDG_CURRENT_DESKTOP=KDE, KDE_SESSION_VERSION=5). The light and dark schemes are
KDE's Breeze and Breeze Dark; the high-contrast one is white on black with a yellow highlight.

In each text's area the background is its commonest colour and the text colour the pixel that
differs most from it: the core of a stroke, where antialiasing leaves the text's own colour.
The screenshots are saved as window-<palette>.png in the working folder.

CHATCLIENT_EXE names the program."""

import collections
import os
import tempfile
import unittest

from desktop import Peer, Program, XServer, chat_in_window, contrast

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "chatclient")
PEER_ADDRESS = "127.0.0.141"
CLIENT_SIZE = (643, 362)


def scheme(window, view, button, selection):
    """A kdeglobals colour scheme: (background, foreground) for each of KDE's colour sets."""
    groups = {"Window": window, "View": view, "Button": button, "Selection": selection,
              "Tooltip": window}
    lines = []
    for group, (background, foreground) in groups.items():
        lines += [f"[Colors:{group}]", f"BackgroundNormal={background}",
                  f"BackgroundAlternate={background}", f"ForegroundNormal={foreground}",
                  f"ForegroundInactive={foreground}", ""]
    return "\n".join(lines)


PALETTES = {
    "light": scheme(window=("239,240,241", "35,38,41"), view=("255,255,255", "35,38,41"),
                    button=("252,252,252", "35,38,41"), selection=("61,174,233", "255,255,255")),
    "dark": scheme(window=("49,54,59", "239,240,241"), view=("35,38,41", "239,240,241"),
                   button=("49,54,59", "239,240,241"), selection=("61,174,233", "239,240,241")),
    "high-contrast": scheme(window=("0,0,0", "255,255,255"), view=("0,0,0", "255,255,255"),
                            button=("0,0,0", "255,255,255"), selection=("255,255,0", "0,0,0")),
}

# Each text of the window and the area it lies in, in the client area at 96 ppi (left, top,
# width, height), inside the frames of its control. The menu bar lies above the client area.
TEXTS = {
    "menu bar": (0, None, 200, None),
    "group box caption": (96, 16, 120, 12),
    "address box label": (120, 36, 128, 14),
    "address box": (275, 35, 115, 15),
    "chat log": (99, 83, 420, 60),
    # The user's own line: the bar in the log's margin, where no text is drawn (the text starts
    # at 103), and the line's text on the echo's background.
    "echo mark": (97, 113, 4, 28),
    "echo line": (103, 114, 150, 12),
    "input box": (99, 299, 411, 19),
    "send button": (517, 300, 26, 19),
    "clock panel": (2, 346, 76, 13),
    "connection panel": (83, 346, 200, 13),
}


def measure(screen, left, top, width, height):
    """(background, text colour, contrast ratio, pixels of text) in an area of the screen."""
    screen_width, _, rgb = screen
    pixels = []
    for y in range(top, top + height):
        row = (y * screen_width + left) * 3
        pixels += [tuple(rgb[i:i + 3]) for i in range(row, row + width * 3, 3)]
    background = collections.Counter(pixels).most_common(1)[0][0]
    text = max(pixels, key=lambda p: contrast(p, background))
    ink = sum(1 for p in pixels if contrast(p, background) >= 2)
    return background, text, contrast(text, background), ink


class PaletteTest(unittest.TestCase):
    def shoot(self, palette):
        """The screen with the window under `palette`, a short chat in its log and a line typed
        in the input box; and the client area's origin."""
        config = tempfile.mkdtemp(prefix="chatclient-palette-")
        with open(os.path.join(config, "kdeglobals"), "w", encoding="utf-8") as f:
            f.write(PALETTES[palette])
        x = XServer()
        self.addCleanup(x.close)
        peer = Peer(PEER_ADDRESS)
        self.addCleanup(peer.close)
        program = Program(x, EXECUTABLE, XDG_CONFIG_HOME=config, XDG_CURRENT_DESKTOP="KDE",
                          KDE_SESSION_VERSION="5", QT_QPA_PLATFORMTHEME="")
        self.addCleanup(program.close)

        chat_in_window(x, program, peer, PEER_ADDRESS)
        x.wait_settled()

        wx, wy, ww, wh = program.geometry()
        x.save_screenshot(f"window-{palette}.png", (wx, wy, ww, wh))
        return x.screenshot(), (wx, wy + wh - CLIENT_SIZE[1]), wh - CLIENT_SIZE[1]

    def check(self, palette):
        screen, (ox, oy), menu_height = self.shoot(palette)
        report = []
        for name, (left, top, width, height) in TEXTS.items():
            if top is None:  # the menu bar
                top, height = -menu_height + 2, menu_height - 4
            with self.subTest(palette=palette, text=name):
                background, text, ratio, ink = measure(screen, ox + left, oy + top, width,
                                                       height)
                report.append(f"{palette:>13} {name:<18} {ratio:5.2f}:1  text {text} "
                              f"on {background}")
                self.assertGreater(ink, 10, f"no text found in the {name}'s area")
                self.assertGreaterEqual(ratio, 4.5, report[-1])
        print("\n" + "\n".join(report))

    def test_light(self):
        self.check("light")

    def test_dark(self):
        self.check("dark")

    def test_high_contrast(self):
        self.check("high-contrast")


if __name__ == "__main__":
    unittest.main(verbosity=2)
