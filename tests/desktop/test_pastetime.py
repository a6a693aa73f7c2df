# SPDX-License-Identifier: MIT
"""The time a paste asks for another program's selection as of, as the X server sees it: the
real program under Xvfb talks to it through xtrace, which writes down every request and event
between them. A paste asks as of the time of the event that started it (the key of Ctrl+V, the
release of the middle button), so that an owner that took the selection after it does not
answer; a paste no event of the box started (the context menu's Paste, chosen in the menu) asks
as of CurrentTime.

CHATCLIENT_EXE names the program; WINDOW_GEOMETRY_EXE the tool that prints where the window
puts the input box."""

import json
import os
import re
import subprocess
import tempfile
import unittest

from desktop import Program, XServer, stop, wait_for

EXECUTABLE = os.environ.get("CHATCLIENT_EXE", "build/app/chatclient")

REQUEST = re.compile(r'ConvertSelection .*selection=0x[0-9a-f]+\("(\w+)"\) '
                     r'target=0x[0-9a-f]+\("([^"]+)"\) .*time=(\S+)')
# The core key event, or the pointer's (XInput 2 or core) release.
TRIGGER = re.compile(r"Event (?:KeyPress\(2\)|.*ButtonRelease\(5\)) .*?time=(0x[0-9a-f]+)")


def input_box_centre():
    """The input box's centre in the client area, as the window builds it."""
    out = subprocess.run([os.environ["WINDOW_GEOMETRY_EXE"]], check=True, capture_output=True,
                         text=True, timeout=30).stdout
    design = json.loads(out)
    x, y, w, h = design["controls"]["Memo2"]
    return design["client"], (x + w // 2, y + h // 2)


class PasteTimeTest(unittest.TestCase):
    def setUp(self):
        self.x = XServer()
        self.addCleanup(self.x.close)
        self.trace = tempfile.NamedTemporaryFile(prefix="chatclient-xtrace-", mode="w+")
        self.addCleanup(self.trace.close)
        # A display number of xtrace's own: the first it can listen on. What it said when it
        # could not is kept, for the failure's message when none is left.
        said = tempfile.TemporaryFile(mode="w+")
        self.addCleanup(said.close)
        for number in range(400 + os.getpid() % 400, 900):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            said.seek(0)
            said.truncate()
            tracer = subprocess.Popen(
                ["xtrace", "-n", "-k", "-d", self.x.display, "-D", f":{number}",
                 "-o", self.trace.name],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=said)
            listening = wait_for(lambda: tracer.poll() is not None
                                 or os.path.exists(f"/tmp/.X11-unix/X{number}"),
                                 "xtrace to listen")
            if listening and tracer.poll() is None:
                break
        else:
            said.seek(0)
            self.fail(f"no display number for xtrace; on :{number} it said: "
                      + said.read().strip())
        self.addCleanup(stop, tracer)
        self.program = Program(self.x, EXECUTABLE, DISPLAY=f":{number}")
        self.addCleanup(self.program.close)

    def owner(self, selection, text):
        """xclip serving `text` as `selection`, once it owns it."""
        owner = subprocess.Popen(["xclip", "-quiet", "-selection", selection, "-i"],
                                 env=self.x.env(), stdin=subprocess.PIPE,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(stop, owner)
        owner.stdin.write(text.encode())
        owner.stdin.close()
        wait_for(lambda: subprocess.run(["xclip", "-o", "-selection", selection],
                                        env=self.x.env(), capture_output=True,
                                        timeout=10).stdout == text.encode(),
                 f"xclip to own {selection}")

    def requests(self, start):
        """The paste's requests for text in the trace after `start` (an offset), each as
        (selection, time), and the time of the last key or button event before the first."""
        with open(self.trace.name, encoding="utf-8", errors="replace") as f:
            f.seek(start)
            lines = f.read().splitlines()
        trigger, found = None, []
        for line in lines:
            request = REQUEST.search(line)
            if request and request.group(2) == "UTF8_STRING":
                found.append((request.group(1), request.group(3)))
            elif not found and (event := TRIGGER.search(line)):
                trigger = event.group(1)
        return found, trigger

    def test_a_paste_asks_as_of_the_event_that_started_it(self):
        window = self.program.window
        client, (x, y) = input_box_centre()
        # The client area is below the menu bar, as wide as the window.
        y += self.program.geometry()[3] - client[1]
        self.x.keys(window, "Tab")  # to the input box
        cases = [
            ("Ctrl+V", "CLIPBOARD", lambda: self.x.keys(window, "ctrl+v"), True),
            ("the middle button", "PRIMARY",
             lambda: self.x.run("xdotool", "mousemove", "--window", window, str(x), str(y),
                                "click", "2"), True),
            # The menu's first letter P chooses Paste.
            ("the context menu", "CLIPBOARD",
             lambda: (self.x.run("xdotool", "mousemove", "--window", window, str(x), str(y),
                                 "click", "3"),
                      self.x.run("xdotool", "sleep", "0.5", "key", "p")), False),
        ]
        for what, selection, paste, timed in cases:
            with self.subTest(what):
                self.owner(selection.lower(), f"pasted by {what}")
                self.trace.flush()
                start = os.path.getsize(self.trace.name)
                paste()
                found, trigger = wait_for(
                    lambda: (lambda r: r if r[0] else None)(self.requests(start)),
                    f"the paste's request by {what}")
                self.assertEqual({s for s, _ in found}, {selection})
                if timed:
                    self.assertIsNotNone(trigger)
                    self.assertEqual({t for _, t in found}, {trigger})
                else:
                    self.assertEqual({t for _, t in found}, {"CurrentTime(0x00000000)"})


if __name__ == "__main__":
    unittest.main()
