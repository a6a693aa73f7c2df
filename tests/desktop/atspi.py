# SPDX-License-Identifier: MIT
"""The program as assistive technology sees it: its accessibility tree over AT-SPI. Needs a
session bus (the tests run under dbus-run-session) and QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in
the program's environment, since no screen reader asks Qt to switch accessibility on."""

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

from desktop import wait_for  # noqa: E402

ENV = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}


def pump():
    """Handles the bus's pending events, so cached names and states are current."""
    context = GLib.MainContext.default()
    while context.pending():
        context.iteration(False)


def application(pid, timeout=15):
    """The accessible application of the process `pid`, once its window is in the tree."""
    def found():
        pump()
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid and app.childCount > 0:
                    return app
            except GLib.Error:
                pass
        return None
    try:
        return wait_for(found, f"process {pid} on the accessibility bus", timeout)
    except AssertionError as e:
        raise AssertionError(f"{e}; on the bus: {applications()}") from None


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
