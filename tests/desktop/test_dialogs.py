# SPDX-License-Identifier: MIT
"""The real program's dialogs and boxes as their users meet them: the Chat Font dialog driven
from the keyboard and read back over AT-SPI and through Orca under Xvfb; the boxes' captions and
texts on screenshots under weston, where Qt draws the title bars itself; and the window under a
right-to-left language, on screenshots under Xvfb.

Run under dbus-run-session; CHATCLIENT_EXE names the program."""

import os
import subprocess
import threading
import time
import unittest

import pyatspi
from gi.repository import GLib

import atspi
from desktop import Peer, Program, Weston, XServer, read_image, stop, wait_for
from test_accessibility import DesktopTestCase

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "chatclient")
FONT_ADDRESS = "127.0.0.210"
FULL_DISK_ADDRESS = "127.0.0.211"


def font_attributes(log):
    """The log's font as assistive technology reads it at its first character."""
    attributes, _, _ = log.queryText().getAttributeRun(0, False)
    attributes = dict(pair.split(":", 1) for pair in attributes)
    return {k: attributes.get(k) for k in ("family-name", "size", "weight", "style", "underline",
                                           "fg-color")}


class FontDialogTest(DesktopTestCase):
    def open_dialog(self):
        # From the menu item's action rather than Alt+S, H: with the accessibility bus on, Qt
        # holds each key until the bus's registry has answered for it (100 ms at most) and then
        # hands it to the control that was to get it when it came, so on a busy machine an H
        # that came before the menu opened can go to the input box, and the Font window never
        # comes. The keys themselves are tested in test_accessibility.
        self.press_without_waiting(self.control(pyatspi.ROLE_MENU_ITEM, "Chat Font"))
        window = self.program.wait_for_window("Font")
        return window, self.control(pyatspi.ROLE_DIALOG, "Font")

    def wait_closed(self):
        wait_for(lambda: not self.program.windows("Font"), "the font dialog to close")

    def size_box(self, dialog):
        """The size box's text: the one combo box that can be typed into."""
        (text,) = atspi.descendants(dialog, lambda a: a.getRole() == pyatspi.ROLE_TEXT
                                    and a.parent.getRole() == pyatspi.ROLE_COMBO_BOX)
        return text

    def test_the_dialog_opens_on_the_logs_font_and_only_ok_changes_it(self):
        # Cancel gave the log the dialog's own font: the first Cancel turned Verdana 9 point bold
        # into MS Sans Serif 8 point regular.
        peer = self.connect(FONT_ADDRESS)
        peer.send(b"some text\r\n")
        self.wait_log_contains("some text")
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")
        before = font_attributes(log)
        self.assertEqual((before["family-name"], before["size"], before["weight"]),
                         ('"Verdana"', "9", "700"))

        for close in ("Escape", "Cancel"):
            with self.subTest(close=close):
                window, dialog = self.open_dialog()
                # The dialog shows the log's font.
                face = atspi.find(dialog, pyatspi.ROLE_TEXT, "Font:")
                wait_for(lambda: atspi.text(face) == "Verdana", "the log's face in the face box")
                self.assertEqual(atspi.text(self.size_box(dialog)), "9")
                # A style and a face chosen, then the dialog closed without OK.
                self.x.keys(window, "alt+y", "Home")
                self.x.keys(window, "alt+f", "ctrl+a")
                self.x.type(window, "DejaVu Sans Mono")
                wait_for(lambda: atspi.text(face) == "DejaVu Sans Mono", "the typed face")
                if close == "Escape":
                    self.x.keys(window, "Escape")
                else:
                    button = atspi.find(dialog, pyatspi.ROLE_PUSH_BUTTON, "Cancel")
                    self.assertTrue(button.queryAction().doAction(0))
                self.wait_closed()
                self.assertEqual(font_attributes(log), before)

        # OK applies what the dialog shows: the style chosen, the rest as the log had it.
        window, dialog = self.open_dialog()
        self.x.keys(window, "alt+y", "Home", "Return")
        self.wait_closed()
        wait_for(lambda: font_attributes(log) == dict(before, weight="400"), "regular Verdana")

    def test_lists_sizes_and_ok_tell_a_screen_reader_what_they_are(self):
        # The lists were "List with 37 items." with no name and no current item; Down from 8 in
        # the size box gave 7; a typed 1 became 10; OK was disabled with no word why.
        self.orca = atspi.Orca(self.x)
        self.addCleanup(self.orca.close)
        window, dialog = self.open_dialog()
        self.orca.wait_said(lambda s: s.startswith("Font dialog"), "Orca to speak the dialog")

        for label, current in (("Font:", "Verdana"), ("Font style:", "Bold")):
            with self.subTest(list=label):
                since = len(self.orca.spoken())
                self.x.keys(window, "Tab")

                def named():
                    # Orca 43 says the name alone, Orca 48 the name and the role in one
                    # utterance. The utterance after it.
                    spoken = self.orca.spoken()
                    return next((i + 1 for i in range(since, len(spoken))
                                 if spoken[i] == label or spoken[i].startswith(label + " ")),
                                None)
                after = wait_for(named, f"Orca to name the list {label!r}", timeout=60)
                wait_for(lambda: any(s.startswith(current) for s in self.orca.spoken()[after:]),
                         f"Orca to say the list's current item {current!r}", timeout=60)
                self.control(pyatspi.ROLE_LIST, label)

        # The arrows step from the size shown, the log's 9 points.
        self.x.keys(window, "Tab")
        size = self.size_box(dialog)
        wait_for(lambda: atspi.has_state(size.parent, pyatspi.STATE_FOCUSED), "the size box")
        for key, shown in (("Down", "10"), ("Up", "9"), ("Up", "8")):
            self.x.keys(window, key)
            wait_for(lambda: atspi.text(size) == shown, f"{key} to show {shown}")
        # A size typed is the size typed.
        self.x.keys(window, "ctrl+a")
        self.x.type(window, "1")
        wait_for(lambda: atspi.text(size) == "1", "the typed size")
        time.sleep(0.5)
        self.assertEqual(atspi.text(size), "1")

        # A face no list entry has: OK is not offered, and the dialog says why, aloud too.
        ok = atspi.find(dialog, pyatspi.ROLE_PUSH_BUTTON, "OK")
        self.assertTrue(atspi.has_state(ok, pyatspi.STATE_SENSITIVE))
        since = len(self.orca.spoken())
        self.x.keys(window, "alt+f", "ctrl+a")
        self.x.type(window, "Zzz")
        wait_for(lambda: not atspi.has_state(ok, pyatspi.STATE_SENSITIVE), "OK to be disabled")
        reasons = atspi.descendants(dialog, lambda a: a.getRole() == pyatspi.ROLE_NOTIFICATION
                                    and a.getState().contains(pyatspi.STATE_SHOWING))
        self.assertEqual(len(reasons), 1, "a reason shown in the dialog")
        reason = reasons[0].name
        self.assertTrue(reason)
        self.assertEqual(atspi.fresh(ok).description, reason)
        wait_for(lambda: reason.removesuffix(".") in self.orca.told(since), "Orca to say why")

        # Back to a face the list has: OK again, and the reason gone.
        self.x.keys(window, "ctrl+a")
        self.x.type(window, "DejaVu Sans")
        wait_for(lambda: atspi.has_state(ok, pyatspi.STATE_SENSITIVE), "OK to be offered")
        self.assertFalse(atspi.has_state(reasons[0], pyatspi.STATE_SHOWING))
        self.x.keys(window, "Escape")
        self.wait_closed()


