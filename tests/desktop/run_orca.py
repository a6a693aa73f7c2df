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

from orca import orca  # noqa: E402

manager = orca.getSettingsManager()
# An empty speech server factory: Orca speaks to no server (and does not start one), and still
# logs what it says.
manager.activate(sys.argv[2], {"speechServerFactory": "", "enableBraille": False})
sys.path.insert(0, manager.getPrefsDir())
sys.exit(orca.main())
