# SPDX-License-Identifier: MIT
"""The real program under Xvfb as a screen reader and a keyboard-only user meet it: every control
found over AT-SPI by role and name, the keyboard alone driving the menus, the tab order and the
chat log, and the window's title, class and icon as the desktop reads them with xprop.

Run under dbus-run-session (the accessibility bus is started on the session bus on demand);
CHATCLIENT_EXE names the program."""

import os
import re
import subprocess
import time
import unittest

import pyatspi
from gi.repository import Gio, GLib

import atspi
from desktop import Peer, Program, XServer, desktop_entry, source_dir, stop, wait_for

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "chatclient")
DESKTOP_FILE = os.path.join(source_dir(), "..", "..", "desktop", "chatclient.desktop")

# Loopback addresses of these tests; nothing listens on UNUSED_ADDRESS.
ECHO_ADDRESS = "127.0.0.130"
LOG_ADDRESS = "127.0.0.131"
UNUSED_ADDRESS = "127.0.0.132"
BOUNDARY_ADDRESS = "127.0.0.134"
RIVAL_ADDRESS = "127.0.0.135"
FLOOD_ADDRESS = "127.0.0.136"
WRAP_ADDRESS = "127.0.0.138"
BOUNDED_ADDRESS = "127.0.0.139"
LONG_ADDRESS = "127.0.0.148"


class DesktopTestCase(unittest.TestCase):
    # The screen's size, and what the program's environment has besides.
    screen = (1024, 768)
    program_env = {}

    def setUp(self):
        self.x = XServer(*self.screen)
        self.addCleanup(self.x.close)
        atspi.bring_up()
        self.before_program()
        self.program = Program(self.x, EXECUTABLE, **atspi.ENV, **self.program_env)
        self.addCleanup(self.program.close)
        self.app = atspi.application(self.program.proc.pid)
        self.window = self.program.window
        self.x.focus(self.window)

    def before_program(self):
        pass

    def control(self, role, name=None):
        return atspi.find(self.app, role, name)

    def focus(self, role, name):
        control = self.control(role, name)
        control.queryComponent().grabFocus()
        wait_for(lambda: atspi.has_state(control, pyatspi.STATE_FOCUSED), f"focus on {name!r}")
        return control

    def keys(self, *keys):
        self.x.keys(self.window, *keys)

    def press_without_waiting(self, accessible):
        """The accessible's first action (Press) over the accessibility bus, without waiting for
        the answer: Qt's bridge answers only when what the action opened (a modal box) ends."""
        bus = atspi.connection()
        self.addCleanup(bus.close_sync, None)
        bus.call(accessible.app.bus_name, accessible.path, "org.a11y.atspi.Action", "DoAction",
                 GLib.Variant("(i)", (0,)), None, Gio.DBusCallFlags.NONE, -1, None, None)
        bus.flush_sync(None)

    def set_address(self, address):
        self.focus(pyatspi.ROLE_TEXT, "Sever IP Address : ")
        self.keys("ctrl+a", "BackSpace")
        if address:
            self.x.type(self.window, address)
        box = self.control(pyatspi.ROLE_TEXT, "Sever IP Address : ")
        wait_for(lambda: atspi.text(box) == address, f"the address box to read {address!r}")

    def wait_log_contains(self, text):
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")
        return wait_for(lambda: text in atspi.text(log) and atspi.text(log), f"{text!r} in the log")

    def connect(self, address):
        peer = Peer(address)
        self.addCleanup(peer.close)
        self.set_address(address)
        self.keys("alt+l", "c")
        peer.wait_connected()
        return peer

    def assert_still_answering(self, peer, line):
        """The clock ticks on and what the server sends reaches the log."""
        wait_for(lambda: self.panels()[0][2], "the first clock tick")
        first = self.panels()[0][2]
        wait_for(lambda: self.panels()[0][2] != first, "the next clock tick", timeout=5)
        peer.send(line.encode() + b"\r\n")
        self.wait_log_contains(line)

    def panels(self):
        """The status bar's panels, left to right, as (x, width, text)."""
        bar = self.control(pyatspi.ROLE_STATUS_BAR)
        labels = [atspi.fresh(bar.getChildAtIndex(i)) for i in range(bar.childCount)]
        labels = [a for a in labels if a.getRole() == pyatspi.ROLE_LABEL]
        extents = [a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS) for a in labels]
        return sorted((e.x, e.width, a.name) for a, e in zip(labels, extents))


