# SPDX-License-Identifier: MIT
"""What the chat log shows of a server's text, as a user sees it and a screen reader reads it:
the real program under Xvfb, a server on loopback, screenshots of the window and the log read
back over AT-SPI (its text, its characters' places and its attribute runs).

- The user's own entries carry a mark no byte from a server can make: a server that sends
  ">>  I agree" gets the same text as the user's echo, but not the bar in the log's margin nor
  the attribute "echo:true".
- Explicit bidi formatting characters show as framed symbols and reorder nothing: with U+202E
  applied, "A", RLO, "EVIL gnp.exe", PDF, " end" was drawn "Aexe.png LIVE end".
- A paragraph that starts with a right-to-left letter reads right to left, aligned right.
- C1 controls show as framed abbreviations of their own, where they were blank boxes, alike.
- A letter with 10,000 combining marks stays on one line with the word after it, and the marks
  paint nothing over the lines above or over the log's frame.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import unittest

import pyatspi

import atspi
from desktop import contrast, luminance, wait_for
from test_accessibility import DesktopTestCase

ECHO_ADDRESS = "127.0.0.144"
BIDI_ADDRESS = "127.0.0.145"
C1_ADDRESS = "127.0.0.146"
CLUSTER_ADDRESS = "127.0.0.147"


class Screen:
    """One screenshot: pixels by screen coordinates, and crops of it."""

    def __init__(self, x):
        self.width, self.height, self.rgb = x.screenshot()

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, left, top, width, height):
        return tuple(self.pixel(x, y) for y in range(top, top + height)
                     for x in range(left, left + width))

    def ink(self, left, top, width, height):
        """The area's rows and columns that differ from its top left pixel, from the first to
        the last that does: what is drawn there, wherever it stands in the area."""
        background = self.pixel(left, top)
        rows = [y for y in range(top, top + height)
                if any(self.pixel(x, y) != background for x in range(left, left + width))]
        columns = [x for x in range(left, left + width)
                   if any(self.pixel(x, y) != background for y in range(top, top + height))]
        if not rows:
            return ()
        return (columns[-1] - columns[0] + 1,
                self.crop(columns[0], rows[0], columns[-1] - columns[0] + 1,
                          rows[-1] - rows[0] + 1))


class LogTextTest(DesktopTestCase):
    def log_text(self):
        return self.control(pyatspi.ROLE_TEXT, "Chat log").queryText()

    def settle(self):
        """Takes the focus off the log (no caret blinking in it) and waits for the last frame."""
        self.focus(pyatspi.ROLE_TEXT, "Message")
        self.x.wait_settled()

    def extents(self, text, offset):
        return tuple(text.getCharacterExtents(offset, pyatspi.DESKTOP_COORDS))

    def test_the_users_own_entry_carries_a_mark_no_server_can_send(self):
        peer = self.connect(ECHO_ADDRESS)
        words = "I agree to pay everything"
        peer.send(f">>  {words}\r\n".encode())
        self.wait_log_contains(words)
        self.focus(pyatspi.ROLE_TEXT, "Message")
        self.x.type(self.window, words)
        self.keys("Return")
        peer.wait_received(f"{words}\r\n".encode())
        content = wait_for(lambda: (t := atspi.text(self.control(pyatspi.ROLE_TEXT, "Chat log")))
                           .count(words) == 2 and t, "the echo in the log")
        # The text is the same for both: the mark is not in it.
        line = f">>  {words}"
        self.assertEqual(content, f"{line}\n\n{line}\n\n")
        received, echo = 0, len(line) + 2
        self.settle()
        text = self.log_text()

        runs = {}
        for name, offset in (("received", received), ("echo", echo)):
            attributes, start, end = text.getAttributeRun(offset + 3, False)
            runs[name] = (dict(pair.split(":", 1) for pair in attributes), start, end)
        self.assertEqual(runs["received"][1:], (0, echo))
        # The echo's run: its line, the line break after it and the empty line its Enter made.
        # Its text is in the same font and colour, on a background of its own.
        self.assertEqual(runs["echo"][1:], (echo, len(content)))
        for key in ("family-name", "size", "weight", "fg-color"):
            self.assertEqual(runs["echo"][0].get(key), runs["received"][0].get(key), key)
        self.assertNotEqual(runs["echo"][0].get("bg-color"), runs["received"][0].get("bg-color"))
        # The echo is also told by a key of its own, and each entry's run by when it arrived
        # (Qt's bridge passed on neither).
        self.assertEqual(runs["echo"][0].get("echo"), "true")
        self.assertNotIn("echo", runs["received"][0])
        for name in ("received", "echo"):
            self.assertRegex(runs[name][0].get("arrived", ""), r"^\d{8}T\d{6}\.\d{3}[+-]\d{4}$",
                             name)

        # On screen: the log's left margin, left of where the text starts, holds a bar beside
        # the user's line and nothing beside the server's; the echo's text stands on the
        # background its attribute tells.
        screen = Screen(self.x)
        ink = {}
        for name, offset in (("received", received), ("echo", echo)):
            x, y, _, height = self.extents(text, offset)
            background = screen.pixel(x - 2, y + 1)
            self.assertEqual(",".join(str(c) for c in screen.pixel(x + 60, y + height - 1)),
                             runs[name][0].get("bg-color"), name)
            margin = screen.crop(x - 5, y, 3, height)
            ink[name] = [p for p in margin if contrast(p, background) >= 4.5]
            ink[name + " ratio"] = max(contrast(p, background) for p in margin)
        self.assertEqual(ink["received"], [], "the server's line is marked")
        self.assertGreaterEqual(len(ink["echo"]), 3 * 10,
                                f"the echo has no mark (best contrast {ink['echo ratio']:.2f})")

    def test_bidi_controls_show_as_symbols_and_reorder_nothing(self):
        peer = self.connect(BIDI_ADDRESS)
        spoof = "A\u202eEVIL gnp.exe\u202c end"
        plain = "EVIL gnp.exe"
        hebrew = "\u05e9\u05dc\u05d5\u05dd world"
        peer.send(f"{spoof}\r\n{plain}\r\n{hebrew}\r\nhello \u05e2\u05d5\u05dc\u05dd\r\n"
                  .encode())
        self.wait_log_contains("hello")
        self.settle()
        text = self.log_text()
        content = atspi.text(self.control(pyatspi.ROLE_TEXT, "Chat log"))
        # The accessible text keeps the characters as they came.
        self.assertTrue(content.startswith(spoof + "\n" + plain + "\n"), repr(content))

        # "EVIL gnp.exe" reads left to right, as in the line without the override, and looks
        # the same.
        spoofed = [self.extents(text, 2 + i) for i in range(len(plain))]
        reference = [self.extents(text, len(spoof) + 1 + i) for i in range(len(plain))]
        xs = [e[0] for e in spoofed]
        self.assertEqual(xs, sorted(xs), f"drawn out of order: {xs}")
        screen = Screen(self.x)

        def drawn(extents):
            left, top = extents[0][0], extents[0][1]
            right = extents[-1][0] + extents[-1][2]
            return screen.ink(left, top, right - left, extents[0][3])
        (width, a), (reference_width, b) = drawn(spoofed), drawn(reference)
        self.assertEqual((width, len(a)), (reference_width, len(b)))
        # Alike but for antialiasing at another fraction of a pixel: reversed, most would differ.
        differing = sum(1 for p, q in zip(a, b) if abs(luminance(p) - luminance(q)) > 0.5)
        self.assertLess(differing, len(a) / 50, "the text after the override looks otherwise")

        # The override and the pop show, each as a symbol of its own, between the letters.
        symbols = []
        for offset in (1, 1 + len(plain) + 1):
            x, y, width, height = self.extents(text, offset)
            self.assertGreaterEqual(width, 10, f"the character at {offset} is {width} px wide")
            symbols.append(screen.crop(x, y, width, height))
            background = screen.pixel(x, y)
            self.assertGreater(sum(1 for p in symbols[-1] if contrast(p, background) >= 3), 20)
        self.assertNotEqual(symbols[0], symbols[1])
        self.assertLess(self.extents(text, 0)[0], self.extents(text, 1)[0])
        self.assertLess(self.extents(text, 1)[0], xs[0])

        # A paragraph whose first strong letter is Hebrew is aligned right and reads right to
        # left; one that starts in Latin letters is aligned left.
        log = self.control(pyatspi.ROLE_TEXT, "Chat log").queryComponent().getExtents(
            pyatspi.DESKTOP_COORDS)
        first = content.index(hebrew)
        shin, lamed = self.extents(text, first), self.extents(text, first + 1)
        self.assertGreater(shin[0], lamed[0], "the Hebrew letters run left to right")
        self.assertGreater(shin[0], log.x + log.width / 2, "the Hebrew line is not aligned right")
        latin = self.extents(text, content.index("hello"))
        self.assertLess(latin[0], log.x + log.width / 4, "the Latin line is not aligned left")

    def test_c1_controls_show_as_framed_abbreviations_of_their_own(self):
        peer = self.connect(C1_ADDRESS)
        controls = [chr(c) for c in range(0x80, 0xa0)]
        # Eight to a line, between letters.
        lines = ["x" + "".join(controls[i:i + 8]) + "y" for i in range(0, 32, 8)]
        peer.send(("\r\n".join(lines) + "\r\nthe end\r\n").encode())
        self.wait_log_contains("the end")
        self.settle()
        text = self.log_text()
        content = atspi.text(self.control(pyatspi.ROLE_TEXT, "Chat log"))
        self.assertTrue(content.startswith("\n".join(lines)), repr(content[:80]))
        screen = Screen(self.x)
        drawn = {}
        for i, control in enumerate(controls):
            offset = content.index(control)
            x, y, width, height = self.extents(text, offset)
            what = f"U+{ord(control):04X}"
            self.assertGreaterEqual(width, 12, f"{what} is {width} px wide")
            self.assertGreaterEqual(height, 16, f"{what} is {height} px tall")
            image = screen.crop(x, y, width, height)
            background = screen.pixel(x, y)
            self.assertGreater(sum(1 for p in image if contrast(p, background) >= 3), 30,
                               f"{what} is blank")
            same = [other for other, seen in drawn.items() if seen == image]
            self.assertEqual(same, [], f"{what} looks like {same}")
            drawn[what] = image

    def test_a_long_cluster_stays_on_its_line_and_inside_the_log(self):
        peer = self.connect(CLUSTER_ADDRESS)
        peer.send(b"the line above\r\n")
        self.wait_log_contains("the line above")
        self.settle()
        log = self.control(pyatspi.ROLE_TEXT, "Chat log").queryComponent().getExtents(
            pyatspi.DESKTOP_COORDS)
        before = Screen(self.x)

        cluster = "Z" + "\u0301" * 10000
        peer.send(f"{cluster} after\r\nthe line below\r\n".encode())
        self.wait_log_contains("the line below")
        self.x.wait_settled()
        text = self.log_text()
        content = atspi.text(self.control(pyatspi.ROLE_TEXT, "Chat log"))
        self.assertIn(cluster + " after\n", content)
        z = self.extents(text, content.index("Z"))
        after = self.extents(text, content.index(" after") + 1)
        self.assertEqual(z[1], after[1], f"Z at {z}, 'after' at {after}: on different lines")
        self.assertLess(z[0], after[0])

        # Nothing of it is drawn over the line above, nor over the log's frame beside it.
        now = Screen(self.x)
        above = self.extents(text, 0)
        band = (log.x, above[1], log.width, above[3])
        self.assertEqual(now.crop(*band), before.crop(*band), "the line above was painted over")
        frame = (log.x, log.y, 3, log.height)
        self.assertEqual(now.crop(*frame), before.crop(*frame), "the log's frame was painted over")


if __name__ == "__main__":
    unittest.main(verbosity=2)
