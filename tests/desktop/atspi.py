# SPDX-License-Identifier: MIT
"""The program as assistive technology sees it: its accessibility tree over AT-SPI. Needs a
session bus (the tests run under dbus-run-session) and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in
the program's environment, since no screen reader asks Qt to switch accessibility on."""

import atexit
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
import pyatspi  # noqa: E402

from desktop import source_dir, stop, wait_for  # noqa: E402

ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


def pump():
    """Handles the bus's pending events, so cached names and states are current."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)



def connection():
    """A connection of the caller's own to this session's accessibility bus, for calls pyatspi
    does not make as the test needs them (without waiting for the answer, say)."""
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    (address,) = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                   None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE,
                                   10000).unpack()
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


_runtime_dir = None


def _private_runtime_dir():
    """Gives the bus launcher of this session a runtime folder of its own. It puts the
    accessibility bus's socket at a fixed name there (at-spi/bus, or bus_N on display :N): two
    sessions sharing the folder share that name, the later bus takes it over, and a program that
    asks its own session for the address joins the other session's bus."""
    global _runtime_dir
    if _runtime_dir is not None:
        return
    _runtime_dir = tempfile.mkdtemp(prefix="chatclient-a11y-")
    atexit.register(shutil.rmtree, _runtime_dir, True)
    session = Gio.bus_get_sync(Gio.BusType.SESSION)
    session.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "UpdateActivationEnvironment",
                      GLib.Variant("(a{ss})", ({"XDG_RUNTIME_DIR": _runtime_dir},)),
                      None, Gio.DBusCallFlags.NONE, 10000)


def bring_up():
    """Starts this session's accessibility bus, in a runtime folder of its own, and its registry,
    and returns once the registry answers. A program started before them would find no
    accessibility bus on the session bus and would have to notice the launcher's name appear,
    and its first call to the registry would wait for the registry to start; started after
    them, it registers at once."""
    _private_runtime_dir()
    pyatspi.Registry.getDesktop(0).childCount


def _find(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid and app.childCount > 0:
                return app
        except GLib.Error:
            pass
    return None


def application(pid, timeout=15):
    """The accessible application of the process `pid`, once its window is in the tree. Waits on
    the bus: the registry announces each application it embeds (children-changed on the desktop),
    and the application announces its window."""
    context = GLib.MainContext.default()

    def woke(event):
        pass
    events = "object:children-changed"
    pyatspi.Registry.registerEventListener(woke, events)
    try:
        deadline = time.monotonic() + timeout
        while True:
            pump()
            app = _find(pid)
            if app is not None:
                return app
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for process {pid} on the accessibility "
                                     f"bus; on the bus: {applications()}")
            # Sleeps until the bus delivers something, or a tenth of a second at most.
            tick = GLib.timeout_source_new(100)
            tick.set_callback(lambda *_: False)
            tick.attach(context)
            context.iteration(True)
            tick.destroy()
    finally:
        pyatspi.Registry.deregisterEventListener(woke, events)


def applications():
    """(name, process id, child count) of every application on the bus, for failure reports."""
    desktop = pyatspi.Registry.getDesktop(0)
    found = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            found.append((app.name, app.get_process_id(), app.childCount))
        except (GLib.Error, AttributeError) as e:
            found.append(repr(e))
    return found


def fresh(accessible):
    accessible.clear_cache()
    return accessible


def descendants(root, predicate):
    pump()
    return pyatspi.findAllDescendants(fresh(root), lambda a: predicate(fresh(a)))


def find(root, role, name=None, timeout=10):
    """The one descendant with `role` (and `name`, when given); waits for it to appear."""
    def found():
        matches = descendants(root, lambda a: a.getRole() == role
                              and (name is None or a.name == name))
        return matches[0] if len(matches) == 1 else None
    return wait_for(found, f"one {role} named {name!r}", timeout)


def text(accessible):
    t = accessible.queryText()
    return t.getText(0, t.characterCount)