class ControlsTest(DesktopTestCase):
    def test_every_control_has_a_role_and_a_name(self):
        for role, name in [
            (pyatspi.ROLE_FRAME, "CLIENT"),
            (pyatspi.ROLE_TEXT, "Chat log"),
            (pyatspi.ROLE_TEXT, "Message"),
            (pyatspi.ROLE_TEXT, "Sever IP Address : "),
            (pyatspi.ROLE_LABEL, "Sever IP Address : "),
            (pyatspi.ROLE_PUSH_BUTTON, "Send"),
            (pyatspi.ROLE_MENU_ITEM, "File"),
            (pyatspi.ROLE_MENU_ITEM, "Exit"),
            (pyatspi.ROLE_MENU_ITEM, "Client"),
            (pyatspi.ROLE_MENU_ITEM, "Connect to Server"),
            (pyatspi.ROLE_MENU_ITEM, "Disconnect from Server"),
            (pyatspi.ROLE_MENU_ITEM, "Settings"),
            (pyatspi.ROLE_MENU_ITEM, "Chat Font"),
        ]:
            with self.subTest(role=str(role), name=name):
                self.control(role, name)

    def test_the_log_is_read_only_and_the_input_box_editable(self):
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")
        self.assertTrue(atspi.has_state(log, pyatspi.STATE_READ_ONLY))
        self.assertFalse(atspi.has_state(log, pyatspi.STATE_EDITABLE))
        self.assertTrue(atspi.has_state(log, pyatspi.STATE_FOCUSABLE))
        self.assertTrue(atspi.has_state(log, pyatspi.STATE_MULTI_LINE))
        message = self.control(pyatspi.ROLE_TEXT, "Message")
        self.assertTrue(atspi.has_state(message, pyatspi.STATE_EDITABLE))

    def test_status_bar_has_the_clock_and_the_connection_panel_left_to_right(self):
        # The clock panel is blank until the first tick, about a second after start.
        wait_for(lambda: self.panels()[0][2], "the first clock tick")
        (clock_x, clock_width, clock), (state_x, _, state) = self.panels()
        self.assertRegex(clock, r"^\d{1,2}:\d{2}")
        self.assertEqual(clock_width, 80)
        self.assertEqual(state_x, clock_x + 80)
        self.assertEqual(state, "Disconnected")

    def test_title_class_and_icon_are_what_the_desktop_entry_expects(self):
        # Qt appends the application's name to a title when a display name is set; it must not.
        self.assertEqual(self.x.xprop(self.window, "WM_NAME"), '"CLIENT"')
        self.assertEqual(self.x.xprop(self.window, "_NET_WM_NAME"), '"CLIENT"')
        wm_class = re.findall(r'"([^"]*)"', self.x.xprop(self.window, "WM_CLASS"))
        self.assertEqual(wm_class, ["chatclient", "chatclient"])
        self.assertEqual(desktop_entry(DESKTOP_FILE)["StartupWMClass"], wm_class[1])
        self.assertIn(32, icon_sizes(self.x.run("xprop", "-id", self.window, "-len",
                                                "10000000", "-notype", "32c", "_NET_WM_ICON")))


def icon_sizes(xprop_output):
    """The square sizes in a _NET_WM_ICON value: width, height, then width x height pixels."""
    values = [int(v) for v in xprop_output.split("=", 1)[1].replace("\n", " ").split(",")]
    sizes, i = [], 0
    while i + 1 < len(values):
        width, height = values[i], values[i + 1]
        if width == height:
            sizes.append(width)
        i += 2 + width * height
    return sizes


