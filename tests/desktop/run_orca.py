# SPDX-License-Identifier: MIT
"""Runs Orca as /usr/bin/orca does, with its debug output to argv[1] and its settings in the
folder argv[2], and with no speech server and no braille display: what it would say is in the
debug file, a "SPEECH OUTPUT" line an utterance. /usr/bin/orca itself refuses to start while
any other Orca of this user runs (and --replace would kill it): a second test run, or a user's
own screen reader, would stop the test.

What Orca says of a notification as it shows, or of an announcement, stands between a
"CHATCLIENT TOLD {" and a "CHATCLIENT TOLD }" line, so that a test tells what a program told
from what Orca says of the focus and the keys."""

import sys

from orca import debug

debug.debugLevel = debug.LEVEL_INFO
debug.eventDebugLevel = debug.LEVEL_OFF
# A line at a time, so that a test reads what has been said so far.
debug.debugFile = open(sys.argv[1], "w", buffering=1)

from orca import orca, settings_manager  # noqa: E402
from orca.scripts import default  # noqa: E402


def marked(handler):
    def handle(self, event):
        debug.debugFile.write("CHATCLIENT TOLD {\n")
        try:
            return handler(self, event)
        finally:
            debug.debugFile.write("CHATCLIENT TOLD }\n")
    return handle


# Orca 43 (Debian 12) and Orca 48 (Debian 13) name the handlers differently; only Orca 48 has
# announcements. The scripts, made after this, bind them.
for name in ("onShowingChanged", "on_showing_changed", "on_announcement"):
    if hasattr(default.Script, name):
        setattr(default.Script, name, marked(getattr(default.Script, name)))

# Orca 43 hands out its settings manager from orca, Orca 48 from settings_manager, where its
# methods' names are in snake case.
if hasattr(settings_manager, "get_manager"):
    manager = settings_manager.get_manager()
    prefs_dir = manager.get_prefs_dir
else:
    manager = orca.getSettingsManager()
    prefs_dir = manager.getPrefsDir
# An empty speech server factory: Orca speaks to no server (and does not start one), and still
# logs what it says.
manager.activate(sys.argv[2], {"speechServerFactory": "", "enableBraille": False})
sys.path.insert(0, prefs_dir())
sys.exit(orca.main())