class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i:i + 3]

    def changes(self, other, ignore=()):
        """The points whose pixels differ from other's, but for those in the rectangles
        `ignore`."""
        points = []
        row = self.width * 3
        for y in range(self.height):
            if self.rgb[y * row:(y + 1) * row] == other.rgb[y * row:(y + 1) * row]:
                continue
            for x in range(self.width):
                if (self.pixel(x, y) != other.pixel(x, y)
                        and not any(l <= x < r and t <= y < b for l, t, r, b in ignore)):
                    points.append((x, y))
        return points

    @staticmethod
    def bounds(points):
        """The bounding box (left, top, right, bottom) of `points`, None if there are none."""
        if not points:
            return None
        xs, ys = [x for x, _ in points], [y for _, y in points]
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

    def changed(self, other, ignore=()):
        return self.bounds(self.changes(other, ignore))

    def changed_ground(self, other, ignore=()):
        """The bounding box of the changed points in the colour most of them have: a window
        shown over others, its ground, whatever else was drawn meanwhile (the log, going on)."""
        points = self.changes(other, ignore)
        if not points:
            return None
        colours = {}
        for x, y in points:
            colour = self.pixel(x, y)
            colours[colour] = colours.get(colour, 0) + 1
        ground = max(colours, key=colours.get)
        return self.bounds([(x, y) for x, y in points if self.pixel(x, y) == ground])


