// SPDX-License-Identifier: MIT
#pragma once

class QEvent;
class QObject;

namespace platform {

// NOTE: out of descriptors (the open-file limit lowered to what the process holds), much of
// what the window does on its own needs one more, and fails worse than a refused socket:
// - A new thread takes an eventfd for its event loop's wakeup, and GLib ends the program
//   when it gets none. Qt's drawing splits a large fill over threads of a pool (Qt 6.4's
//   global one, a pool of Qt 6.8's own), which starts threads on demand and ends them after
//   30 s idle, leaving holes among the descriptors.
// - A window that gets a backing store of a new size (a new box, a menu, a tooltip, a larger
//   main window) has the X server create a shared memory segment and send its descriptor
//   back; when the kernel cannot install it, libxcb waits for it for ever.
// - A dialog loads fonts, icons and translations, each a file to open.
// So drawing keeps to the global pool, whose threads are started once and kept, and a few
// descriptors are held in reserve: they are let go around whatever may need one of those, and
// taken again after, at the lowest numbers free. A limit only lets the system hand out numbers
// below it, so the reserve moves down into every hole that opens below it.

// Starts and keeps the drawing threads and takes the reserve; once, at start-up, before
// anything is drawn.
void keepDescriptorsForTheWindow();

// While one lives, the descriptors held in reserve are free; they are taken again when the
// last one goes, as far as the system gives them back.
class SpareDescriptors {
public:
    SpareDescriptors();
    ~SpareDescriptors();
    // Whether the system gives a new window the descriptors it takes at once, tried by taking
    // them. Without them a window is not made: it would hang waiting for its backing store.
    bool room() const;
    SpareDescriptors(const SpareDescriptors &) = delete;
    SpareDescriptors &operator=(const SpareDescriptors &) = delete;
};

// Whether delivering `event` to `receiver` may give a window a backing store of a new size.
bool mayResizeBackingStore(const QObject *receiver, const QEvent *event);

}  // namespace platform
