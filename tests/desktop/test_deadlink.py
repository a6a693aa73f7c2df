# SPDX-License-Identifier: MIT
"""The real program on a link whose server stopped answering, its figures for a dead link fifteen
times shorter (chatclient-shortlink: 4 s, 3 s, 1 s, four probes), with Orca listening. netns.sh
runs this inside a network namespace of its own; the server listens at 10.213.0.2 in the peer
namespace, whose firewall then drops every packet between the two, as a pulled cable does.
Idle, and with a message typed: the error box says "Asynchronous socket error 10060", the panel
says "Disconnected", and Orca says it, as for a reset.

Run under netns.sh and dbus-run-session; CHATCLIENT_EXE names the program."""

import contextlib
import ctypes
import os
import subprocess
import unittest

import pyatspi

import atspi
from desktop import Peer, wait_for
from test_accessibility import DesktopTestCase

SERVER = "10.213.0.2"
BOX_TEXT = "Asynchronous socket error 10060."
CLONE_NEWNET = 0x40000000
PEER_NAMESPACE = os.environ.get("CHATCLIENT_NETNS_PEER", "")


@contextlib.contextmanager
def in_peer_namespace():
    """This thread in the server's network namespace: a socket made there stays there."""
    libc = ctypes.CDLL(None, use_errno=True)
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    there = os.open(f"/run/netns/{PEER_NAMESPACE}", os.O_RDONLY)
    try:
        if libc.setns(there, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
        try:
            yield
        finally:
            if libc.setns(own, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns back")
    finally:
        os.close(own)
        os.close(there)


def nft(script):
    subprocess.run(["ip", "netns", "exec", PEER_NAMESPACE, "nft", "-f", "-"], input=script,
                   text=True, check=True, timeout=30)


def drop_the_link():
    nft("table inet deadlink {\n"
        "  chain input { type filter hook input priority -10; ip saddr 10.213.0.1 drop; }\n"
        "  chain output { type filter hook output priority -10; ip daddr 10.213.0.1 drop; }\n"
        "}\n")


def restore_the_link():
    subprocess.run(["ip", "netns", "exec", PEER_NAMESPACE, "nft", "delete", "table", "inet",
                    "deadlink"], stderr=subprocess.DEVNULL, check=False, timeout=30)


class DeadLinkTest(DesktopTestCase):
    def setUp(self):
        if not os.environ.get("CHATCLIENT_NETNS") or not PEER_NAMESPACE:
            self.skipTest("needs the namespaces that netns.sh sets up; run it through netns.sh")
        super().setUp()

    def boxes(self):
        return atspi.descendants(self.app, lambda a: a.getRole() == pyatspi.ROLE_LABEL
                                 and a.name == BOX_TEXT)

    def test_a_dead_link_is_told_as_a_reset_is(self):
        self.set_address(SERVER)
        self.orca = atspi.Orca(self.x)
        self.addCleanup(self.orca.close)
        for then in ("idle", "a message typed"):
            with self.subTest(then=then):
                with in_peer_namespace():
                    peer = Peer(SERVER)
                try:
                    self.dead_link_is_told(peer, then)
                finally:
                    restore_the_link()
                    peer.close()

    def dead_link_is_told(self, peer, then):
        self.x.focus(self.window)
        self.keys("alt+l", "c")
        peer.wait_connected()
        wait_for(lambda: self.panels()[-1][2] == f"Connected to {SERVER}",
                 "the panel to say Connected")
        since = len(self.orca.spoken())
        drop_the_link()
        if then == "a message typed":
            self.focus(pyatspi.ROLE_TEXT, "Message")
            self.x.type(self.window, "hello-echo-1")
            self.keys("Return")

        wait_for(self.boxes, "the box of the time-out", timeout=60, interval=0.2)
        self.assertEqual(self.panels()[-1][2], "Disconnected")
        self.orca.wait_said(lambda s: s == "notification Disconnected.",
                            "Orca to say Disconnected", since=since)
        ok = atspi.find(self.app, pyatspi.ROLE_PUSH_BUTTON, "OK")
        self.assertTrue(ok.queryAction().doAction(0))
        wait_for(lambda: not self.boxes(), "the box closed")

if __name__ == "__main__":
    unittest.main()
