// SPDX-License-Identifier: MIT
// Waits for WINDOW to ask the window manager for the user's attention: the message that adds
// _NET_WM_STATE_DEMANDS_ATTENTION to its state, which taskbars show. First it takes the keyboard
// focus with a window of its own, so that WINDOW is not the active one; --leave-focus leaves the
// focus where it is. Prints "listening" once it watches, and "attention" when the request comes.
// Usage: xattention [--leave-focus] WINDOW-ID SECONDS
// Exit code 0 on the request, 1 when the time runs out first.
#include <X11/Xlib.h>

#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool asksForAttention(const XEvent &event, Window target, Atom state, Atom attention)
{
    const XClientMessageEvent &m = event.xclient;
    const long add = 1;
    return event.type == ClientMessage && m.window == target && m.message_type == state
        && m.format == 32 && m.data.l[0] == add
        && (Atom(m.data.l[1]) == attention || Atom(m.data.l[2]) == attention);
}

}  // namespace

int main(int argc, char **argv)
{
    const bool leaveFocus = argc == 4 && std::strcmp(argv[1], "--leave-focus") == 0;
    if (argc != 3 && !leaveFocus) {
        std::fprintf(stderr, "usage: xattention [--leave-focus] WINDOW-ID SECONDS\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return 2;
    const Window target = std::strtoul(argv[argc - 2], nullptr, 0);
    const std::time_t deadline = std::time(nullptr) + std::atoi(argv[argc - 1]);
    const Window root = DefaultRootWindow(display);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom attention = XInternAtom(display, "_NET_WM_STATE_DEMANDS_ATTENTION", False);

    if (!leaveFocus) {
        // With no window manager, the window with the input focus is the active one.
        const Window own = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        XSelectInput(display, own, StructureNotifyMask);
        XMapWindow(display, own);
        XEvent event;
        do
            XNextEvent(display, &event);
        while (event.type != MapNotify);
        XSetInputFocus(display, own, RevertToPointerRoot, CurrentTime);
    }
    // A client asks for a change of its state with a message to the root window, which reaches
    // every client that watches the root's structure.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    XSync(display, False);
    std::puts("listening");
    std::fflush(stdout);

    const int fd = ConnectionNumber(display);
    while (std::time(nullptr) < deadline) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (asksForAttention(event, target, state, attention)) {
                std::puts("attention");
                XCloseDisplay(display);
                return 0;
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait {0, 100000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    XCloseDisplay(display);
    return 1;
}