class KeyboardTest(DesktopTestCase):
    def test_tab_order_is_log_input_send_address(self):
        self.focus(pyatspi.ROLE_TEXT, "Chat log")
        order = []
        for _ in range(4):
            before = atspi.focused(self.app)
            self.keys("Tab")
            wait_for(lambda: atspi.focused(self.app) not in (None, before), "the focus to move")
            order.append(atspi.focused(self.app).name)
        self.assertEqual(order, ["Message", "Send", "Sever IP Address : ", "Chat log"])
        self.keys("shift+Tab")
        wait_for(lambda: (f := atspi.focused(self.app)) and f.name == "Sever IP Address : ",
                 "Shift+Tab to go back to the address box")

    def test_menu_access_keys_connect_send_and_disconnect(self):
        peer = Peer(ECHO_ADDRESS)
        self.addCleanup(peer.close)
        self.set_address(ECHO_ADDRESS)
        self.keys("alt+l", "c")
        peer.wait_connected()
        wait_for(lambda: self.panels()[-1][2] == f"Connected to {ECHO_ADDRESS}",
                 "the connection panel")

        self.focus(pyatspi.ROLE_TEXT, "Message")
        self.x.type(self.window, "hello there")
        self.keys("Return")
        peer.wait_received(b"hello there\r\n")
        self.wait_log_contains(">>  hello there")
        self.assertEqual(atspi.text(self.control(pyatspi.ROLE_TEXT, "Message")), "")

        peer.send(b"welcome, friend\r\n")
        self.wait_log_contains("welcome, friend")

        self.keys("alt+l", "d")
        wait_for(lambda: peer.closed, "the client to disconnect")

    def test_chat_font_dialog_opens_and_closes_from_the_keyboard(self):
        # H once the menu shows: Qt may hold a key until the accessibility bus has answered for
        # it, and then hands it to the control it was for when it came.
        self.keys("alt+s")
        item = self.control(pyatspi.ROLE_MENU_ITEM, "Chat Font")
        wait_for(lambda: atspi.has_state(item, pyatspi.STATE_SHOWING), "the Settings menu to open")
        self.keys("h")
        dialog = self.program.wait_for_window("Font")
        self.x.keys(dialog, "Escape")
        wait_for(lambda: not self.program.windows("Font"), "the font dialog to close")

    def test_exit_from_the_menu_by_keyboard_ends_the_program(self):
        self.keys("alt+f", "x")
        self.assertEqual(self.program.wait(), 0)

    def test_log_takes_focus_moves_its_caret_and_selects_and_copies_by_keyboard(self):
        peer = Peer(LOG_ADDRESS)
        self.addCleanup(peer.close)
        self.set_address(LOG_ADDRESS)
        self.keys("alt+l", "c")
        peer.wait_connected()
        peer.send(b"first line\r\nsecond line\r\n")
        self.wait_log_contains("second line")

        log = self.focus(pyatspi.ROLE_TEXT, "Chat log")
        text = log.queryText()
        self.keys("ctrl+Home")
        wait_for(lambda: text.caretOffset == 0, "the caret at the start")
        self.keys("Down")
        wait_for(lambda: text.caretOffset == len("first line\n"), "the caret on the next line")
        self.keys("ctrl+Home", "shift+End")
        wait_for(lambda: text.getNSelections() == 1, "a selection")
        self.assertEqual(tuple(text.getSelection(0)), (0, len("first line")))

        # Typing into the read-only log changes nothing.
        before = atspi.text(log)
        self.keys("z", "Delete")
        self.assertEqual(atspi.text(log), before)

        # What the keyboard copied is what a paste into the input box brings.
        self.keys("ctrl+c")
        message = self.focus(pyatspi.ROLE_TEXT, "Message")
        self.keys("ctrl+v")
        wait_for(lambda: atspi.text(message) == "first line", "the copied line in the input box")


class DialogTest(DesktopTestCase):
    def dialog_text(self, role):
        """The texts of the one window of `role` captioned with the application's title."""
        box = self.control(role, "chatclient")
        labels = atspi.descendants(box, lambda a: a.getRole() == pyatspi.ROLE_LABEL)
        return box, [a.name for a in labels]

    def test_connect_with_an_empty_address_shows_server_not_available(self):
        self.set_address("")
        self.keys("alt+l", "c")
        dialog, texts = self.dialog_text(pyatspi.ROLE_DIALOG)
        self.assertIn("Server Not Available", texts)
        self.control(pyatspi.ROLE_PUSH_BUTTON, "OK")
        window = self.program.wait_for_window("chatclient")
        self.assertEqual(self.x.xprop(window, "_NET_WM_NAME"), '"chatclient"')

        self.x.keys(window, "Return")
        wait_for(lambda: not self.program.windows("chatclient"), "the dialog to close")

    def test_refused_connection_shows_the_error_box_with_the_application_title(self):
        self.set_address(UNUSED_ADDRESS)
        self.keys("alt+l", "c")
        _, texts = self.dialog_text(pyatspi.ROLE_ALERT)
        self.assertIn("Asynchronous socket error 10061.", texts)
        window = self.program.wait_for_window("chatclient")
        self.x.keys(window, "Return")
        wait_for(lambda: not self.program.windows("chatclient"), "the error box to close")


BOUNDARIES = {
    "character": pyatspi.TEXT_BOUNDARY_CHAR,
    "word start": pyatspi.TEXT_BOUNDARY_WORD_START,
    "word end": pyatspi.TEXT_BOUNDARY_WORD_END,
    "sentence start": pyatspi.TEXT_BOUNDARY_SENTENCE_START,
    "sentence end": pyatspi.TEXT_BOUNDARY_SENTENCE_END,
    "line start": pyatspi.TEXT_BOUNDARY_LINE_START,
    "line end": pyatspi.TEXT_BOUNDARY_LINE_END,
}


