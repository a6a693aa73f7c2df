# SPDX-License-Identifier: MIT
"""Helpers for the desktop tests: a private X server, the real program in it, a loopback chat
peer, X properties, screenshots, and the program's accessibility tree over AT-SPI."""

import errno
import gzip
import os
import re
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

PORT = 4500


def wait_for(condition, what, timeout=10.0, interval=0.05):
    """Returns the first true value of condition(); fails after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)



def luminance(rgb):
    """The relative luminance of an (r, g, b) colour of 8-bit sRGB channels (WCAG 2)."""
    def linear(channel):
        v = channel / 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    """The contrast ratio of two colours (WCAG 2), from 1 to 21."""
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)

class XServer:
    """An Xvfb of its own on a free display (Xvfb picks it and writes it to -displayfd). It
    never resets: a server resets when its last client leaves, and a client connecting during
    the reset (the program, just after an xdotool call) is refused."""

    def __init__(self, width=1024, height=768):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 0.2)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()
        self.runtime_dir = tempfile.mkdtemp(prefix="chatclient-xdg-")

    def env(self, **extra):
        env = dict(os.environ)
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_SCALE_FACTOR",
                     "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR"):
            env.pop(name, None)
        env["DISPLAY"] = self.display
        # Without a session bus, a program on X would start one of its own and leave it behind.
        env.setdefault("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/chatclient-test-bus")
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env.update(extra)
        return env

    def run(self, *args, timeout=20):
        """Runs a command on this display; returns its standard output, stripped."""
        done = subprocess.run(args, env=self.env(), capture_output=True, text=True,
                              timeout=timeout, check=True)
        return done.stdout.strip()

    def focus(self, window):
        # With no window manager, keyboard input goes to the window that has the input focus.
        self.run("xdotool", "windowfocus", "--sync", window)

    def keys(self, window, *keys):
        self.focus(window)
        self.run("xdotool", "key", "--delay", "80", *keys)

    def type(self, window, text):
        self.focus(window)
        self.run("xdotool", "type", "--delay", "20", text)

    def xprop(self, window, name):
        """The value of one property, as xprop prints it after "=" (None if unset)."""
        out = self.run("xprop", "-id", window, "-notype", "-len", "10000000", name)
        if "=" not in out:
            return None
        return out.split("=", 1)[1].strip()

    def screenshot(self):
        """The whole screen as (width, height, RGB bytes)."""
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"],
                              env=self.env(), capture_output=True, timeout=30, check=True).stdout
        # P6 <width> <height> <maxval> then the pixels.
        fields = data.split(maxsplit=4)
        assert fields[0] == b"P6" and fields[3] == b"255", fields[:4]
        return int(fields[1]), int(fields[2]), fields[4]

    def wait_settled(self, timeout=10, above=None):
        """Waits until two screenshots in a row are the same: the program has drawn everything
        it was given. With `above`, only the rows above that one count: the clock in the status
        bar changes every second, and on a busy machine two screenshots of a large screen may
        always have a tick between them."""
        last = [None]

        def settled():
            width, _, rgb = self.screenshot()
            shot = rgb if above is None else rgb[:above * width * 3]
            same = shot == last[0]
            last[0] = shot
            return same
        wait_for(settled, "the screen to settle", timeout)

    def save_screenshot(self, path, crop=None):
        """Saves the screen as a PNG; crop is (x, y, width, height)."""
        args = ["import", "-window", "root"]
        if crop:
            x, y, w, h = crop
            args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        subprocess.run(args + [path], env=self.env(), timeout=30, check=True)

    def close(self):
        stop(self.proc)
        if getattr(self, "runtime_dir", None):
            shutil.rmtree(self.runtime_dir, ignore_errors=True)


class Weston:
    """A Wayland compositor of its own: weston's headless backend with its desktop shell, on a
    socket in a private runtime folder. Programs reach it through WAYLAND_DISPLAY alone; DISPLAY
    is unset, so nothing can fall back to X."""

    SOCKET = "wayland-chatclient"

    def __init__(self, width=1024, height=768):
        self.runtime_dir = tempfile.mkdtemp(prefix="chatclient-wayland-")
        self.log = os.path.join(self.runtime_dir, "weston.log")
        self.proc = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--no-config", "--debug",
             f"--socket={self.SOCKET}", f"--width={width}", f"--height={height}",
             f"--log={self.log}"],
            env=self.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        socket_path = os.path.join(self.runtime_dir, self.SOCKET)

        def listening():
            if self.proc.poll() is not None:
                raise AssertionError(f"weston exited with {self.proc.returncode}: "
                                     + self.log_text())
            return os.path.exists(socket_path)
        try:
            wait_for(listening, "weston's socket")
        except AssertionError:
            self.close()
            raise

    def env(self, **extra):
        env = dict(os.environ)
        for name in ("DISPLAY", "XAUTHORITY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                     "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR"):
            env.pop(name, None)
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["WAYLAND_DISPLAY"] = self.SOCKET
        env.setdefault("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/chatclient-test-bus")
        env.update(extra)
        return env

    def screenshot(self, path):
        """Saves what the compositor shows as a PNG at `path`; returns (width, height, RGB)."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.runtime_dir)
        subprocess.run(["weston-screenshooter"], env=self.env(), cwd=folder, timeout=30,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        (name,) = os.listdir(folder)
        shutil.move(os.path.join(folder, name), path)
        os.rmdir(folder)
        return read_image(path)

    def log_text(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def close(self):
        stop(self.proc)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


def stop(proc):
    """Ends a process this test started: politely, then for good."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Program:
    """The real chatclient running on an XServer; `window` is the X id of its main window."""

    def __init__(self, xserver, executable, **env):
        self.xserver = xserver
        self.proc = subprocess.Popen([executable], env=xserver.env(**env),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        self.window = self.wait_for_window("CLIENT")

    def windows(self, title):
        try:
            out = self.xserver.run("xdotool", "search", "--all", "--onlyvisible", "--pid",
                                   str(self.proc.pid), "--name", f"^{title}$")
        except subprocess.CalledProcessError:  # xdotool says 1 when nothing matches
            return []
        return out.split()

    def wait_for_window(self, title, timeout=15):
        def found():
            if self.proc.poll() is not None:
                raise AssertionError(f"chatclient exited with {self.proc.returncode}")
            ids = self.windows(title)
            return ids[0] if ids else None
        return wait_for(found, f"a window titled {title!r}", timeout)

    def geometry(self, window=None):
        """(x, y, width, height) of a window in device pixels."""
        out = self.xserver.run("xdotool", "getwindowgeometry", "--shell", window or self.window)
        values = dict(line.split("=", 1) for line in out.splitlines())
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def wait(self, timeout=10):
        return self.proc.wait(timeout)

    def close(self):
        stop(self.proc)


class Peer:
    """A chat server on (address, 4500) for one client: it records what arrives and sends on
    request."""

    def __init__(self, address, backlog=1):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.listener.bind((address, PORT))
            self.listener.listen(backlog)
        except OSError as error:
            self.listener.close()
            raise OSError(error.errno, f"cannot listen on {address}:{PORT}: {error.strerror} "
                          f"({errno.errorcode.get(error.errno, error.errno)})") from error
        self.listener.settimeout(15)
        self.connection = None
        self.received = b""
        self.closed = False
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.start()

    def start(self):
        self.thread.start()

    def _serve(self):
        try:
            connection, _ = self.listener.accept()
        except OSError:
            return
        self.connection = connection
        while True:
            try:
                data = connection.recv(65536)
            except OSError:
                data = b""
            if not data:
                self.closed = True
                return
            with self.lock:
                self.received += data

    def wait_connected(self):
        wait_for(lambda: self.connection is not None, "the client to connect")

    def wait_received(self, data):
        def arrived():
            with self.lock:
                return data in self.received
        wait_for(arrived, f"{data!r} at the peer")

    def send(self, data):
        self.connection.sendall(data)

    def hang_up(self, reset=False):
        """Ends the connection as a server does: a close (FIN), or with `reset` a reset (RST).
        The serving thread's receive is woken first: a socket closed while another thread
        waits in it stays open until that wait ends."""
        if reset:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
        self.connection.shutdown(socket.SHUT_RD if reset else socket.SHUT_RDWR)
        self.thread.join(5)
        self.connection.close()

    def close(self):
        # Wakes the accepting thread, which would otherwise keep the address bound.
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        if self.connection:
            self.connection.close()


class JammedPeer(Peer):
    """A Peer whose accept queue is full until release(): the SYN of a connect to it is dropped,
    so the attempt stays pending; once released, the client's next SYN (1 s after the first,
    then 3 s) gets through."""

    def __init__(self, address):
        super().__init__(address, backlog=0)
        # A backlog of 0 leaves room for one connection in the queue: the filler takes it.
        self.filler = socket.create_connection((address, PORT), timeout=5)

    def start(self):
        pass

    def release(self):
        accepted, _ = self.listener.accept()
        accepted.close()
        self.filler.close()
        self.thread.start()

    def close(self):
        self.filler.close()
        super().close()


def chat_in_window(x, program, peer, address):
    """A short chat in the window as a user has it: the address box set to `address` (the peer's)
    and Connect, a line from the server, one typed and sent, another from the server, and a line
    typed in the input box but not sent."""
    # The log has the focus first; the address box is before it, last in the tab order.
    x.keys(program.window, "shift+Tab", "ctrl+a", "BackSpace")
    x.type(program.window, address)
    x.keys(program.window, "alt+l", "c")
    peer.wait_connected()
    peer.send(b"Welcome to the chat.\r\n")
    x.keys(program.window, "Tab", "Tab")  # to the input box
    x.type(program.window, "Hello, everyone!")
    x.keys(program.window, "Return")
    peer.wait_received(b"Hello, everyone!\r\n")
    peer.send(b"<friend> Hi! Nice to see you.\r\n")
    x.type(program.window, "A line typed, not sent yet")


def read_image(path):
    """An image file as (width, height, RGB bytes)."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], capture_output=True,
                          timeout=30, check=True).stdout
    # P6 <width> <height> <maxval> then the pixels.
    fields = data.split(maxsplit=4)
    assert fields[0] == b"P6" and fields[3] == b"255", fields[:4]
    return int(fields[1]), int(fields[2]), fields[4]


def source_dir():
    return os.path.dirname(os.path.abspath(__file__))


def desktop_entry(path):
    """The [Desktop Entry] group of a desktop file as a dict."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key.strip()] = value.strip()
    return entry


# The web addresses an installed file may hold: the names of the standards its format follows,
# which are not links to follow. The project has no web home, and a link that leads nowhere is
# worse than none, so no file names one of its own.
STANDARDS = {
    "http://www.w3.org/2000/svg",  # the icon's XML namespace
    "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",  # debian/copyright
}
WEB_ADDRESS = re.compile(rb"\b[a-z][a-z0-9+.-]*://[^\s\"'<>()\\]+", re.IGNORECASE)


def web_addresses(paths):
    """Every web address in the files at `paths` but the STANDARDS, as (path, address); a
    gzipped file (a manual page, the changelog) is read unpacked, a binary file as its bytes."""
    found = []
    for path in paths:
        if not os.path.isfile(path) or os.path.islink(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        if data[:2] == b"\x1f\x8b":
            data = gzip.decompress(data)
        for address in sorted(set(WEB_ADDRESS.findall(data))):
            if address.decode("latin-1") not in STANDARDS:
                found.append((path, address.decode("latin-1")))
    return found