def has_state(accessible, state):
    pump()
    return fresh(accessible).getState().contains(state)


def focused(root):
    """The control with the keyboard focus. (Qt also marks a text box's viewport focused, but
    not focusable.)"""
    def has_focus(a):
        state = a.getState()
        return state.contains(pyatspi.STATE_FOCUSED) and state.contains(pyatspi.STATE_FOCUSABLE)
    matches = descendants(root, has_focus)
    return matches[0] if len(matches) == 1 else None


class Orca:
    """The Orca screen reader on this session's accessibility bus and the display of `xserver`,
    as a user runs it, but with a home of its own (its default settings) and no speech server:
    spoken() is what it has said, from its debug file. Start it after bring_up()."""

    def __init__(self, xserver):
        self.home = tempfile.mkdtemp(prefix="chatclient-orca-")
        self.debug_file = os.path.join(self.home, "debug.out")
        env = xserver.env(HOME=self.home, GSETTINGS_BACKEND="memory",
                          XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                          XDG_DATA_HOME=os.path.join(self.home, "data"),
                          XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        self.output = open(os.path.join(self.home, "orca.out"), "w")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(source_dir(), "run_orca.py"), self.debug_file,
             os.path.join(self.home, "prefs")],
            env=env, stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        try:
            self.wait_said(lambda s: s == "Screen reader on.", "Orca to start", timeout=30)
            # Orca 48 says so before it listens to the bus's events, Orca 43 after; both start
            # their loop once they listen.
            wait_for(lambda: self._ready.search(self._text()), "Orca to listen", timeout=30)
        except AssertionError:
            self.close()
            raise

    # An utterance may hold line breaks, after which the file indents; the voice follows it, as
    # a dict. run_orca.py marks where Orca presents a notification or an announcement.
    _LINE = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\S+)? ?\{|^CHATCLIENT TOLD ([{}])$",
                       re.S | re.M)

    _ready = re.compile(r"ORCA: Starting (ATSPI registry|Atspi main event loop)")

    def _text(self):
        """The debug file so far."""
        if self.proc.poll() is not None:
            raise AssertionError(f"Orca exited with {self.proc.returncode}")
        try:
            with open(self.debug_file, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def _log(self):
        """The debug file's utterances and marks, in order: (utterance, None) or (None, mark)."""
        return [(re.sub(r"\n +", "\n", m[1]) if m[1] is not None else None, m[2])
                for m in self._LINE.finditer(self._text())]

    def spoken(self):
        """Every utterance so far, in order."""
        return [s for s, _ in self._log() if s is not None]

    def told(self, since=0):
        """What Orca has said of the notifications and announcements that came after utterance
        `since`, one text each, as a program worded it: Orca 43 says "notification Text." in
        one utterance (after the dialog's name, in a dialog), Orca 48 "notification" and "Text"
        of a notification, "Text" of an announcement."""
        told, spoken, current = [], 0, None
        for utterance, mark in self._log():
            if mark == "{":
                current = [] if spoken >= since else None
            elif mark == "}":
                if current:
                    text = "\n".join(current)
                    role = re.search(r"(^|\n)notification(\n| |$)", text)
                    told.append(text[role.end() if role else 0:].removesuffix("."))
                current = None
            else:
                spoken += 1
                if current is not None:
                    current.append(utterance)
        return told

    def wait_said(self, match, what, timeout=60, since=0):
        """The first utterance from utterance `since` on for which match(utterance) is
        true. The bound is for an Orca that never says it: on two loaded cores Orca 48 takes
        many seconds over a dialog as large as the font dialog. A failure names what Orca said."""
        def said():
            return next((s for s in self.spoken()[since:] if match(s)), None)
        try:
            return wait_for(said, what, timeout)
        except AssertionError as failed:
            raise AssertionError(f"{failed}; Orca said {self.spoken()[since:][-12:]!r}") from None

    def close(self):
        stop(self.proc)
        self.output.close()
        shutil.rmtree(self.home, ignore_errors=True)