class BoundaryTest(DesktopTestCase):
    """A screen reader's boundary queries (GetTextAtOffset and its neighbours) at every offset:
    Qt's default answer looped forever for some of them (the log's first word, a sentence or an
    address at its end), which stopped the program for good."""

    def query_everything(self, name):
        control = self.control(pyatspi.ROLE_TEXT, name)
        text = control.queryText()
        count = text.characterCount
        offsets = sorted({0, 1, count // 2, max(0, count - 1), count, count + 1}) + [-1, -2, -7,
                                                                                 2**31 - 1]
        for boundary_name, boundary in BOUNDARIES.items():
            for which, ask in (("before", text.getTextBeforeOffset),
                               ("at", text.getTextAtOffset),
                               ("after", text.getTextAfterOffset)):
                for offset in offsets:
                    what = f"the {boundary_name} {which} {offset} of {name!r} ({count} characters)"
                    started = time.monotonic()
                    try:
                        content, start, end = ask(offset, boundary)
                    except GLib.Error as e:
                        self.fail(f"{what}: {e.message}")
                    self.assertLess(time.monotonic() - started, 1.0, what)
                    if (start, end) != (-1, -1):
                        self.assertTrue(0 <= start <= end <= count, f"{what}: {start}, {end}")
                        self.assertEqual(content, text.getText(start, end), what)

    def test_every_text_control_answers_every_boundary_at_every_offset(self):
        # Empty first, then with text.
        self.set_address("")
        for name in ("Chat log", "Message", "Sever IP Address : "):
            self.query_everything(name)

        peer = self.connect(BOUNDARY_ADDRESS)
        peer.send(b">> quoted. A second sentence\r\nand a line of its own\r\n")
        self.wait_log_contains("a line of its own")
        self.focus(pyatspi.ROLE_TEXT, "Message")
        self.x.type(self.window, "Hi. How are you")
        message = self.control(pyatspi.ROLE_TEXT, "Message")
        wait_for(lambda: atspi.text(message) == "Hi. How are you", "the typed message")
        for name in ("Chat log", "Message", "Sever IP Address : "):
            self.query_everything(name)

        self.assert_still_answering(peer, "still here")

    def test_a_line_of_the_log_is_the_wrapped_line_the_caret_moves_to(self):
        # A line was a whole paragraph (up to 4 KiB of it) while arrow-down moved the caret by
        # the lines on screen: each arrow-down read the paragraph again.
        peer = self.connect(WRAP_ADDRESS)
        paragraph = " ".join(f"word{i}" for i in range(120))
        peer.send(paragraph.encode() + b"\r\n")
        self.wait_log_contains("word119")
        text = self.focus(pyatspi.ROLE_TEXT, "Chat log").queryText()
        line_start = pyatspi.TEXT_BOUNDARY_LINE_START
        self.keys("ctrl+Home")
        wait_for(lambda: text.caretOffset == 0, "the caret at the start")
        first = text.getTextAtOffset(0, line_start)
        self.keys("Down")
        wait_for(lambda: text.caretOffset != 0, "the caret on the second line")
        caret = text.caretOffset
        line, start, end = text.getTextAtOffset(caret, line_start)
        self.assertEqual(first[2], start, (first, line))
        self.assertTrue(start <= caret < end, (caret, line, start, end))
        self.assertEqual(paragraph[start:end], line)
        self.assertLess(end - start, len(paragraph) / 3, line)
        self.assertEqual(tuple(text.getTextBeforeOffset(caret, line_start)), tuple(first))
        self.assertEqual(tuple(text.getTextAfterOffset(0, line_start)), (line, start, end))
        # Its characters stand on one row of the screen.
        rows = {text.getCharacterExtents(i, pyatspi.DESKTOP_COORDS)[1]
                for i in range(start, start + len(line.rstrip()))}
        self.assertEqual(len(rows), 1, line)

    def test_the_log_tells_its_font_and_colours(self):
        peer = self.connect(BOUNDARY_ADDRESS)
        peer.send(b"some text\r\n")
        self.wait_log_contains("some text")
        text = self.control(pyatspi.ROLE_TEXT, "Chat log").queryText()
        attributes, start, end = text.getAttributeRun(3, False)
        attributes = dict(pair.split(":", 1) for pair in attributes)
        self.assertEqual((start, end), (0, text.characterCount))
        # The window's chat font: Verdana, 12 pixels (9 points), bold; the palette's colours.
        self.assertEqual({k: attributes.get(k) for k in ("family-name", "size", "weight", "style",
                                                         "underline")},
                         {"family-name": '"Verdana"', "size": "9", "weight": "700",
                          "style": "normal", "underline": "none"})
        for colour in ("fg-color", "bg-color"):
            self.assertRegex(attributes.get(colour, ""), r"^\d+,\d+,\d+$")


# Every method of AT-SPI's text interface, with arguments a caller may send.
TEXT_CALLS = [
    ("GetBoundedRanges", "(iiiiuuu)", (0, 0, 4000, 4000, pyatspi.DESKTOP_COORDS, 0, 0)),
    ("GetText", "(ii)", (0, -1)),
    ("GetTextAtOffset", "(iu)", (1, pyatspi.TEXT_BOUNDARY_WORD_START)),
    ("GetTextBeforeOffset", "(iu)", (1, pyatspi.TEXT_BOUNDARY_LINE_START)),
    ("GetTextAfterOffset", "(iu)", (1, pyatspi.TEXT_BOUNDARY_SENTENCE_START)),
    ("GetStringAtOffset", "(iu)", (1, 1)),
    ("GetCharacterAtOffset", "(i)", (1,)),
    ("GetCharacterExtents", "(iu)", (1, pyatspi.DESKTOP_COORDS)),
    ("GetRangeExtents", "(iiu)", (0, 3, pyatspi.WINDOW_COORDS)),
    ("GetOffsetAtPoint", "(iiu)", (400, 300, pyatspi.DESKTOP_COORDS)),
    ("GetAttributeRun", "(ib)", (1, True)),
    ("GetAttributes", "(i)", (1,)),
    ("GetAttributeValue", "(is)", (1, "family-name")),
    ("GetDefaultAttributes", "()", None),
    ("GetDefaultAttributeSet", "()", None),
    ("GetNSelections", "()", None),
    ("GetSelection", "(i)", (0,)),
    ("AddSelection", "(ii)", (0, 1)),
    ("SetSelection", "(iii)", (0, 0, 2)),
    ("RemoveSelection", "(i)", (0,)),
    ("SetCaretOffset", "(i)", (0,)),
    ("ScrollSubstringTo", "(iiu)", (0, 1, 0)),
    ("ScrollSubstringToPoint", "(iiuii)", (0, 1, pyatspi.WINDOW_COORDS, 0, 0)),
]


def accessibility_bus(pid):
    """A connection of this test's own to the accessibility bus, and the name there of the
    process `pid`."""
    bus = atspi.connection()

    def call(method, signature, args):
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", method, GLib.Variant(signature, args), None,
                             0, 5000, None).unpack()[0]
    for name in call("ListNames", "()", ()):
        if name.startswith(":"):
            try:
                if call("GetConnectionUnixProcessID", "(s)", (name,)) == pid:
                    return bus, name
            except GLib.Error:
                pass
    raise AssertionError(f"process {pid} is not on the accessibility bus")