# The title bar Qt draws above a window on Wayland: 30 pixels tall, the caption centred on the
# window's width between its icon and its three buttons, cut where they begin.
TITLE_BAR = 30


class BoxWidthTest(unittest.TestCase):
    """The boxes under weston, at scales 1 and 2: their captions whole and centred in the title
    bar, their texts on one line. Qt's message box left its caption 50 pixels beside its text,
    which cut "chatclient" to "chatc" over "File too large."; the message dialog was little
    wider than "Server Not Available"."""

    def start(self, scale):
        self.weston = Weston(1024 * scale, 768 * scale)
        shots = [self.shot("desktop.png")]

        def desktop_drawn():
            # The same twice in a row: the desktop's background and panel are drawn.
            shots.append(self.shot("desktop.png"))
            return shots[-1].rgb == shots[-2].rgb
        wait_for(desktop_drawn, "the desktop drawn", interval=0.5)
        desktop = shots[-1]
        self.addCleanup(self.weston.close)
        atspi.bring_up()
        self.proc = subprocess.Popen(
            [EXECUTABLE], env=self.weston.env(QT_QPA_PLATFORM="wayland",
                                              QT_SCALE_FACTOR=str(scale), **atspi.ENV),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, self.proc)
        self.app = atspi.application(self.proc.pid)
        self.address = atspi.find(self.app, pyatspi.ROLE_TEXT, "Sever IP Address : ")
        # What changes on screen but the boxes: the desktop's own clock in its top panel, and
        # the window's clock panel, at the left of its status bar.
        last = [None]

        def window_drawn():
            # The same place twice in a row: the whole window, not its first frame.
            area = self.shot("window.png").changed(desktop)
            drawn = area is not None and area == last[0]
            last[0] = area
            return area if drawn else None
        window = wait_for(window_drawn, "the window drawn", interval=0.5)
        self.ignore = [(0, 0, desktop.width, 40 * scale),
                       (window[0], window[3] - 30 * scale, window[0] + 120 * scale, window[3])]

    def shot(self, name):
        path = os.path.join(self.weston.runtime_dir, name)
        return Image(*self.weston.screenshot(path))

    def connect(self, address):
        self.assertTrue(self.address.queryEditableText().setTextContents(address))
        wait_for(lambda: atspi.text(self.address) == address, "the address in its box")
        connect = atspi.find(self.app, pyatspi.ROLE_MENU_ITEM, "Connect to Server").queryAction()
        # The action answers once its handler is done, which a box holds until it closes.
        threading.Thread(target=lambda: self.try_action(connect), daemon=True).start()

    @staticmethod
    def try_action(action):
        try:
            action.doAction(0)
        except Exception:  # the box outlived the bus's timeout; what is checked is on screen
            pass

    def showing(self, text):
        """Whether a control of the program is named `text`. A box that closes while its tree is
        walked leaves a child gone (None): asked again."""
        while True:
            try:
                return bool(atspi.descendants(self.app, lambda a: a.name == text))
            except (TypeError, GLib.Error):
                time.sleep(0.1)

    def box(self, text):
        """The box showing `text`, once drawn: its place on screen, from the screenshots with
        and without it, and the screenshot with it."""
        label = atspi.find(self.app, pyatspi.ROLE_LABEL, text, timeout=20)
        self.assertTrue(label)
        time.sleep(1)  # drawn and settled
        with_box = self.shot("box.png")
        ok = atspi.find(self.app, pyatspi.ROLE_PUSH_BUTTON, "OK")
        self.assertTrue(ok.queryAction().doAction(0))
        wait_for(lambda: not self.showing(text), "the box to close")
        time.sleep(1)
        without = self.shot("after.png")
        area = with_box.changed_ground(without, self.ignore)
        self.assertIsNotNone(area, "the box on screen")
        return with_box, area

    def check_box(self, image, area, scale):
        left, top, right, bottom = area
        background = image.pixel(left + 2 * scale, top + TITLE_BAR * scale // 2)

        def ink_columns(y0, y1):
            return [x for x in range(left, right)
                    if any(image.pixel(x, y) != background for y in range(y0, y1))]

        # The caption: the run of ink columns nearest the bar's middle, letters at most a few
        # pixels apart.
        middle = (left + right) // 2
        columns = ink_columns(top + 4 * scale, top + (TITLE_BAR - 4) * scale)
        runs, run = [], []
        for x in columns:
            if run and x - run[-1] > 6 * scale:
                runs.append(run)
                run = []
            run.append(x)
        runs.append(run)
        caption = min(runs, key=lambda r: min(abs(x - middle) for x in r))
        centre = (caption[0] + caption[-1]) / 2
        self.assertLessEqual(abs(centre - middle), 4 * scale,
                             f"the caption at {caption[0]}-{caption[-1]} in a box at "
                             f"{left}-{right}: cut by the title bar's buttons")
        return caption[-1] - caption[0]

    def check_one_line(self, image, area, scale):
        """The box's text is on one line: below the title bar, the bands of rows with dark ink
        that begin where the first one does (the text's left margin, where the button below,
        centred, does not) are one."""
        left, top, right, bottom = area

        def dark(x, y):
            return max(image.pixel(x, y)) < 100
        bands, band = [], []
        for y in range(top + TITLE_BAR * scale, bottom):
            if any(dark(x, y) for x in range(left, right)):
                band.append(y)
            elif band:
                bands.append(band)
                band = []
        self.assertTrue(bands, "the text drawn")
        starts = [min(x for x in range(left, right) for y in band if dark(x, y)) for band in bands]
        lines = [start for start in starts if abs(start - starts[0]) <= 3 * scale]
        self.assertEqual(len(lines), 1, f"bands of text rows {bands} beginning at {starts}")

    def check_scale(self, scale):
        self.start(scale)

        # "Server Not Available", the message dialog.
        self.assertTrue(self.address.queryEditableText().setTextContents(""))
        wait_for(lambda: atspi.text(self.address) == "", "the address box emptied")
        self.connect("")
        image, area = self.box("Server Not Available")
        message_caption = self.check_box(image, area, scale)
        self.check_one_line(image, area, scale)

        # "File too large.", the error box: the log's file may not grow past a megabyte.
        peer = Peer(FULL_DISK_ADDRESS)
        self.addCleanup(peer.close)
        self.connect(FULL_DISK_ADDRESS)
        peer.wait_connected()
        subprocess.run(["prlimit", "--pid", str(self.proc.pid), "--fsize=1000000:"], check=True)
        # The store finds out as it writes a step of its file behind the text: text goes on
        # until the box shows.
        for _ in range(64):
            peer.send(b"x" * 1_000_000 + b"\r\n")
            if self.showing("File too large."):
                break
        image, area = self.box("File too large.")
        error_caption = self.check_box(image, area, scale)
        # The same caption, whole in both.
        self.assertLessEqual(abs(error_caption - message_caption), scale)

    def test_boxes_fit_their_captions_and_texts_at_1x(self):
        self.check_scale(1)

    def test_boxes_fit_their_captions_and_texts_at_2x(self):
        self.check_scale(2)


class RightToLeftTest(unittest.TestCase):
    def window_image(self, lang):
        """The window as drawn in a session of language `lang`, and its size."""
        x = XServer()
        self.addCleanup(x.close)
        # Fontconfig picks the faces for the session's language too (a menu bar two pixels
        # shorter under Hebrew, on some machines): the same for both, so that only what the
        # language does to the layout differs.
        program = Program(x, EXECUTABLE, LANG=lang, LC_ALL=lang, FC_LANG="en")
        self.addCleanup(program.close)
        x.wait_settled()
        wx, wy, ww, wh = program.geometry()
        width, _, rgb = x.screenshot()
        row = width * 3
        return [rgb[y * row + wx * 3:y * row + (wx + ww) * 3] for y in range(wy, wy + wh)], ww

    def test_the_window_is_left_to_right_in_a_right_to_left_language(self):
        # Under Hebrew, Qt's translation turned the layout right to left: the menu bar, the group
        # box's caption, the log's scroll bar and the send button's arrow (<--) mirrored, while
        # the controls kept their places.
        english, width = self.window_image("C.UTF-8")
        hebrew, hebrew_width = self.window_image("he_IL.UTF-8")
        self.assertEqual((len(hebrew), hebrew_width), (len(english), width))
        # The same window, but for the clock: the status bar's first 80 pixels, in its last 19
        # rows.
        clock_rows = range(len(english) - 19, len(english))
        differing = [y for y in range(len(english))
                     if (english[y] != hebrew[y] if y not in clock_rows
                         else english[y][80 * 3:] != hebrew[y][80 * 3:])]
        self.assertEqual(differing, [], "rows drawn otherwise under Hebrew")


if __name__ == "__main__":
    unittest.main(verbosity=2)
