# SPDX-License-Identifier: MIT
"""Runs Orca as /usr/bin/orca does, with its debug output to argv[1] and its settings in the
folder argv[2], and with no speech server and no braille display: what it would say is in the
debug file, a "SPEECH OUTPUT" line an utterance. /usr/bin/orca itself refuses to start while
any other Orca of this user runs (and --replace would kill it): a second test run, or a user's
own screen reader, would stop the test."""

import sys

from orca import debug

debug.debugLevel = debug.LEVEL_INFO
debug.eventDebugLevel = debug.LEVEL_OFF
# A line at a time, so that a test reads what has been said so far.
debug.debugFile = open(sys.argv[1], "w", buffering=1)

from orca import orca, settings_manager  # noqa: E402

# Orca 45 renamed its settings manager's calls (Debian 12 has Orca 43, Debian 13 Orca 48).
manager = getattr(settings_manager, "get_manager", getattr(settings_manager, "getManager", None))()
# An empty speech server factory: Orca speaks to no server (and does not start one), and still
# logs what it says.
manager.activate(sys.argv[2], {"speechServerFactory": "", "enableBraille": False})
sys.path.insert(0, getattr(manager, "get_prefs_dir", getattr(manager, "getPrefsDir", None))())
sys.exit(orca.main())