class TextCallTest(DesktopTestCase):
    def test_every_text_call_answers_at_once(self):
        # GetBoundedRanges never answered: Qt's bridge replies with a type it never registered
        # with D-Bus, so no reply was sent and the caller waited for the bus's timeout.
        from gi.repository import Gio
        peer = self.connect(BOUNDARY_ADDRESS)
        peer.send(b"a line of the log\r\nand another\r\n")
        self.wait_log_contains("and another")
        bus, name = accessibility_bus(self.program.proc.pid)
        for control in ("Chat log", "Message", "Sever IP Address : "):
            path = self.control(pyatspi.ROLE_TEXT, control).path
            for method, signature, args in TEXT_CALLS:
                with self.subTest(control=control, method=method):
                    started = time.monotonic()
                    try:
                        bus.call_sync(name, path, "org.a11y.atspi.Text", method,
                                      GLib.Variant(signature, args) if args else None, None,
                                      Gio.DBusCallFlags.NONE, 3000, None)
                    except GLib.Error as e:
                        # An error is an answer; the bus's own timeout is none.
                        self.assertFalse(e.matches(Gio.io_error_quark(), Gio.IOErrorEnum.TIMED_OUT),
                                         e.message)
                    self.assertLess(time.monotonic() - started, 2.0)
        reply = bus.call_sync(name, self.control(pyatspi.ROLE_TEXT, "Chat log").path,
                              "org.a11y.atspi.Text", "GetBoundedRanges",
                              GLib.Variant(*TEXT_CALLS[0][1:]), None, Gio.DBusCallFlags.NONE,
                              3000, None)
        self.assertEqual(reply.get_type_string(), "(a(iisv))")
        self.assert_still_answering(peer, "still here")


    def test_the_extents_of_a_long_log_are_those_of_its_characters(self):
        # GetRangeExtents took the box of every character of the range in turn: asked for the
        # whole of a 2 MB log, the program did nothing else for minutes, and the call ran out.
        peer = self.connect(LONG_ADDRESS)
        line = b"0123456789 abcdefghij klmnopqrst uvwxyz\r\n"
        lines = 50000
        peer.send(line * lines)
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")
        text = log.queryText()
        count = wait_for(lambda: text.characterCount >= lines * (len(line) - 1) and
                         text.characterCount, "the lines in the log", timeout=60)
        # The log has boxes for the characters it shows, its last lines, and none for others.
        boxes = [text.getCharacterExtents(i, pyatspi.DESKTOP_COORDS)
                 for i in range(count - 40 * len(line), count)]
        boxes = [(x, y, x + w, y + h) for x, y, w, h in boxes if w and h]
        self.assertTrue(boxes)
        left, top = min(b[0] for b in boxes), min(b[1] for b in boxes)
        right, bottom = max(b[2] for b in boxes), max(b[3] for b in boxes)
        bus, name = accessibility_bus(self.program.proc.pid)
        reply = bus.call_sync(name, log.path, "org.a11y.atspi.Text", "GetRangeExtents",
                              GLib.Variant("(iiu)", (0, -1, pyatspi.DESKTOP_COORDS)), None,
                              Gio.DBusCallFlags.NONE, -1, None)
        self.assertEqual(reply.unpack(), (left, top, right - left, bottom - top))
        self.assert_still_answering(peer, "still here")


class ScreenPixels:
    """Where AT-SPI says each thing is, in the screen's pixels, at scale factor `scale`: at
    QT_SCALE_FACTOR=2 it told every control at half its place and size (the address box at
    482,264 121x21, drawn at 963,530 242x42), and once the program's own controls were mended,
    what Qt makes by itself (the font dialog's list entries, a text box's context menu items)
    still was; a magnifier or a screen reader's click missed them. Run at 1 and at 2."""

    scale = None
    screen = (1800, 1200)

    def before_program(self):
        # A context menu is a popup, which the tree does not hold: it is followed by the focus.
        self.focused = []

        def heard(event):
            if event.detail1:
                self.focused.append(event.source)
        pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, heard,
                        "object:state-changed:focused")

    @staticmethod
    def extents(accessible, coords=pyatspi.DESKTOP_COORDS):
        e = accessible.queryComponent().getExtents(coords)
        return e.x, e.y, e.width, e.height

    def assert_inside(self, inner, outer):
        x, y, w, h = inner
        ox, oy, ow, oh = outer
        self.assertTrue(ox <= x and x + w <= ox + ow and oy <= y and y + h <= oy + oh,
                        f"{inner} is not inside {outer}")

    def assert_highlighted(self, extents):
        """The screen shows a highlight filling exactly `extents`: one colour a little inside
        each corner (left and right of where its text is drawn), another a little outside its
        top and bottom edges."""
        self.x.wait_settled()
        width, _, rgb = self.x.screenshot()

        def pixel(px, py):
            i = (py * width + px) * 3
            return rgb[i:i + 3]
        x, y, w, h = extents
        inset = 2 * self.scale + 1
        columns = (x + 1, x + w - 2)
        inside = {pixel(px, py) for px in columns for py in (y + inset, y + h - 1 - inset)}
        self.assertEqual(len(inside), 1, f"no one fill inside {extents}")
        outside = [pixel(px, py) for px in columns for py in (y - inset, y + h - 1 + inset)]
        self.assertNotIn(inside.pop(), outside, f"the fill reaches beyond {extents}")

    def test_controls_are_told_in_screen_pixels(self):
        from test_hidpi import CLIENT_SIZE, DESIGN
        scale = self.scale
        wx, wy, ww, wh = self.program.geometry()
        client_top = wy + wh - CLIENT_SIZE[1] * scale

        def extents(role, name):
            return self.extents(self.control(role, name))

        self.assertEqual(extents(pyatspi.ROLE_FRAME, "CLIENT"), (wx, wy, ww, wh))
        for role, name, control in ((pyatspi.ROLE_TEXT, "Chat log", "Memo1"),
                                    (pyatspi.ROLE_TEXT, "Message", "Memo2"),
                                    (pyatspi.ROLE_PUSH_BUTTON, "Send", "Button1"),
                                    (pyatspi.ROLE_TEXT, "Sever IP Address : ", "Edit1"),
                                    (pyatspi.ROLE_LABEL, "Sever IP Address : ", "Label1")):
            with self.subTest(control=name, role=str(role)):
                left, top, width, height = DESIGN[control]
                placed = (wx + left * scale, client_top + top * scale, width * scale,
                          height * scale)
                self.assertEqual(extents(role, name), placed)
                # In the window's coordinates: from the window's top left corner.
                self.assertEqual(self.extents(self.control(role, name), pyatspi.WINDOW_COORDS),
                                 (placed[0] - wx, placed[1] - wy) + placed[2:])

        # The menu bar's items, in the menu bar.
        bar = extents(pyatspi.ROLE_MENU_BAR, None)
        self.assertEqual(bar[:3], (wx, wy, ww))
        for name in ("File", "Client", "Settings"):
            with self.subTest(menu=name):
                item = extents(pyatspi.ROLE_MENU_ITEM, name)
                self.assert_inside(item, bar)
                self.assertGreaterEqual(item[3], bar[3] - 4 * scale)

        # The address box's characters, and the point a click would ask about.
        address = self.control(pyatspi.ROLE_TEXT, "Sever IP Address : ").queryText()
        box = extents(pyatspi.ROLE_TEXT, "Sever IP Address : ")
        cx, cy, cw, ch = address.getCharacterExtents(3, pyatspi.DESKTOP_COORDS)
        self.assert_inside((cx, cy, cw, ch), box)
        self.assertGreaterEqual(ch, 10 * scale)
        self.assertEqual(address.getOffsetAtPoint(cx + cw // 2, cy + ch // 2,
                                                  pyatspi.DESKTOP_COORDS), 3)
        frame = self.control(pyatspi.ROLE_FRAME, "CLIENT").queryComponent()
        log = extents(pyatspi.ROLE_TEXT, "Chat log")
        hit = frame.getAccessibleAtPoint(log[0] + log[2] // 2, log[1] + log[3] // 2,
                                         pyatspi.DESKTOP_COORDS)
        self.assertIsNotNone(hit)
        self.assert_inside((log[0] + log[2] // 2, log[1] + log[3] // 2, 1, 1),
                           self.extents(atspi.fresh(hit)))
        self.assert_inside(self.extents(atspi.fresh(hit)), log)

    def test_the_font_dialogs_list_entries_are_told_where_they_are_drawn(self):
        self.press_without_waiting(self.control(pyatspi.ROLE_MENU_ITEM, "Chat Font"))
        window = self.program.wait_for_window("Font")
        dialog = self.control(pyatspi.ROLE_DIALOG, "Font")
        self.assertEqual(self.extents(dialog), self.program.geometry(window))
        for label in ("Font:", "Font style:"):
            with self.subTest(list=label):
                entries = atspi.find(dialog, pyatspi.ROLE_LIST, label)
                chosen = wait_for(lambda: next(
                    (e for e in (entries.getChildAtIndex(i) for i in range(entries.childCount))
                     if e.getState().contains(pyatspi.STATE_SELECTED)), None), "a chosen entry")
                self.assert_inside(self.extents(chosen), self.extents(entries))
                self.assert_highlighted(self.extents(chosen))
        self.x.keys(window, "Escape")

    def test_a_text_boxs_context_menu_items_are_told_where_they_are_drawn(self):
        self.set_address("127.0.0.1")
        x, y, w, h = self.extents(self.control(pyatspi.ROLE_TEXT, "Sever IP Address : "))
        shown = set(self.program.windows(".*"))
        self.x.run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click",
                   "3")
        opened = wait_for(lambda: set(self.program.windows(".*")) - shown, "the menu to open")
        menu = self.program.geometry(opened.pop())
        self.focused.clear()
        self.x.run("xdotool", "key", "Down")

        def item():
            atspi.pump()
            return next((a for a in reversed(self.focused)
                         if a.getRole() == pyatspi.ROLE_MENU_ITEM), None)
        first = wait_for(item, "a menu item to take the focus")
        self.assert_inside(self.extents(first), menu)
        self.assert_highlighted(self.extents(first))
        self.x.run("xdotool", "key", "Escape")

    def test_bounded_ranges_are_the_text_inside_the_box(self):
        # GetBoundedRanges never answered, and then answered with no ranges at all.
        peer = self.connect(BOUNDED_ADDRESS)
        peer.send(b"alpha one\r\nbravo two\r\ncharlie three\r\n")
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")
        content = wait_for(lambda: "three" in (t := atspi.text(log)) and t, "the lines")
        text = log.queryText()
        boxes = [tuple(text.getCharacterExtents(i, pyatspi.DESKTOP_COORDS))
                 for i in range(len(content))]
        lines = []
        for line in content.splitlines(keepends=True):
            start = lines[-1][1] if lines else 0
            lines.append((start, start + len(line)))
        word = content.index("two")

        def middle(i):
            return boxes[i][0] + boxes[i][2] // 2
        # "two", from the middle of its first letter to the middle of its last, half the line
        # tall: each clip type cuts off the letters the edges it names cross.
        x0, x1 = middle(word), middle(word + 2)
        _, top, _, height = boxes[word]
        across_two = (x0, top + height // 4, x1 - x0, height // 2)
        lx, ly, lw, lh = self.extents(log)
        wx, wy, _, _ = self.extents(self.control(pyatspi.ROLE_FRAME, "CLIENT"))
        last = boxes[-1]
        cases = [
            ("the whole log", (lx, ly, lw, lh), pyatspi.DESKTOP_COORDS, (0, 0), lines),
            ("two letters' middles, no clip", across_two, pyatspi.DESKTOP_COORDS, (0, 0),
             [(word, word + 3)]),
            ("clipped at both", across_two, pyatspi.DESKTOP_COORDS, (3, 0), [(word + 1, word + 2)]),
            ("clipped at the left", across_two, pyatspi.DESKTOP_COORDS, (1, 0),
             [(word + 1, word + 3)]),
            ("clipped at the right", across_two, pyatspi.DESKTOP_COORDS, (2, 0),
             [(word, word + 2)]),
            ("in the window's coordinates", (x0 - wx, across_two[1] - wy) + across_two[2:],
             pyatspi.WINDOW_COORDS, (0, 0), [(word, word + 3)]),
            ("two whole lines, clipped at top and bottom",
             (lx, boxes[lines[1][0]][1], lw, boxes[lines[2][0]][1] + boxes[lines[2][0]][3]
              - boxes[lines[1][0]][1]), pyatspi.DESKTOP_COORDS, (0, 3), lines[1:3]),
            ("below the text", (lx, last[1] + last[3] + 2, lw, ly + lh - last[1] - last[3] - 4),
             pyatspi.DESKTOP_COORDS, (0, 0), []),
        ]
        bus, name = accessibility_bus(self.program.proc.pid)
        for what, box, coords, (x_clip, y_clip), expected in cases:
            with self.subTest(what):
                reply = bus.call_sync(name, log.path, "org.a11y.atspi.Text", "GetBoundedRanges",
                                      GLib.Variant("(iiiiuuu)", box + (coords, x_clip, y_clip)),
                                      None, Gio.DBusCallFlags.NONE, 3000, None)
                (ranges,) = reply.unpack()
                self.assertEqual([(start, end, t) for start, end, t, _ in ranges],
                                 [(start, end, content[start:end]) for start, end in expected])


class ScreenPixelsAtScale1(ScreenPixels, DesktopTestCase):
    scale = 1
    program_env = {"QT_SCALE_FACTOR": "1"}


class ScreenPixelsAtScale2(ScreenPixels, DesktopTestCase):
    scale = 2
    program_env = {"QT_SCALE_FACTOR": "2"}


class InsertEventTest(DesktopTestCase):
    def before_program(self):
        self.inserted = []

        def heard(event):
            self.inserted.append((event.source.name, event.detail1, event.any_data))
        pyatspi.Registry.registerEventListener(heard, "object:text-changed:insert")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, heard,
                        "object:text-changed:insert")

    def test_new_text_is_told_once_a_frame_in_order(self):
        # Each entry had an insert event of its own, and Qt's bridge sends each as a bus message:
        # a screen reader listening made every small read cost some fifteen times as much.
        peer = self.connect(FLOOD_ADDRESS)
        lines = [f"line {i:03}" for i in range(200)]
        started = time.monotonic()
        for line in lines:
            # Each its own read.
            peer.send(line.encode() + b"\r\n")
            time.sleep(0.001)
        self.wait_log_contains(lines[-1])
        # The log's frames are 16 ms apart (15 at the least, for the timers' rounding to
        # milliseconds): the most there were while the lines came in, and in the frame after the
        # last, however slowly a busy machine sent them.
        frames = (time.monotonic() - started) / 0.015 + 2
        log = self.control(pyatspi.ROLE_TEXT, "Chat log")

        def log_events():
            atspi.pump()
            return [(offset, text) for name, offset, text in self.inserted if name == "Chat log"]
        # What the events told, in order, is the log's text.
        wait_for(lambda: "".join(text for _, text in log_events()) == atspi.text(log),
                 "insert events of the whole log")
        inserted = log_events()
        self.assertEqual(inserted[0][0], 0)
        # Each event starts where the one before ended.
        for (offset, text), (next_offset, _) in zip(inserted, inserted[1:]):
            self.assertEqual(next_offset, offset + len(text))
        # One event a frame at most: an event for each entry would be one for each line.
        self.assertLessEqual(len(inserted), min(frames, len(lines) - 1), inserted[:10])


class RivalSession:
    """A second accessibility session of this user at the same time, started with the same
    environment (a second run of these tests, say): its own session bus and bus launcher."""

    def __init__(self):
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                    stdout=subprocess.PIPE, text=True)
        address = self.bus.stdout.readline().strip()
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
        self.launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher"], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def bus_started():
            # The launcher starts its accessibility bus on the first request for its address.
            return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                   "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env,
                                  capture_output=True).returncode == 0
        wait_for(bus_started, "the rival session's accessibility bus")

    def close(self):
        stop(self.launcher)
        stop(self.bus)
        self.bus.stdout.close()


class RivalSessionTest(DesktopTestCase):
    def before_program(self):
        rival = RivalSession()
        self.addCleanup(rival.close)

    def test_the_program_joins_this_sessions_bus_while_another_session_runs(self):
        # setUp has found the program on this session's bus; it chats there too.
        peer = self.connect(RIVAL_ADDRESS)
        peer.send(b"over the right bus\r\n")
        self.wait_log_contains("over the right bus")


if __name__ == "__main__":
    unittest.main(verbosity=2)
